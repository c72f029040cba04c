// A setting that cannot be written to the settings file (as on a full disk: here the file-size
// limit) is said in a box that names the file, holds for this run, and leaves the file as it was,
// for each of the four flows that write it.
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app.h"
#include "dialogs/dialogs.h"
#include "settings/settings.h"
#include "support/Await.h"
#include "support/CredentialsInMemory.h"
#include "support/DialogDriver.h"
#include "support/FakeBrowserFactory.h"
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

namespace {
const ServiceAddress kService{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("demo")};

// Replaces the text of the named box, as a user would select it all and type.
void retype(QDialog& dialog, const char* box, const QString& text) {
    auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(box));
    QVERIFY2(edit, box);
    edit->selectAll();
    edit->insert(text);
}
}  // namespace

class TestSettingsNotSaved : public QObject {
    Q_OBJECT

    QTemporaryDir m_program;
    QTemporaryDir m_data;
    FakeBrowserFactory m_browsers;
    QStringList m_messages;

  private slots:
    void init() {
        ProgramFolder::setPathForTesting(m_program.path());
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
        basMain::CurrentSettings = basMain::CurrentSettingsRecord();
        m_browsers = FakeBrowserFactory();
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {QStringLiteral("ログアウト")}; };
        m_messages.clear();
        MessageBoxes::setObserverForTesting(
            [this](const QString& text, MessageBoxes::Icon) { m_messages << text; });
    }
    void cleanup() { MessageBoxes::setObserverForTesting({}); }

    void writeFails_data() {
        QTest::addColumn<QString>("flow");
        QTest::newRow("first run") << "first run";
        QTest::newRow("login settings") << "login";
        QTest::newRow("favourite page") << "favourite";
        QTest::newRow("read range") << "range";
    }
    void writeFails() {
        QFETCH(QString, flow);
        const QString path = basMain::SettingsFilePath();
        // What a returning user has; the first run finds only the favourite.
        const QByteArray before =
            flow == "first run"
                ? QByteArray("[url]\nfavorite=http://127.0.0.1:9/f\n")
                : QByteArray(
                      "[mail]\naddress=old@example.com\npwd=old\n[url]\nfavorite=http://"
                      "127.0.0.1:9/f\n[range]\nstart=a\nend=b\n");
        TestFiles::writeFile(path, before);
        const SettingsFile::Credentials stored = SettingsFile(path).loadCredentials();
        basMain::CurrentSettings.setMailAddress(stored.mailAddress);
        basMain::CurrentSettings.setPassword(stored.password);
        // Every value typed is longer than the one it replaces: the file would have to grow.
        const QString mail = QStringLiteral("a-much-longer-address@example.com");
        const QString password = QStringLiteral("a longer password");
        const QString favourite = QStringLiteral("http://127.0.0.1:9/a/much/longer/favourite");
        FileSizeLimit full(rlim_t(before.size()));
        QVERIFY(full.isSet());

        if (flow == "first run" || flow == "login") {
            const DialogDriver::WhenOpens<frmLogin> answer([&](frmLogin& dialog) {
                retype(dialog, "txtMailAddr", mail);
                retype(dialog, "txtPassword", password);
                DialogDriver::press(&dialog, Qt::Key_Return);
            });
            if (flow == "first run") {
                const std::unique_ptr<frmMain> host = basMain::Main(kService, m_browsers);
                QVERIFY(host);
            } else {
                HiddenBrowser hidden(
                    m_browsers,
                    [](Browser&, int&) -> Task<basMain::LoginResult> {
                        co_return basMain::LoginResult::LoggedIn;
                    },
                    [](Browser&) -> Task<void> { co_return; }, CredentialsInMemory);
                finish(hidden.replace());
                hidden.setLoggedIn(true);
                MessageBoxHost boxes;
                QCOMPARE(int(finish(basMain::EditLoginSettingsOutcome(hidden, boxes))),
                         int(basMain::LoginEdit::LoggedIn));
            }
            QVERIFY(answer.ran());
            QCOMPARE(basMain::CurrentSettings.MailAddress(), mail);
            QCOMPARE(basMain::CurrentSettings.Password(), password);
        } else if (flow == "favourite") {
            const DialogDriver::WhenOpens<frmFavorite> answer([&](frmFavorite& dialog) {
                retype(dialog, "txtURL", favourite);
                DialogDriver::press(&dialog, Qt::Key_Return);
            });
            basMain::EditFavoriteSettings();
            QVERIFY(answer.ran());
            QCOMPARE(basMain::CurrentSettings.FavoriteURL(), favourite);
        } else {
            const DialogDriver::WhenOpens<frmRange> answer([&](frmRange& dialog) {
                retype(dialog, "txtStartRange", QStringLiteral("the longer start"));
                retype(dialog, "txtEndRange", QStringLiteral("the longer end"));
                DialogDriver::press(&dialog, Qt::Key_Return);
            });
            basMain::EditRangeSettings();
            QVERIFY(answer.ran());
            QCOMPARE(basMain::CurrentSettings.StartRange(), QStringLiteral("the longer start"));
        }
        full.lift();
        QCOMPARE(m_messages, QStringList{basMain::SettingsNotSavedText(path)});
        QVERIFY(m_messages.front().contains(path));
        QCOMPARE(TestFiles::readFile(path), before);
    }
};

QTEST_MAIN(TestSettingsNotSaved)
#include "tst_SettingsNotSaved.moc"

// Start-up as a first-time and a returning user meet it.
#include <QLineEdit>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "app/app.h"
#include "dialogs/dialogs.h"
#include "settings/inifileModule.h"
#include "settings/settings.h"
#include "support/Await.h"
#include "support/DialogDriver.h"
#include "support/FakeBrowserFactory.h"
#include "support/TestFiles.h"

namespace {
using namespace TestFiles;
const ServiceAddress kService{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("demo")};
const QString kClosedWithoutAddress =
    QStringLiteral("the login dialog was closed without a mail address: TavloMonitor ends");

QString logText() {
    QFile log(EventLog::FilePath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

}  // namespace

class TestMain : public QObject {
    Q_OBJECT

    QTemporaryDir m_program;
    QTemporaryDir m_data;
    FakeBrowserFactory m_browsers;
    QStringList m_messages;

    // Answers the credentials dialog as the user would, once it is open, while the answer lives.
    static DialogDriver::WhenOpens<frmLogin> answerDialog(
        const QString& mail, const QString& password, bool confirm,
        std::source_location where = std::source_location::current()) {
        return DialogDriver::WhenOpens<frmLogin>(
            [=](frmLogin& dialog) {
                auto* mailBox = dialog.findChild<QLineEdit*>(QStringLiteral("txtMailAddr"));
                auto* passwordBox = dialog.findChild<QLineEdit*>(QStringLiteral("txtPassword"));
                QVERIFY(mailBox && passwordBox);
                QVERIFY(mailBox->text().isEmpty() && passwordBox->text().isEmpty());
                QTest::keyClicks(mailBox, mail);
                passwordBox->insert(password);  // pasted: keyClicks types ASCII only
                QTest::keyClick(passwordBox, confirm ? Qt::Key_Return : Qt::Key_Escape);
            },
            DialogDriver::Expect::Opens, where);
    }

    void writeSettings(const QByteArray& content) {
        QFile file(basMain::SettingsFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

  private slots:
    void init() {
        ProgramFolder::setPathForTesting(m_program.path());
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
        QFile::remove(basMain::SettingsFilePath());
        QFile::remove(EventLog::FilePath());
        basMain::CurrentSettings = basMain::CurrentSettingsRecord();
        m_browsers = FakeBrowserFactory();
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {QStringLiteral("ログアウト")}; };
        m_messages.clear();
        MessageBoxes::setObserverForTesting(
            [this](const QString& text, MessageBoxes::Icon) { m_messages << text; });
    }
    void cleanup() { MessageBoxes::setObserverForTesting({}); }

    // A returning user whose program folder is not theirs to write (read-only, or an installed
    // program an earlier version kept its file beside) starts logged in with that file, which
    // now lives in the user's folder, and the log says which file is used.
    void settingsBesideAReadOnlyProgramFolderAreUsed() {
        QTemporaryDir config;
        const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        // Put back whatever way the case ends, so no later case meets this folder or check.
        const auto restore = qScopeGuard([&] {
            ProgramFolder::setWritableCheckForTesting({});
            qputenv("XDG_CONFIG_HOME", configBefore);
        });
        const QString beside = m_program.path() + QStringLiteral("/settings.ini");
        QVERIFY(inifileModule::WriteIniString(QStringLiteral("kept@example.com"),
                                              QStringLiteral("address"), QStringLiteral("mail"),
                                              beside));
        QVERIFY(inifileModule::WriteIniPassword(QStringLiteral("kept"), QStringLiteral("pwd"),
                                                QStringLiteral("mail"), beside));
        const QByteArray before = TestFiles::readFile(beside);
        ProgramFolder::setWritableCheckForTesting([](const QString&) { return false; });
        {
            const DialogDriver::NeverOpens<frmLogin> noDialog;
            const std::unique_ptr<frmMain> host = basMain::Main(kService, m_browsers);
            QVERIFY(host);
        }
        QCOMPARE(basMain::CurrentSettings.MailAddress(), QStringLiteral("kept@example.com"));
        QCOMPARE(basMain::CurrentSettings.Password(), QStringLiteral("kept"));
        QCOMPARE(TestFiles::readFile(beside), before);
        QCOMPARE(TestFiles::readFile(config.path() + QStringLiteral("/TavloMonitor/settings.ini")),
                 before);
        QVERIFY(m_messages.isEmpty());
    }

    void closingTheFirstRunDialogEndsAndWritesNothing() {
        const auto answer =
            answerDialog(QStringLiteral("typed@example.com"), QStringLiteral("pw"), false);
        QVERIFY(basMain::Main(kService, m_browsers) == nullptr);
        QVERIFY(answer.ran());
        QVERIFY(!QFile::exists(basMain::SettingsFilePath()));
        QVERIFY(m_browsers.made.isEmpty());
        QVERIFY(basMain::CurrentSettings.MailAddress().isEmpty());
        // Said in the log (and with it on stderr), so the end is not taken for a crash.
        QVERIFY2(logText().contains(kClosedWithoutAddress), qPrintable(logText()));
    }

    // The session ending while the first-run dialog waits: the dialog goes, nothing is written,
    // and the program ends by its own way out rather than by the signal.
    void signalDuringTheFirstRunDialogEndsCleanly_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void signalDuringTheFirstRunDialogEndsCleanly() {
        QFETCH(int, signal);
        bool closedBySignal = false;
        const DialogDriver::WhenOpens<frmLogin> answer([&](frmLogin& dialog) {
            QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("txtMailAddr")),
                             QStringLiteral("typed@example.com"));
            ::raise(signal);
            // The signal is heard through the event loop; the dialog goes by it, not by the
            // driver's end of a dialog left open.
            closedBySignal = serveUntil([&] { return !dialog.isVisible(); }, 10000);
        });
        QVERIFY(basMain::Main(kService, m_browsers) == nullptr);
        QVERIFY(answer.ran());
        QVERIFY(closedBySignal);
        QVERIFY(!QFile::exists(basMain::SettingsFilePath()));
        QVERIFY(m_browsers.made.isEmpty());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(!logText().contains(kClosedWithoutAddress));
    }

    void firstRunWithAnEmptyPasswordWritesBothEntriesAndLoads() {
        const auto answer = answerDialog(QStringLiteral("new@example.com"), QString(), true);
        std::unique_ptr<frmMain> host = basMain::Main(kService, m_browsers);
        QVERIFY(host);
        QVERIFY(answer.ran());
        const QByteArray file = readFile(basMain::SettingsFilePath());
        QVERIFY2(file.contains("address=new@example.com"), file.constData());
        QVERIFY2(file.contains("pwd=\n") || file.contains("pwd=\r\n") || file.endsWith("pwd="),
                 file.constData());
        QCOMPARE(basMain::CurrentSettings.Password(), QString());
        QCOMPARE(QFile::permissions(basMain::SettingsFilePath()) & 0x0077,
                 QFileDevice::Permissions());
        QVERIFY(host->isHidden());
        QCOMPARE(m_browsers.made.size(), 1);
    }

    void firstRunStoresThePasswordProtected() {
        const auto answer =
            answerDialog(QStringLiteral("new@example.com"), QStringLiteral("pässwörd\"="), true);
        QVERIFY(basMain::Main(kService, m_browsers));
        const QByteArray file = readFile(basMain::SettingsFilePath());
        QVERIFY(!file.contains(QStringLiteral("pässwörd").toUtf8()));
        QCOMPARE(
            inifileModule::GetIniPassword("pwd", "mail", QString(), basMain::SettingsFilePath()),
            QStringLiteral("pässwörd\"="));
    }

    void aStoredAddressSkipsTheDialog_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("favourite");
        QTest::newRow("with password and favourite")
            << QByteArray("[mail]\naddress=a@example.com\npwd=plain\n[url]\nfavorite=http://x/\n")
            << QStringLiteral("plain") << QStringLiteral("http://x/");
        QTest::newRow("without pwd, url or range")
            << QByteArray("[mail]\naddress=a@example.com\n") << QString() << QString();
    }
    void aStoredAddressSkipsTheDialog() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, password);
        QFETCH(QString, favourite);
        writeSettings(settings);
        const QByteArray before = readFile(basMain::SettingsFilePath());
        std::unique_ptr<frmMain> host;
        {
            // A credentials dialog would wait in a loop of its own: it is seen there and ended.
            const DialogDriver::NeverOpens<frmLogin> noDialog;
            host = basMain::Main(kService, m_browsers);
        }
        QVERIFY(host);
        QCOMPARE(basMain::CurrentSettings.MailAddress(), QStringLiteral("a@example.com"));
        QCOMPARE(basMain::CurrentSettings.Password(), password);
        QCOMPARE(basMain::CurrentSettings.FavoriteURL(), favourite);
        QVERIFY(basMain::CurrentSettings.StartRange().isEmpty());
        QVERIFY(basMain::CurrentSettings.EndRange().isEmpty());
        QCOMPARE(readFile(basMain::SettingsFilePath()), before);
    }

    void theHostWindowIsNeverSeen() {
        writeSettings("[mail]\naddress=a@example.com\n");
        std::unique_ptr<frmMain> host;
        {
            const DialogDriver::NeverOpens<frmLogin> noDialog;
            host = basMain::Main(kService, m_browsers);
        }
        QVERIFY(host);
        QVERIFY(host->isHidden());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QVERIFY(host->x() >= screen.right() && host->y() >= screen.bottom());
        QVERIFY(host->tray().isAdded());
    }
};

QTEST_MAIN(TestMain)
#include "tst_Main.moc"

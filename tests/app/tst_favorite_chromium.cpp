// The favourite page command with real Chromium windows against the sample service: the window
// it opens is logged in and shows the stored address, the address comes from the settings file
// at every use, and a window closed while it loads ends the command quietly.
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "app/app.h"
#include "chromium/chromium.h"
#include "dialogs/dialogs.h"
#include "settings/settings.h"
#include "support/Await.h"
#include "support/DialogDriver.h"
#include "support/ProcessTree.h"
#include "support/SampleService.h"

namespace {
// Chromium processes with a window, started from this test's private temporary folder.
QList<qint64> visibleBrowsers(const QString& tempFolder) {
    return ProcessTree::visibleChromiumMentioning(tempFolder);
}
}  // namespace

class TestFavoriteChromium : public QObject {
    Q_OBJECT

    QTemporaryDir m_program;
    QTemporaryDir m_temp;
    std::unique_ptr<SampleService> m_service;
    ChromiumBrowserFactory m_browsers;
    std::unique_ptr<frmMain> m_host;
    QStringList m_messages;

    int stat(const char* name) { return m_service->stats().value(QLatin1String(name)).toInt(); }

    void writeFavoriteByHand(const QString& address) {
        QFile file(basMain::SettingsFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[URL]\nFAVORITE=%1\n").arg(address).toUtf8());
    }

    void closeVisibleBrowsers() {
        QVERIFY(ProcessTree::closeVisibleChromiumMentioning(m_temp.path(), 30000));
    }

    static bool waitFor(const std::function<bool()>& check) {
        return ProcessTree::waitUntil(check, 30000);
    }

    // The program's flows have ended: its windows are open and logged in.
    bool idle() {
        return serveUntil([this] { return m_host->flowsWaiting() == 0; });
    }

  private slots:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the X display that scripts/test.sh provides");
        // Every browser's profile goes to a folder of this test, so its windows can be found.
        qputenv("TMPDIR", m_temp.path().toLocal8Bit());
        ProgramFolder::setPathForTesting(m_program.path());
        m_service = std::make_unique<SampleService>();
        QVERIFY(m_service->isRunning());
        const SampleService::Options account;
        basMain::CurrentSettings.setMailAddress(account.email);
        basMain::CurrentSettings.setPassword(account.password);
        MessageBoxes::setObserverForTesting(
            [this](const QString& text, MessageBoxes::Icon) { m_messages << text; });
        m_host = std::make_unique<frmMain>(m_service->address(), m_browsers);
        QVERIFY(m_host->Load());
        QVERIFY(idle());
        QVERIFY(m_host->blnLoggedIn());
    }

    void cleanupTestCase() {
        if (m_host)
            m_host->Unload();
        m_host.reset();
        closeVisibleBrowsers();
        MessageBoxes::setObserverForTesting({});
        // The keepers remove every profile once its browser has gone.
        QVERIFY(waitFor([&] {
            return QDir(m_temp.path()).entryList({"tavlo-browser-*"}, QDir::Dirs).isEmpty();
        }));
    }

    void init() { m_messages.clear(); }

    void anAddressSetInTheDialogIsOpenedLoggedInByTheNextCommand() {
        const QString address = m_service->baseUrl() + QStringLiteral("/search?q=favourite");
        {
            const DialogDriver::WhenOpens<frmFavorite> answer([address](frmFavorite& dialog) {
                auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("txtURL"));
                QVERIFY(box);
                QTest::keyClicks(box, address);
                QTest::keyClick(box, Qt::Key_Return);
            });
            basMain::EditFavoriteSettings();
        }
        const int submissionsBefore = stat("submissions");
        const int searchesBefore = stat("memberSearches");
        m_host->mnuFavorite_Click();
        QVERIFY(idle());
        QVERIFY(m_messages.isEmpty());
        // In the hidden browser's session: no new login, no form sent.
        QCOMPARE(stat("submissions"), submissionsBefore);
        QCOMPARE(stat("memberSearches"), searchesBefore + 1);
        QCOMPARE(visibleBrowsers(m_temp.path()).size(), 1);
        closeVisibleBrowsers();
    }

    // トップページ and the notice's 開く open a window in the hidden browser's session: the
    // members' page, with no new login and no form sent. Once that session has ended at the
    // service, the window logs in by the form, as a window of its own.
    void windowsOpenInTheHiddenBrowsersSession() {
        const int submissionsBefore = stat("submissions");
        const int viewsBefore = stat("topViews");
        m_host->mnuOpen_Click();
        QVERIFY(idle());
        QCOMPARE(stat("submissions"), submissionsBefore);
        QCOMPARE(stat("topViews"), viewsBefore + 1);
        QCOMPARE(visibleBrowsers(m_temp.path()).size(), 1);
        closeVisibleBrowsers();

        QVERIFY(m_service->expireSessions());
        const int loginsBefore = stat("logins");
        m_host->mnuOpen_Click();
        QVERIFY(idle());
        QCOMPARE(stat("logins"), loginsBefore + 1);
        QCOMPARE(visibleBrowsers(m_temp.path()).size(), 1);
        closeVisibleBrowsers();
        // The hidden browser finds its own session gone at its next check and logs in again.
        m_host->Timer1_Timer();
        QVERIFY(idle());
        QVERIFY(m_host->blnLoggedIn());
    }

    void anAddressChangedByHandIsUsedButTheDialogShowsMemory() {
        basMain::CurrentSettings.setFavoriteURL(QStringLiteral("http://127.0.0.1:9/in-memory"));
        writeFavoriteByHand(m_service->baseUrl() + QStringLiteral("/search?q=by-hand"));
        const int searchesBefore = stat("memberSearches");
        emit m_host->tray().icon().activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(idle());
        QCOMPARE(stat("memberSearches"), searchesBefore + 1);
        closeVisibleBrowsers();

        QString shown;
        const DialogDriver::WhenOpens<frmFavorite> answer([&shown](frmFavorite& dialog) {
            shown = dialog.findChild<QLineEdit*>(QStringLiteral("txtURL"))->text();
            DialogDriver::press(&dialog, Qt::Key_Escape);
        });
        basMain::EditFavoriteSettings();
        QCOMPARE(shown, QStringLiteral("http://127.0.0.1:9/in-memory"));
    }

    void closingTheWindowWhileItLoadsEndsQuietly() {
        writeFavoriteByHand(m_service->baseUrl() + QStringLiteral("/search?q=slow"));
        const int searchesBefore = stat("memberSearches");
        // The favourite page is held back from the start, so the window is closed while it loads,
        // however fast the login before it went. The service ends what it still holds at the
        // end of the test.
        QVERIFY(m_service->setDelay(120000, QStringLiteral("/search")));
        m_host->mnuFavorite_Click();
        const bool asked = serveUntil([&] { return stat("heldRequests") == 1; }, 60000);
        const bool commandWaiting = m_host->flowsWaiting() > 0;
        const QList<qint64> windows = visibleBrowsers(m_temp.path());
        for (qint64 pid : windows)
            ::kill(pid_t(pid), SIGTERM);  // the user closes the window
        // The page was asked for and had not been answered when the window went.
        const int heldAtClose = stat("heldRequests");
        const int searchesAtClose = stat("memberSearches");
        const bool ended = idle();
        QVERIFY(m_service->setDelay(0));
        QVERIFY2(asked, "the favourite page was never asked for");
        QVERIFY(commandWaiting);
        QCOMPARE(windows.size(), 1);
        QCOMPARE(heldAtClose, 1);
        QCOMPARE(searchesAtClose, searchesBefore);
        QVERIFY(ended);
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!m_host->isUnloaded());
        QVERIFY(waitFor([&] { return visibleBrowsers(m_temp.path()).isEmpty(); }));
    }
};

QTEST_MAIN(TestFavoriteChromium)
#include "tst_favorite_chromium.moc"

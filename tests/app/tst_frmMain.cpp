// The host window as the program runs it: its load in order, its menu, the commands that end in
// a browser window, and the unload, with fake browsers standing in for Chromium.
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include "app/app.h"
#include "dialogs/dialogs.h"
#include "settings/settings.h"
#include "support/Await.h"
#include "support/DialogDriver.h"
#include "support/FakeBrowserFactory.h"

namespace {
const QString kLoggedIn = QStringLiteral("トップ\r\nログアウト\r\n記事 1");
const QString kLoginPage = QStringLiteral("ログイン\r\nメールアドレス");
const QString kLoginFailed = QStringLiteral("ログインに失敗しました");
const ServiceAddress kService{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("demo")};

struct Message {
    QString text;
    MessageBoxes::Icon icon;
};

// The flows the menu started have ended: a dialog or a box a flow opens is awaited on the event
// loop, not in one of its own inside the menu command.
bool idle(frmMain& host) {
    return serveUntil([&host] { return host.flowsWaiting() == 0; }, 30000);
}

}  // namespace

class TestFrmMain : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    QList<Message> m_messages;
    FakeBrowserFactory m_browsers;

  private slots:
    void init() {
        QVERIFY(m_folder.isValid());
        ProgramFolder::setPathForTesting(m_folder.path());
        QFile::remove(basMain::SettingsFilePath());
        m_messages.clear();
        m_browsers = FakeBrowserFactory();
        MessageBoxes::setObserverForTesting([this](const QString& text, MessageBoxes::Icon icon) {
            m_messages.append({text, icon});
        });
        basMain::CurrentSettings.setMailAddress(QStringLiteral("user@example.com"));
        basMain::CurrentSettings.setPassword(QStringLiteral("secret"));
    }
    void cleanup() { MessageBoxes::setObserverForTesting({}); }

    void menuHasItsSevenItemsInOrder() {
        frmMain host(kService, m_browsers);
        const QList<QAction*> items = host.menu0().actions();
        const QStringList expected{"mnuOpen:トップページ", "mnuFavorite:お気に入り", "mnuBar:",
                                   "mnuCheck:すぐに確認",  "mnuSetting:設定",        "mnuBar2:",
                                   "mnuEnd:終了"};
        QStringList seen;
        for (QAction* item : items) {
            seen << item->objectName() + u':' + item->text();
            QCOMPARE(item->isSeparator(), item->objectName().startsWith(QLatin1String("mnuBar")));
            QVERIFY(item->shortcut().isEmpty());
            QVERIFY(!item->isCheckable());
        }
        QCOMPARE(seen, expected);
        QCOMPARE(host.Timer1().interval(), 60000);
        QCOMPARE(host.tray().icon().toolTip().section(u'\n', 0, 0),
                 QStringLiteral("Tavlo+Monitor"));
        QCOMPARE(host.tray().icon().icon().availableSizes(), QList<QSize>{QSize(64, 64)});
        QVERIFY(!host.Timer1().isActive());
    }

    void loadAddsTheIconFirstThenLogsInThenStartsTheTimer() {
        bool iconBeforeBrowser = false;
        frmMain host(kService, m_browsers);
        m_browsers.onCreate = [&] { iconBeforeBrowser = host.tray().isAdded(); };
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {kLoggedIn}; };
        QVERIFY(host.Load());
        QVERIFY(iconBeforeBrowser);
        QCOMPARE(m_browsers.made.size(), 1);
        QCOMPARE(m_browsers.made[0]->visible, false);
        QVERIFY(host.blnLoggedIn());
        QVERIFY(host.Timer1().isActive());
        QVERIFY(m_messages.isEmpty());
    }

    void refusedLoginWarnsWithTheIconInTheTrayAndRunsOn() {
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {kLoginPage, kLoginFailed}; };
        bool iconDuringWarning = false;
        MessageBoxes::setObserverForTesting([&](const QString& text, MessageBoxes::Icon icon) {
            iconDuringWarning = host.tray().isAdded();
            m_messages.append({text, icon});
        });
        QVERIFY(host.Load());
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text,
                 QStringLiteral("ログインできません。設定を見直してください。"));
        QCOMPARE(m_messages[0].icon, MessageBoxes::Icon::Exclamation);
        QVERIFY(iconDuringWarning);
        QVERIFY(!host.blnLoggedIn());
        QVERIFY(host.Timer1().isActive());
    }

    void noBrowserSaysSoAndEndsWithTheIconRemoved() {
        frmMain host(kService, m_browsers);
        m_browsers.noBrowser = true;
        QVERIFY(!host.Load());
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].icon, MessageBoxes::Icon::Exclamation);
        QVERIFY(m_messages[0].text.contains(QLatin1String("Chromium")));
        QVERIFY(host.isUnloaded());
        QVERIFY(!host.tray().isAdded());
        QVERIFY(!host.Timer1().isActive());
    }

    void unloadStopsTheTimerQuitsTheBrowserAndRemovesTheIcon_data() {
        QTest::addColumn<bool>("browserGone");
        QTest::newRow("browser answers") << false;
        QTest::newRow("browser already gone") << true;
    }
    void unloadStopsTheTimerQuitsTheBrowserAndRemovesTheIcon() {
        QFETCH(bool, browserGone);
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [browserGone](FakeBrowser& b, int) {
            b.pages = {kLoggedIn};
            if (browserGone)
                b.failAt(QStringLiteral("Quit"), kBrowserGone);
        };
        QVERIFY(host.Load());
        QSignalSpy unloaded(&host, &frmMain::unloaded);
        host.mnuEnd_Click();
        QCOMPARE(unloaded.size(), 1);
        QVERIFY(!host.Timer1().isActive());
        QVERIFY(!host.tray().isAdded());
        QVERIFY(host.hiddenBrowser().browserForTesting() == nullptr);
        QVERIFY(m_browsers.made[0]->calls.contains(QStringLiteral("Quit")));
        host.Unload();
        QCOMPARE(unloaded.size(), 1);
    }

    void topPageOpensAVisibleLoggedInWindowAndForgetsIt() {
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {kLoggedIn}; };
        QVERIFY(host.Load());
        host.mnuOpen_Click();
        QCOMPARE(m_browsers.made.size(), 2);
        QVERIFY(m_browsers.made[1]->visible);
        QVERIFY(m_browsers.made[1]->calls.contains("Navigate " + kService.loginPage()));
        host.Unload();
        QVERIFY(!m_browsers.made[1]->calls.contains(QStringLiteral("Quit")));
    }

    void favouriteCommand_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("message");
        QTest::newRow("none stored")
            << QByteArray() << QString() << QStringLiteral("お気に入りは登録されていません。");
        QTest::newRow("empty value") << QByteArray("[url]\nfavorite=\n") << QString()
                                     << QStringLiteral("お気に入りは登録されていません。");
        QTest::newRow("stored by hand, other case")
            << QByteArray("[URL]\nFavorite=http://127.0.0.1:9/fav\n")
            << QStringLiteral("http://127.0.0.1:9/fav") << QString();
    }
    void favouriteCommand() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, opened);
        QFETCH(QString, message);
        if (!settings.isEmpty()) {
            QFile file(basMain::SettingsFilePath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(settings);
        }
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {kLoggedIn}; };
        QVERIFY(host.Load());
        // The double-click on the icon is the same command as the menu's お気に入り.
        emit host.tray().icon().activated(QSystemTrayIcon::DoubleClick);
        if (opened.isEmpty()) {
            QCOMPARE(m_browsers.made.size(), 1);
            QCOMPARE(m_messages.size(), 1);
            QCOMPARE(m_messages[0].text, message);
            QCOMPARE(m_messages[0].icon, MessageBoxes::Icon::Information);
        } else {
            QCOMPARE(m_browsers.made.size(), 2);
            QVERIFY(m_browsers.made[1]->visible);
            QCOMPARE(m_browsers.made[1]->calls.filter(QLatin1String("Navigate")).last(),
                     "Navigate " + opened);
            QVERIFY(m_messages.isEmpty());
        }
    }

    // The favourite page opens on a double-click of the XEmbed tray, and on the one activation a
    // StatusNotifierItem tray sends per click; a single click of the XEmbed tray does nothing.
    void trayActivation_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("statusNotifier");
        QTest::addColumn<bool>("favourite");
        QTest::newRow("XEmbed, double-click") << int(QSystemTrayIcon::DoubleClick) << false << true;
        QTest::newRow("XEmbed, click") << int(QSystemTrayIcon::Trigger) << false << false;
        QTest::newRow("XEmbed, middle") << int(QSystemTrayIcon::MiddleClick) << false << false;
        QTest::newRow("StatusNotifierItem, activation")
            << int(QSystemTrayIcon::Trigger) << true << true;
        QTest::newRow("StatusNotifierItem, middle")
            << int(QSystemTrayIcon::MiddleClick) << true << false;
        QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << true << false;
    }
    void trayActivation() {
        QFETCH(int, reason);
        QFETCH(bool, statusNotifier);
        QFETCH(bool, favourite);
        QCOMPARE(basTasktray::TrayIcon::opensFavourite(QSystemTrayIcon::ActivationReason(reason),
                                                       statusNotifier),
                 favourite);
    }

    // A StatusNotifierItem tray sends each click of a double-click as an activation of its own:
    // the two open one window. A double-click that comes while the window of the last one is
    // still starting opens no second; once it has started, the next opens one.
    void trayActivationsOpenOneWindowEach() {
        QFile file(basMain::SettingsFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[url]\nfavorite=http://127.0.0.1:9/fav\n");
        file.close();
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {kLoggedIn}; };
        QVERIFY(host.Load());
        host.tray().activate(QSystemTrayIcon::Trigger, true);
        host.tray().activate(QSystemTrayIcon::Trigger, true);
        QVERIFY(idle(host));
        QCOMPARE(m_browsers.made.size(), 2);

        // The next window's load waits until the test lets it go on.
        FakeBrowser* window = nullptr;
        m_browsers.prepare = [&window](FakeBrowser& b, int) {
            b.pages = {kLoggedIn};
            b.loadWaits = 1;
            b.holdPauses = true;
            window = &b;
        };
        host.tray().activate(QSystemTrayIcon::DoubleClick, false);
        host.tray().activate(QSystemTrayIcon::DoubleClick, false);
        QCOMPARE(m_browsers.made.size(), 3);
        QCOMPARE(host.flowsWaiting(), 1);
        for (int round = 0; round < 50 && host.flowsWaiting() > 0; ++round) {
            window->releasePause();  // the browser lives while its flow waits
            settle();
        }
        QCOMPARE(host.flowsWaiting(), 0);
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {kLoggedIn}; };
        host.tray().activate(QSystemTrayIcon::DoubleClick, false);
        QVERIFY(idle(host));
        QCOMPARE(m_browsers.made.size(), 4);
        // The menu's お気に入り is not held back by a window the tray is starting.
        host.mnuFavorite_Click();
        QVERIFY(idle(host));
        QCOMPARE(m_browsers.made.size(), 5);
    }

    // The icon and its tip tell whether monitoring works.
    void trayShowsTheState() {
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {kLoggedIn}; };
        QVERIFY(host.Load());
        const qint64 working = host.tray().icon().icon().cacheKey();
        QVERIFY(host.tray().showsWorking());
        QVERIFY(host.tray().icon().toolTip().contains(QStringLiteral("監視中")));
        auto* browser = dynamic_cast<FakeBrowser*>(host.hiddenBrowser().browserForTesting());
        browser->loadFails = true;
        host.Timer1_Timer();
        QVERIFY(!host.tray().showsWorking());
        QVERIFY(host.tray().icon().icon().cacheKey() != working);
        const QStringList tip = host.tray().icon().toolTip().split(u'\n');
        QCOMPARE(tip.size(), 2);
        QCOMPARE(tip[0], QStringLiteral("Tavlo+Monitor"));
        QVERIFY(tip[1].startsWith(QStringLiteral("サービスに接続できません")));
        QVERIFY(tip[1].contains(QStringLiteral("最終確認")));
        browser->loadFails = false;
        host.Timer1_Timer();
        QVERIFY(host.tray().showsWorking());
        QVERIFY(m_messages.isEmpty());
    }

    // A login at load that found the service out of reach says so, not that the settings are
    // wrong.
    void unreachableServiceAtLoadIsNotBlamedOnTheSettings() {
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) {
            b.pages = {QStringLiteral("このサイトにアクセスできません")};
            b.loadFails = true;
        };
        QVERIFY(host.Load());
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages[0].text.startsWith(QStringLiteral("サービスに接続できません。")),
                 qPrintable(m_messages[0].text));
        QVERIFY(m_messages[0].text.contains(kService.baseUrl));
        QVERIFY(!host.tray().showsWorking());
    }

    void singleClickDoesNothing() {
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {kLoggedIn}; };
        QVERIFY(host.Load());
        emit host.tray().icon().activated(QSystemTrayIcon::Trigger);
        QCOMPARE(m_browsers.made.size(), 1);
        QVERIFY(m_messages.isEmpty());
    }

    void favouriteWindowClosedWhileLoadingEndsQuietly() {
        QFile file(basMain::SettingsFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[url]\nfavorite=http://127.0.0.1:9/fav\n");
        file.close();
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int index) {
            b.pages = {kLoggedIn};
            if (index == 1) {
                b.failAt(QStringLiteral("load"), kBrowserGone);
            }
        };
        QVERIFY(host.Load());
        host.mnuFavorite_Click();
        QVERIFY(m_messages.isEmpty());
        QVERIFY(!host.isUnloaded());
    }

    void checkNowWhileLoggedOutAsksForCredentialsAndChecksNothing() {
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {kLoginPage, kLoginFailed}; };
        QVERIFY(host.Load());
        m_messages.clear();
        const DialogDriver::WhenOpens<frmLogin> login(
            [](frmLogin& dialog) { DialogDriver::press(&dialog, Qt::Key_Escape); });
        host.mnuCheck_Click();
        QVERIFY(idle(host));
        QVERIFY(login.ran());
        QCOMPARE(m_messages.size(), 1);
        QCOMPARE(m_messages[0].text, QStringLiteral("ログインしていません"));
        QCOMPARE(m_messages[0].icon, MessageBoxes::Icon::Exclamation);
        QVERIFY(!host.blnLoggedIn());
        QVERIFY(!m_browsers.made[0]->calls.contains(QStringLiteral("Refresh")));
    }

    // A password the service refused is not sent again by the ticks; the credentials the user
    // types in after すぐに確認 are.
    void refusedPasswordWaitsForTheUser() {
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) {
            b.pages = {kLoginPage, kLoginFailed, kLoginPage, kLoginPage, kLoggedIn};
        };
        QVERIFY(host.Load());
        QCOMPARE(m_messages.size(), 1);
        for (int tick = 0; tick < 3; ++tick)
            host.Timer1_Timer();
        QCOMPARE(m_browsers.made.size(), 1);
        FakeBrowser* browser = dynamic_cast<FakeBrowser*>(host.hiddenBrowser().browserForTesting());
        QCOMPARE(browser->calls.count(QStringLiteral("Submit user_email user_password")), 1);
        QCOMPARE(browser->calls.count(QStringLiteral("Refresh")), 0);
        QCOMPARE(m_messages.size(), 1);

        const DialogDriver::WhenOpens<frmLogin> login([](frmLogin& dialog) {
            auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("txtPassword"));
            QVERIFY(password);
            password->setText(QStringLiteral("the right one"));
            DialogDriver::press(&dialog, Qt::Key_Return);
        });
        host.mnuCheck_Click();
        QVERIFY(idle(host));
        QVERIFY(login.ran());
        QCOMPARE(browser->calls.count(QStringLiteral("Submit user_email user_password")), 2);
        QVERIFY(host.blnLoggedIn());
        host.Timer1_Timer();
        QCOMPARE(browser->calls.count(QStringLiteral("Refresh")), 1);
    }

    // "ログイン設定" from the settings menu records a login it tried; a cancel tells nothing.
    void settingsMenuLoginRecordsOnlyATriedLogin_data() {
        QTest::addColumn<bool>("loggedInBefore");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("pageAfterSubmit");
        QTest::addColumn<bool>("loggedInAfter");
        QTest::newRow("cancelled, was logged in") << true << false << kLoggedIn << true;
        QTest::newRow("cancelled, was logged out") << false << false << kLoggedIn << false;
        QTest::newRow("confirmed, refused") << true << true << kLoginFailed << false;
        QTest::newRow("confirmed, accepted") << false << true << kLoggedIn << true;
    }
    void settingsMenuLoginRecordsOnlyATriedLogin() {
        QFETCH(bool, loggedInBefore);
        QFETCH(bool, confirm);
        QFETCH(QString, pageAfterSubmit);
        QFETCH(bool, loggedInAfter);
        frmMain host(kService, m_browsers);
        // Load: the login page, then the answer to the submit. The credential change: the logout
        // page, the login page again, and the answer to its submit.
        m_browsers.prepare = [&](FakeBrowser& b, int) {
            b.pages = {kLoginPage, loggedInBefore ? kLoggedIn : kLoginFailed, kLoginPage,
                       kLoginPage, pageAfterSubmit};
        };
        QVERIFY(host.Load());
        QCOMPARE(host.blnLoggedIn(), loggedInBefore);
        // The credentials dialog opens once the menu has been answered; both answers wait.
        const DialogDriver::WhenOpens<frmLogin> login([confirm](frmLogin& dialog) {
            DialogDriver::press(&dialog, confirm ? Qt::Key_Return : Qt::Key_Escape);
        });
        const DialogDriver::WhenOpens<frmSettings> menu([](frmSettings& dialog) {
            DialogDriver::press(&dialog, Qt::Key_Return);  // the focus is on ログイン設定
        });
        host.mnuSetting_Click();
        QVERIFY(idle(host));
        QVERIFY(login.ran());
        QCOMPARE(host.blnLoggedIn(), loggedInAfter);
    }
};

QTEST_MAIN(TestFrmMain)
#include "tst_frmMain.moc"

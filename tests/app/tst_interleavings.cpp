// What the user can do while a flow of the hidden browser waits: a check held in its settle
// pause, the login at load held in its busy wait, the notice left open. Fake browsers whose
// pauses wait until the test lets them go stand in for Chromium, so each moment is reached on
// purpose and the cases take no time.
#include <QAccessible>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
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
const QString kGrown = QStringLiteral("トップ\r\nログアウト\r\n記事 1\r\n記事 2 新しいお知らせ");
const QString kLoginPage = QStringLiteral("ログイン\r\nメールアドレス");
const ServiceAddress kService{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("demo")};

// The alerts raised for assistive technology while an AlertsHeard lives, each with the object
// it came from and what that object says of itself.
struct Alert {
    QObject* object;
    QString name;
    QString description;
    QWidget* focusedThen;  // the keyboard's widget as the alert went out
    bool showsWithoutActivating;
};
class AlertsHeard {
  public:
    AlertsHeard() {
        frmMessage::setAlertObserverForTesting([this](QAccessibleEvent& event) {
            if (event.type() != QAccessible::Alert)
                return;
            QAccessibleInterface* accessible = event.accessibleInterface();
            m_heard.append({event.object(),
                            accessible ? accessible->text(QAccessible::Name) : QString(),
                            accessible ? accessible->text(QAccessible::Description) : QString(),
                            QApplication::focusWidget(),
                            qobject_cast<QWidget*>(event.object()) &&
                                qobject_cast<QWidget*>(event.object())
                                    ->testAttribute(Qt::WA_ShowWithoutActivating)});
        });
    }
    ~AlertsHeard() { frmMessage::setAlertObserverForTesting({}); }
    AlertsHeard(const AlertsHeard&) = delete;
    AlertsHeard& operator=(const AlertsHeard&) = delete;
    const QList<Alert>& heard() const { return m_heard; }

  private:
    QList<Alert> m_heard;
};

template <typename Window>
QList<Window*> visibleWindows() {
    QList<Window*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
            found << window;
    }
    return found;
}
}  // namespace

class TestInterleavings : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    QStringList m_messages;
    FakeBrowserFactory m_browsers;

    static FakeBrowser* hidden(frmMain& host) {
        return dynamic_cast<FakeBrowser*>(host.hiddenBrowser().browserForTesting());
    }
    QString snapshotPath() const { return m_folder.filePath(QStringLiteral("tavlo_top.txt")); }
    QByteArray snapshot() const {
        QFile file(snapshotPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    void setSnapshot(const QString& text) {
        QFile file(snapshotPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write((text + QStringLiteral("\r\n")).toUtf8());
    }

    // A host window loaded and logged in, whose hidden browser holds every pause from now on: a
    // tick then leaves a check waiting in its settle pause.
    void loadHolding(frmMain& host, const QStringList& pages = {kLoggedIn}) {
        m_browsers.prepare = [pages](FakeBrowser& b, int index) {
            b.pages = index == 0 ? pages : QStringList{kLoggedIn};
        };
        QVERIFY(host.Load());
        QVERIFY(host.blnLoggedIn());
        hidden(host)->holdPauses = true;
        hidden(host)->calls.clear();
    }
    // Lets every held pause go until no flow waits any more.
    static void releaseAll(frmMain& host) {
        for (int round = 0; round < 50 && host.flowsWaiting() > 0; ++round) {
            if (FakeBrowser* browser = hidden(host))
                browser->releasePause();
            settle();
        }
        QCOMPARE(host.flowsWaiting(), 0);
    }

  private slots:
    void init() {
        QVERIFY(m_folder.isValid());
        ProgramFolder::setPathForTesting(m_folder.path());
        QFile::remove(basMain::SettingsFilePath());
        QFile::remove(snapshotPath());
        m_messages.clear();
        m_browsers = FakeBrowserFactory();
        MessageBoxes::setObserverForTesting(
            [this](const QString& text, MessageBoxes::Icon) { m_messages << text; });
        basMain::CurrentSettings.setMailAddress(QStringLiteral("user@example.com"));
        basMain::CurrentSettings.setPassword(QStringLiteral("secret"));
    }
    void cleanup() { MessageBoxes::setObserverForTesting({}); }

    // What the user does while a check waits in its settle pause, and what follows.
    void duringACheck_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("refreshes");  // by the time the check has ended
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("tick: dropped") << "tick" << 1 << QStringList();
        // The check had loaded the page before the question and finds nothing new: the page is
        // loaded once more for the answer.
        QTest::newRow("すぐに確認: loads again, then answers")
            << "check now" << 2 << QStringList{QStringLiteral("新着記事はありません。")};
        QTest::newRow("トップページ: a window at once") << "top page" << 1 << QStringList();
    }
    void duringACheck() {
        QFETCH(QString, command);
        QFETCH(int, refreshes);
        QFETCH(QStringList, messages);
        setSnapshot(kLoggedIn);
        frmMain host(kService, m_browsers);
        loadHolding(host);
        host.Timer1_Timer();
        QCOMPARE(hidden(host)->heldPauses(), 1);  // the check waits in its settle pause
        QCOMPARE(hidden(host)->calls.count(QStringLiteral("Refresh")), 1);

        if (command == "tick")
            host.Timer1_Timer();
        else if (command == "check now")
            host.mnuCheck_Click();
        else if (command == "top page")
            host.mnuOpen_Click();
        if (command == "top page") {
            QCOMPARE(m_browsers.made.size(), 2);
            QVERIFY(m_browsers.made[1]->visible);
        }
        QCOMPARE(hidden(host)->heldPauses(), 1);
        releaseAll(host);
        QCOMPARE(hidden(host)->calls.count(QStringLiteral("Refresh")), refreshes);
        QCOMPARE(m_messages, messages);
        QVERIFY(!host.isUnloaded());
    }

    // The credentials dialog asks while the check goes on; its logout and login come after it.
    void credentialsDuringACheckWaitForIt() {
        setSnapshot(kLoggedIn);
        frmMain host(kService, m_browsers);
        loadHolding(host);
        host.Timer1_Timer();
        QCOMPARE(hidden(host)->heldPauses(), 1);

        QStringList callsWhenConfirmed;
        const DialogDriver::WhenOpens<frmLogin> login([&](frmLogin& dialog) {
            callsWhenConfirmed = hidden(host)->calls;
            DialogDriver::press(&dialog, Qt::Key_Return);
        });
        const DialogDriver::WhenOpens<frmSettings> menu([](frmSettings& dialog) {
            DialogDriver::press(&dialog, Qt::Key_Return);  // the focus is on ログイン設定
        });
        host.mnuSetting_Click();
        const QString logout = QStringLiteral("Navigate ") + kService.logoutPage();
        QVERIFY(serveUntil([&] { return login.ran(); }, 30000));
        QVERIFY(!callsWhenConfirmed.isEmpty());
        QVERIFY(!hidden(host)->calls.contains(logout));  // the check still holds the browser

        releaseAll(host);
        const QStringList calls = hidden(host)->calls;
        QVERIFY(calls.contains(logout));
        QVERIFY(calls.indexOf(QStringLiteral("InnerText")) < calls.indexOf(logout));
        QVERIFY(calls.indexOf(logout) <
                calls.lastIndexOf(QStringLiteral("Navigate ") + kService.loginPage()));
        QVERIFY(m_messages.isEmpty());
    }

    // The tick that comes while the credentials dialog is open finds the hidden browser lost; it
    // must neither replace the browser under the dialog's flow nor run at all.
    void tickWhileTheCredentialsDialogIsOpenIsDropped() {
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int index) {
            b.pages = {kLoggedIn};
            if (index == 0)
                b.failAt(QStringLiteral("Refresh"), kBrowserGone);
        };
        QVERIFY(host.Load());
        int browsersDuringDialog = -1;
        const DialogDriver::WhenOpens<frmLogin> login([&](frmLogin& dialog) {
            host.Timer1_Timer();
            browsersDuringDialog = int(m_browsers.made.size());
            DialogDriver::press(&dialog, Qt::Key_Return);
        });
        const DialogDriver::WhenOpens<frmSettings> menu(
            [](frmSettings& dialog) { DialogDriver::press(&dialog, Qt::Key_Return); });
        host.mnuSetting_Click();
        QVERIFY(serveUntil([&] { return host.flowsWaiting() == 0; }, 30000));
        QCOMPARE(browsersDuringDialog, 1);
        // The logout and the login after the dialog went to the browser the program holds.
        QCOMPARE(m_browsers.made.size(), 1);
        QVERIFY(m_browsers.made[0]->calls.contains("Navigate " + kService.logoutPage()));
        QVERIFY(host.blnLoggedIn());
        // The next tick meets the lost browser and replaces it, once.
        host.Timer1_Timer();
        QCOMPARE(m_browsers.made.size(), 2);
        QVERIFY(host.blnLoggedIn());
    }

    // After a recovery that could not start a browser, the credentials flow starts one; the next
    // check uses that one and starts no third.
    void browserStartedByTheCredentialsFlowIsTheChecksToo() {
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int index) {
            b.pages = {kLoggedIn};
            if (index == 0)
                b.failAt(QStringLiteral("Refresh"), kBrowserGone);
        };
        QVERIFY(host.Load());
        m_browsers.noBrowser = true;
        host.Timer1_Timer();  // lost, and no new one to be had
        QVERIFY(host.hiddenBrowser().browserForTesting() == nullptr);
        QCOMPARE(m_messages.size(), 1);
        m_browsers.noBrowser = false;
        const DialogDriver::WhenOpens<frmLogin> login(
            [](frmLogin& dialog) { DialogDriver::press(&dialog, Qt::Key_Return); });
        const DialogDriver::WhenOpens<frmSettings> menu(
            [](frmSettings& dialog) { DialogDriver::press(&dialog, Qt::Key_Return); });
        host.mnuSetting_Click();
        QVERIFY(serveUntil([&] { return host.flowsWaiting() == 0; }, 5000));
        QCOMPARE(m_browsers.made.size(), 2);
        QVERIFY(host.blnLoggedIn());
        host.Timer1_Timer();
        QCOMPARE(m_browsers.made.size(), 2);
        QCOMPARE(hidden(host)->calls.count(QStringLiteral("Refresh")), 1);
    }

    // The notice leaves the program usable: no modal window, ticks and すぐに確認 dropped, and
    // the check writes the snapshot only once the notice and its own check have ended.
    void whileTheNoticeIsOpen() {
        setSnapshot(kLoggedIn);
        frmMain host(kService, m_browsers);
        loadHolding(host, {kLoggedIn, kGrown});
        hidden(host)->holdPauses = false;
        hidden(host)->pages = {kGrown};
        host.Timer1_Timer();
        const QList<frmMessage*> notices = visibleWindows<frmMessage>();
        QCOMPARE(notices.size(), 1);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        host.Timer1_Timer();
        host.mnuCheck_Click();
        QCOMPARE(hidden(host)->calls.count(QStringLiteral("Refresh")), 1);
        QCOMPARE(snapshot(), (kLoggedIn + QStringLiteral("\r\n")).toUtf8());
        QVERIFY(m_messages.isEmpty());

        notices[0]->findChild<QPushButton*>(QStringLiteral("cmdClose"))->click();
        QVERIFY(serveUntil([&] { return host.flowsWaiting() == 0; }, 5000));
        QCOMPARE(hidden(host)->calls.count(QStringLiteral("Refresh")), 2);  // the notice's own
        QCOMPARE(snapshot(), (kGrown + QStringLiteral("\r\n")).toUtf8());
    }

    // The notice is announced to screen readers as an alert with its message and what it names
    // of the new articles, raised while the
    // window the user types in has the keyboard, by a notice that asks not to take it.
    void theNoticeIsAnnouncedWithoutTakingTheKeyboard() {
        setSnapshot(kLoggedIn);
        QWidget typing;
        auto* field = new QLineEdit(&typing);
        typing.show();
        QApplication::setActiveWindow(&typing);
        QVERIFY(QTest::qWaitForWindowActive(&typing));
        field->setFocus();
        QCOMPARE(QApplication::focusWidget(), field);

        const AlertsHeard heard;
        frmMain host(kService, m_browsers);
        loadHolding(host, {kLoggedIn, kGrown});
        hidden(host)->holdPauses = false;
        hidden(host)->pages = {kGrown};
        host.Timer1_Timer();
        const QList<frmMessage*> notices = visibleWindows<frmMessage>();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(heard.heard().size(), 1);
        QCOMPARE(heard.heard()[0].object, notices[0]);
        QCOMPARE(heard.heard()[0].name, QStringLiteral("Tavlo+Monitor"));
        // The message, then the new line the notice names.
        QCOMPARE(heard.heard()[0].description,
                 QStringLiteral("新着記事があります\n記事 2 新しいお知らせ"));
        // The offscreen platform activates every window it shows, whatever the window asks;
        // that the window system leaves the keyboard where it was is the end-to-end notice
        // test's to show, under X.
        QCOMPARE(heard.heard()[0].focusedThen, field);
        QVERIFY(heard.heard()[0].showsWithoutActivating);

        notices[0]->findChild<QPushButton*>(QStringLiteral("cmdClose"))->click();
        QVERIFY(serveUntil([&] { return host.flowsWaiting() == 0; }, 5000));
        QCOMPARE(heard.heard().size(), 1);
    }

    // すぐに確認 during the login at load checks once that login has ended.
    void checkNowDuringTheLoginAtLoad() {
        setSnapshot(kLoggedIn);
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) {
            b.pages = {kLoginPage, kLoggedIn};
            b.loadWaits = 1;
            b.holdPauses = true;
        };
        QVERIFY(host.Load());
        FakeBrowser* browser = hidden(host);
        QCOMPARE(browser->heldPauses(), 1);  // the login waits for the login page
        QVERIFY(!host.Timer1().isActive());
        host.mnuCheck_Click();
        QVERIFY(!browser->calls.contains(QStringLiteral("Refresh")));
        browser->loadWaits = 0;
        releaseAll(host);
        QVERIFY(host.blnLoggedIn());
        QVERIFY(host.Timer1().isActive());
        QCOMPARE(browser->calls.count(QStringLiteral("Refresh")), 1);
        QCOMPARE(m_messages, QStringList{QStringLiteral("新着記事はありません。")});
    }

    // 終了 while a flow waits: the hidden browser is quit at once, and every waiting flow ends
    // where it waits and unwinds, so none of them touches anything afterwards. A pause that was
    // to end after the exit has gone with its flow: nothing is left to wake up.
    void exitWhileAFlowWaits_data() {
        QTest::addColumn<bool>("inLogin");
        QTest::addColumn<bool>("wakeUp");  // the pause comes due after the exit
        QTest::newRow("during a check") << false << false;
        QTest::newRow("during the login at load") << true << false;
        QTest::newRow("a wake-up after the exit, in a check") << false << true;
        QTest::newRow("a wake-up after the exit, in the login") << true << true;
    }
    void exitWhileAFlowWaits() {
        QFETCH(bool, inLogin);
        QFETCH(bool, wakeUp);
        setSnapshot(kLoggedIn);
        auto host = std::make_unique<frmMain>(kService, m_browsers);
        if (inLogin) {
            m_browsers.prepare = [](FakeBrowser& b, int) {
                b.pages = {kLoginPage};
                b.loadWaits = 1;
                b.holdPauses = true;
            };
            QVERIFY(host->Load());
        } else {
            loadHolding(*host, {kLoggedIn, kGrown});
            host->Timer1_Timer();
        }
        QCOMPARE(hidden(*host)->heldPauses(), 1);
        const std::function<bool()> releasePause = hidden(*host)->pauseReleaser();
        QSignalSpy unloaded(host.get(), &frmMain::unloaded);
        host->mnuEnd_Click();
        QCOMPARE(unloaded.size(), 1);
        QCOMPARE(host->flowsWaiting(), 0);
        QVERIFY(host->hiddenBrowser().browserForTesting() == nullptr);
        QVERIFY(!host->tray().isAdded());
        QVERIFY(m_browsers.made[0]->calls.contains(QStringLiteral("Quit")));
        const QStringList callsAtExit = m_browsers.made[0]->calls;
        if (wakeUp) {
            QVERIFY(!releasePause());
            settle();
        }
        host.reset();
        settle();
        QCOMPARE(m_browsers.made[0]->calls, callsAtExit);
        QCOMPARE(m_browsers.made.size(), 1);
        QVERIFY(m_messages.isEmpty());
        QCOMPARE(snapshot(), (kLoggedIn + QStringLiteral("\r\n")).toUtf8());
    }

    // 終了 while the credentials dialog shows its box for an empty address: the dialog ends with
    // its flow and takes the box with it. The box runs no loop of its own under the dialog's
    // handler, so nothing of the dialog is left running when it goes.
    void exitDuringTheCredentialsDialogsBox() {
        auto host = std::make_unique<frmMain>(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {kLoggedIn}; };
        QVERIFY(host->Load());
        MessageBoxes::setObserverForTesting({});  // the real box
        QPointer<QMessageBox> box;
        bool shown = false;
        const DialogDriver::WhenOpens<frmLogin> login([&](frmLogin& dialog) {
            dialog.setMailAddress(QString());
            DialogDriver::press(&dialog, Qt::Key_Return);  // returns: the box waits on its own
            box = dialog.findChild<QMessageBox*>();
            shown = box && box->isVisible() &&
                    box->text() == QStringLiteral("メールアドレスが入力されていません。");
            host->mnuEnd_Click();
        });
        const DialogDriver::WhenOpens<frmSettings> menu(
            [](frmSettings& dialog) { DialogDriver::press(&dialog, Qt::Key_Return); });
        host->mnuSetting_Click();
        QVERIFY(serveUntil([&] { return login.ran(); }, 30000));
        QVERIFY(shown);
        QVERIFY(host->isUnloaded());
        QCOMPARE(host->flowsWaiting(), 0);
        settle();
        QVERIFY(!box);
        host.reset();
        settle();
    }

    // 設定 chosen again while the settings menu is open raises it; no second menu.
    void settingsChosenTwiceOpensOneMenu() {
        frmMain host(kService, m_browsers);
        m_browsers.prepare = [](FakeBrowser& b, int) { b.pages = {kLoggedIn}; };
        QVERIFY(host.Load());
        int menusOpen = 0;
        const DialogDriver::WhenOpens<frmSettings> menu([&](frmSettings& dialog) {
            host.mnuSetting_Click();
            host.mnuSetting_Click();
            menusOpen = int(visibleWindows<frmSettings>().size());
            DialogDriver::press(&dialog, Qt::Key_Escape);
        });
        host.mnuSetting_Click();
        QCOMPARE(menusOpen, 1);
        QVERIFY(visibleWindows<frmSettings>().isEmpty());
    }
};

QTEST_MAIN(TestInterleavings)
#include "tst_interleavings.moc"

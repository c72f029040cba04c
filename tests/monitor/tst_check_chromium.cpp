// The check cycle with a real hidden Chromium against the sample service, on pages as members'
// sites serve them: dialogs, a part that never loads, a script that never returns, a page that
// sends the browser elsewhere; a browser killed in the middle of a login; and the answer of
// "すぐに確認" when a check could not read the page.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include "chromium/ChromiumBrowser.h"
#include "monitor/monitor.h"
#include "settings/settings.h"
#include "site/site.h"
#include "support/Await.h"
#include "support/CredentialsInMemory.h"
#include "support/SampleService.h"

namespace {

const QString kNoNews = QStringLiteral("新着記事はありません。");
const QString kNotChecked = QStringLiteral("新着記事を確認できませんでした。\n");

// Real browsers with shorter bounds than the program's, so a lingering load or a busy page costs
// the test seconds, not tens of them. What is bounded is the same.
class QuickerBrowsers : public BrowserFactory {
  public:
    std::unique_ptr<Browser> create() override {
        std::unique_ptr<Browser> browser = m_chromium.create();
        auto& chromium = dynamic_cast<ChromiumBrowser&>(*browser);
        chromium.setRestOfLoadForTesting(1000);
        chromium.setPageScriptTimeoutForTesting(3000);
        ++m_created;
        return browser;
    }
    int created() const { return m_created; }

  private:
    ChromiumBrowserFactory m_chromium;
    int m_created = 0;
};

}  // namespace

class TestCheckChromium : public QObject, public CheckHost {
    Q_OBJECT

    std::unique_ptr<SampleService> m_service;
    QuickerBrowsers m_browsers;
    std::unique_ptr<HiddenBrowser> m_hidden;
    std::unique_ptr<UpdateCheck> m_check;
    MonitorState m_state;
    textfileManager m_files;
    QTemporaryDir m_dir;
    QStringList m_boxes;
    int m_notices = 0;
    int m_topViewsAtNotice = -1;  // the top page's views the service had counted by the notice
    int m_credentialDialogs = 0;
    int m_closings = 0;

    int stat(const char* name) { return m_service->stats().value(QLatin1String(name)).toInt(); }
    QString snapshotPath() const override { return m_dir.filePath(QStringLiteral("snapshot.txt")); }
    Task<void> showNotice() override {
        ++m_notices;
        m_topViewsAtNotice = stat("topViews");
        co_return;
    }
    void closeProgram() override { ++m_closings; }
    Task<void> showMessage(QString text, Icon) override {
        m_boxes.append(text);
        co_return;
    }
    QByteArray snapshot() const {
        QFile file(snapshotPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // "すぐに確認" asked, not yet run: its credentials dialog is cancelled, its boxes kept.
    Task<void> askCheckNow() {
        m_boxes.clear();
        return m_check->CheckNow([this]() -> Task<bool> {
            ++m_credentialDialogs;
            co_return false;
        });
    }
    // "すぐに確認", to its end; the boxes it showed.
    QStringList checkNow() {
        finish(askCheckNow());
        return m_boxes;
    }
    // A check of the minute timer.
    bool minuteCheck() { return finish(m_check->CheckUpdate(true)); }

    qint64 browserProcess() const {
        auto* chromium = dynamic_cast<ChromiumBrowser*>(m_hidden->browserForTesting());
        return chromium ? chromium->processId() : 0;
    }

  private slots:
    void initTestCase() {
        m_service = std::make_unique<SampleService>();
        QVERIFY(m_service->isRunning());
        basMain::CurrentSettings.setMailAddress(QStringLiteral("demo@example.com"));
        basMain::CurrentSettings.setPassword(QStringLiteral("demo"));
        QVERIFY(m_dir.isValid());
    }

    // Every case starts at the normal top page with a browser logged in and the snapshot of the
    // page; each case leaves the snapshot as the page is, so the next needs no check of its own.
    void init() {
        QVERIFY(m_service->setTopPage(QStringLiteral("normal")));
        QVERIFY(m_service->setStatus(0));
        QVERIFY(m_service->setDelay(0));
        if (!m_check) {
            m_hidden = std::make_unique<HiddenBrowser>(m_browsers, m_service->address(),
                                                       CredentialsInMemory);
            m_check = std::make_unique<UpdateCheck>(*this, *m_hidden, m_service->address(), m_files,
                                                    &m_state);
            finish(m_hidden->replace());
            QVERIFY(finish(m_hidden->login()));
            m_hidden->setLoggedIn(true);
            QCOMPARE(checkNow(), QStringList{kNoNews});  // the first check writes the snapshot
        }
        QVERIFY(m_hidden->blnLoggedIn());
        m_notices = 0;
        m_topViewsAtNotice = -1;
        m_credentialDialogs = 0;
        m_closings = 0;
    }
    void cleanup() { QCOMPARE(m_closings, 0); }
    void cleanupTestCase() {
        m_check.reset();
        m_hidden.reset();
    }

    // A page that shows a dialog or holds part of its load forever is read as any page: the
    // check answers, a new article on it is announced, and the browser is the same one.
    void pageThatDialogsOrLingers_data() {
        QTest::addColumn<QString>("variant");
        for (const char* variant : {"alert", "confirm", "late-alert", "beforeunload",
                                    "stalled-image", "stalled-frame", "stalled-script"})
            QTest::newRow(variant) << QString::fromLatin1(variant);
    }
    void pageThatDialogsOrLingers() {
        QFETCH(QString, variant);
        const qint64 browser = browserProcess();
        const int created = m_browsers.created();
        QVERIFY(m_service->setTopPage(variant));
        QCOMPARE(checkNow(), QStringList{kNoNews});
        QVERIFY(m_service->addArticle(QStringLiteral("ダイアログの向こうの記事")));
        QVERIFY(minuteCheck());
        QCOMPARE(m_notices, 1);
        QVERIFY(QString::fromUtf8(snapshot()).contains(QStringLiteral("ダイアログの向こうの記事")));
        QCOMPARE(m_state.condition(), MonitorState::Condition::Working);
        QCOMPARE(browserProcess(), browser);
        QCOMPARE(m_browsers.created(), created);
        QCOMPARE(m_credentialDialogs, 0);
    }

    // A page whose own script never returns cannot be read: the check says so, writes nothing,
    // keeps its browser, and the next check of a sound page works with it.
    void pageWhoseScriptNeverReturns() {
        const QByteArray before = snapshot();
        const qint64 browser = browserProcess();
        QVERIFY(m_service->setTopPage(QStringLiteral("busy-script")));
        QVERIFY(m_service->addArticle(QStringLiteral("読めない記事")));
        QCOMPARE(checkNow(), QStringList{kNotChecked + MonitorState::describe(
                                                           MonitorState::Condition::NotReadable)});
        QCOMPARE(m_state.condition(), MonitorState::Condition::NotReadable);
        QCOMPARE(m_notices, 0);
        QCOMPARE(snapshot(), before);
        QCOMPARE(browserProcess(), browser);
        QCOMPARE(m_credentialDialogs, 0);
        QVERIFY(m_service->setTopPage(QStringLiteral("normal")));
        QVERIFY(minuteCheck());
        QCOMPARE(m_notices, 1);
        QCOMPARE(browserProcess(), browser);
    }

    // A members' page that sends the browser on to another page of the site, once: that page is
    // never compared or written, and the members' page is watched again at the next check.
    void pageThatSendsTheBrowserElsewhere_data() {
        QTest::addColumn<QString>("variant");
        QTest::newRow("meta refresh") << QStringLiteral("meta-refresh");
        QTest::newRow("script") << QStringLiteral("script-redirect");
    }
    void pageThatSendsTheBrowserElsewhere() {
        QFETCH(QString, variant);
        const QByteArray before = snapshot();
        const int noticeViews = stat("noticeViews");
        QVERIFY(m_service->setTopPage(variant));
        QVERIFY(!minuteCheck());
        QCOMPARE(stat("noticeViews"), noticeViews + 1);  // the page did send the browser on
        QCOMPARE(m_notices, 0);
        QCOMPARE(snapshot(), before);
        QVERIFY(m_service->addArticle(QStringLiteral("お知らせの後の記事")));
        QVERIFY(minuteCheck());
        QCOMPARE(m_notices, 1);
        const QString stored = QString::fromUtf8(snapshot());
        QVERIFY(stored.contains(QStringLiteral("お知らせの後の記事")));
        QVERIFY(!stored.contains(QStringLiteral("メンテナンスのお知らせ")));
        QCOMPARE(checkNow(), QStringList{kNoNews});
    }

    // A members' page whose article list comes by script after the load, 1 s after it at one
    // view and 5 s at the next: only a text that has settled is compared, so five checks give no
    // notice, an article that comes with a late list is announced, and the snapshot always holds
    // the list.
    void pageWhoseListComesLate() {
        QVERIFY(m_service->setTopPage(QStringLiteral("late-list")));
        int falseNotices = 0;
        int listLost = 0;
        for (int check = 0; check < 5; ++check) {
            falseNotices += minuteCheck() ? 1 : 0;
            listLost +=
                QString::fromUtf8(snapshot()).contains(QStringLiteral("お知らせ 第1号")) ? 0 : 1;
        }
        qInfo(
            "five checks of an unchanged page whose list comes late: %d notices, %d snapshots "
            "without the list",
            falseNotices, listLost);
        QCOMPARE(falseNotices, 0);
        QCOMPARE(listLost, 0);
        // The sixth view's list comes 5 s after the load.
        QVERIFY(m_service->addArticle(QStringLiteral("遅れて届く記事")));
        QVERIFY(minuteCheck());
        QCOMPARE(m_notices, 1);
        QVERIFY(QString::fromUtf8(snapshot()).contains(QStringLiteral("遅れて届く記事")));
        QVERIFY(!minuteCheck());
        QCOMPARE(m_notices, 1);
        QCOMPARE(m_state.condition(), MonitorState::Condition::Working);
    }

    // A members' page that opens a window at every load leaves no window behind in the hidden
    // browser: only its own page stays open, check after check.
    void windowsThePageOpensAreClosed() {
        auto* chromium = dynamic_cast<ChromiumBrowser*>(m_hidden->browserForTesting());
        QVERIFY(chromium);
        QVERIFY(m_service->setTopPage(QStringLiteral("popup")));
        int notices = 0;
        for (int check = 0; check < 5; ++check)
            notices += minuteCheck() ? 1 : 0;
        const int pages = finish(chromium->openPagesForTesting());
        qInfo(
            "pages open in the hidden browser after five checks of a page that opens a "
            "window: %d",
            pages);
        QCOMPARE(pages, 1);
        QCOMPARE(notices, 0);
        QCOMPARE(m_state.condition(), MonitorState::Condition::Working);
    }

    // The browser killed while the service holds the answer to the login's submission: it is
    // a lost browser, not refused credentials. The next "すぐに確認" starts a new one and logs it
    // in without asking for credentials.
    void browserKilledDuringTheLoginsSubmit() {
        m_hidden->setLoggedIn(false);
        QVERIFY(m_service->expireSessions());
        QVERIFY(m_service->resetStats());
        // Both the login page and the submission are held; the browser is killed while the
        // second is.
        QVERIFY(m_service->setDelay(3000, QStringLiteral("/login")));
        const qint64 browser = browserProcess();
        const int created = m_browsers.created();
        Task<bool> login = m_hidden->login();
        login.start();
        QVERIFY(serveUntil([this] {
            const QJsonObject stats = m_service->stats();
            return stats.value(QStringLiteral("loginPageViews")).toInt() == 1 &&
                   stats.value(QStringLiteral("heldRequests")).toInt() == 1;
        }));
        QCOMPARE(::kill(pid_t(browser), SIGKILL), 0);
        QVERIFY(serveUntil([&] { return login.done(); }));
        QVERIFY(!login.take());
        QVERIFY(m_service->setDelay(0));
        QCOMPARE(int(m_hidden->lastLogin()), int(basMain::LoginResult::BrowserLost));
        QVERIFY(!m_hidden->needsCredentials());
        QCOMPARE(checkNow(), QStringList{kNoNews});
        QCOMPARE(m_credentialDialogs, 0);
        QCOMPARE(m_browsers.created(), created + 1);
        QVERIFY(m_hidden->blnLoggedIn());
        QCOMPARE(stat("failedLogins"), 0);
    }

    // "すぐに確認" after a check that could not read the page says why, never "no news".
    void checkNowSaysWhy_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("error status")
            << "503"
            << MonitorState::describe(MonitorState::Condition::ErrorAnswer) +
                   QStringLiteral("（HTTP 503）");
        QTest::newRow("redirect loop")
            << "loop" << MonitorState::describe(MonitorState::Condition::Unreachable);
    }
    void checkNowSaysWhy() {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        const QByteArray before = snapshot();
        if (fault == "503")
            QVERIFY(m_service->setStatus(503));
        else
            QVERIFY(m_service->setRedirect(QStringLiteral("top"), m_service->baseUrl() + "/"));
        const QStringList boxes = checkNow();
        QVERIFY(m_service->setStatus(0));
        QVERIFY(m_service->setRedirect(QStringLiteral("top"), QString()));
        QCOMPARE(boxes, QStringList{kNotChecked + reason});
        QCOMPARE(snapshot(), before);
        QCOMPARE(m_credentialDialogs, 0);
    }

    // "すぐに確認" asked as the minute's check starts, before its load of a slow page, answers with
    // that check: its notice, or its box when it found nothing new. It checks nothing of its own.
    void checkNowDuringAHeldMinuteCheck_data() {
        QTest::addColumn<bool>("newArticle");
        QTest::newRow("nothing new") << false;
        QTest::newRow("a new article") << true;
    }
    void checkNowDuringAHeldMinuteCheck() {
        QFETCH(bool, newArticle);
        if (newArticle)
            QVERIFY(m_service->addArticle(QStringLiteral("遅いページの記事")));
        QVERIFY(m_service->setDelay(4000, QStringLiteral("/")));
        const int views = stat("topViews");
        Task<bool> minute = m_check->CheckUpdate(true);
        minute.start();
        QVERIFY(m_check->isRunning());
        Task<void> now = askCheckNow();
        now.start();
        QVERIFY(serveUntil([&] { return minute.done() && now.done(); }, 60000));
        QCOMPARE(minute.take(), newArticle);
        now.take();
        QVERIFY(m_service->setDelay(0));
        QCOMPARE(m_notices, newArticle ? 1 : 0);
        QCOMPARE(m_boxes, newArticle ? QStringList() : QStringList{kNoNews});
        // The minute's load, and with a notice its own once the notice has closed; none for
        // "すぐに確認".
        QCOMPARE(stat("topViews"), views + (newArticle ? 2 : 1));
    }

    // "すぐに確認" asked once the minute's check has loaded the page, with an article added since:
    // that check finds nothing new, so the page is loaded once more and the article announced
    // now, not a minute later.
    void checkNowAfterTheMinuteChecksLoad() {
        const int views = stat("topViews");
        Task<bool> minute = m_check->CheckUpdate(true);
        minute.start();
        // The service has made the page the minute's check reads; the check waits 3 s before it
        // reads it.
        QVERIFY(serveUntil([&] { return stat("topViews") == views + 1; }, 30000));
        QVERIFY(m_service->addArticle(QStringLiteral("読み込みの後の記事")));
        QVERIFY(m_check->isRunning());
        Task<void> now = askCheckNow();
        now.start();
        QVERIFY(serveUntil([&] { return minute.done() && now.done(); }, 60000));
        QVERIFY(!minute.take());
        now.take();
        QCOMPARE(m_notices, 1);
        QCOMPARE(m_boxes, QStringList());
        // The minute's load and exactly one more; then the notice's own once it has closed.
        QCOMPARE(m_topViewsAtNotice, views + 2);
        QCOMPARE(stat("topViews"), views + 3);
        QVERIFY(QString::fromUtf8(snapshot()).contains(QStringLiteral("読み込みの後の記事")));
        QCOMPARE(m_credentialDialogs, 0);
    }
};

QTEST_GUILESS_MAIN(TestCheckChromium)
#include "tst_check_chromium.moc"

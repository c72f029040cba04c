#include "monitor/monitor.h"
#include "settings/settings.h"
#include "support/Await.h"
#include "support/CredentialsInMemory.h"
#include "support/FakeBrowser.h"
#include "support/FileSizeLimit.h"
#include "support/KeptBrowser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

const QByteArray kMissing = "<missing>";
const ServiceAddress kService{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("demo")};
const QString kLoginFailed = QStringLiteral("ログインできません。設定を見直してください。");
const QString kRangeWarning = QStringLiteral("読み取り位置の指定を見直してください。");
const QString kNoNews = QStringLiteral("新着記事はありません。");
const QString kNotLoggedIn = QStringLiteral("ログインしていません");
const QString kNoBrowser = QStringLiteral("ブラウザを起動できません。");
const QString kNotChecked = QStringLiteral("新着記事を確認できませんでした。\n");

// A members' page of the service with the given body.
QString page(const QString& body) {
    return QStringLiteral("ログアウト\r\n") + body;
}
// The snapshot file after that page was written.
QByteArray stored(const QString& body) {
    return (page(body) + QStringLiteral("\r\n")).toUtf8();
}

struct Box {
    QString text;
    MessageHost::Icon icon;
};

// The host window around one UpdateCheck: the owner of a fake hidden browser, a real snapshot
// file in a temporary folder, and a record of every notice, login, replacement and closing.
class Host : public BrowserFactory, public CheckHost {
  public:
    Host()
        : hidden(
              *this, [this](Browser& target, int&) { return login(target); },
              [](Browser&) -> Task<void> { co_return; }, CredentialsInMemory),
          check(*this, hidden, kService, files, &state) {
        // The browser the load started and logged in.
        finish(hidden.replace());
        hidden.setLoggedIn(true);
        made.front()->pages.clear();
        made.front()->calls.clear();
        starting = false;
    }

    // The fake behind the current hidden browser; null when there is none.
    FakeBrowser* browser() const {
        auto* kept = dynamic_cast<KeptBrowser*>(hidden.browserForTesting());
        return kept ? kept->fake() : nullptr;
    }
    bool loggedIn() const { return hidden.blnLoggedIn(); }

    QString snapshotPath() const override { return dir.filePath(snapshotName); }
    void setSnapshot(const QByteArray& bytes) {
        if (bytes == kMissing) {
            return;
        }
        QFile file(snapshotPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray snapshot() const {
        QFile file(snapshotPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return kMissing;
        }
        return file.readAll();
    }
    QStringList boxTexts() const {
        QStringList texts;
        for (const Box& box : boxes) {
            texts.append(box.text);
        }
        return texts;
    }
    bool checkUpdate(bool notify) { return finish(check.CheckUpdate(notify)); }

    std::unique_ptr<Browser> create() override {
        if (!starting) {
            ++replacements;
            if (replacementsFailing > 0) {
                --replacementsFailing;
                throw BrowserError(kBrowserNotFound, QStringLiteral("no browser program"));
            }
        }
        made.push_back(std::make_shared<FakeBrowser>());
        made.back()->pages = newBrowserPages;
        made.back()->holdPauses = loginWaits;
        made.back()->location = kService.baseUrl + QStringLiteral("/");
        return std::make_unique<KeptBrowser>(made.back());
    }

    QTemporaryDir dir;
    QString snapshotName = QStringLiteral("tavlo_top.txt");
    std::vector<std::shared_ptr<FakeBrowser>> made;
    textfileManager files;

    // Scripts
    QStringList newBrowserPages{page(QStringLiteral("new browser"))};
    int replacementsFailing = 0;
    std::deque<bool> loginResults;  // then true
    // What a login that does not work is.
    basMain::LoginResult failedLogin = basMain::LoginResult::Failed;
    std::function<void()> duringNotice;
    std::function<void()> noticeThrows;
    // A login waits on its browser (a pause), and the browsers started from now on hold their
    // pauses, so a test can act while a check logs a new browser in.
    bool loginWaits = false;

    // Records
    int replacements = 0;
    std::vector<FakeBrowser*> loginsOn;
    int notices = 0;
    std::vector<NewArticles> announced;  // what each notice was given to name
    int loadsAtNotice = -1;              // the browser's loads when the notice showed
    int closes = 0;
    std::vector<Box> boxes;

    // The check's clock, when a test sets it; the current time otherwise.
    std::optional<QDateTime> clockNow;
    MonitorState state{[this] { return clockNow ? *clockNow : QDateTime::currentDateTime(); }};
    HiddenBrowser hidden;
    UpdateCheck check;

  private:
    Task<basMain::LoginResult> login(Browser& target) {
        loginsOn.push_back(dynamic_cast<KeptBrowser&>(target).fake());
        if (loginWaits)
            co_await target.pause(1000);
        if (loginResults.empty()) {
            co_return basMain::LoginResult::LoggedIn;
        }
        const bool result = loginResults.front();
        loginResults.pop_front();
        co_return result ? basMain::LoginResult::LoggedIn : failedLogin;
    }
    Task<void> announce(const NewArticles& articles) override {
        announced.push_back(articles);
        return showNotice();
    }
    Task<void> showNotice() override {
        ++notices;
        loadsAtNotice = browser() ? browser()->loads : -1;
        if (noticeThrows) {
            std::exchange(noticeThrows, nullptr)();  // once
        }
        if (duringNotice) {
            duringNotice();
        }
        co_return;
    }
    void closeProgram() override { ++closes; }
    Task<void> showMessage(QString text, Icon icon) override {
        boxes.push_back({text, icon});
        co_return;
    }
    bool starting = true;
};

}  // namespace

class tst_UpdateCheck : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() {
        basMain::CurrentSettings.setMailAddress(QString());
        basMain::CurrentSettings.setStartRange(QString());
        basMain::CurrentSettings.setEndRange(QString());
    }

    void outcome_data();
    void outcome();
    void namesTheNewLinesOnlyWhenItAnnounces();
    void waitsThenSettles();
    void textIsComparedOnceSettled_data();
    void textIsComparedOnceSettled();
    void noticeRunsItsOwnCheck();
    void checksWhileOneWaitsAreDropped();
    void unusableSnapshot_data();
    void unusableSnapshot();
    void snapshotReplacedWhole();
    void fullDiskAnnouncesOnce();
    void failedLoadLeavesSnapshot();
    void lapsedLogin_data();
    void lapsedLogin();
    void lapsedLoginFailureSaidOnce();
    void pageOfAnotherHost();
    void refusedCredentialsAreNotSentAgain_data();
    void refusedCredentialsAreNotSentAgain();
    void conditionAfterACheck_data();
    void conditionAfterACheck();
    void failedLoginSaysWhatWentWrongOnce_data();
    void failedLoginSaysWhatWentWrongOnce();
    void logHoldsNoSecretOrPageText();
    void browserGone_data();
    void browserGone();
    void browserGoneInNoticesOwnCheck();
    void browserFailureDoesNotEndTheProgram_data();
    void browserFailureDoesNotEndTheProgram();
    void programFaultEndsTheProgramWithABox();
    void serviceThatAsksForTime_data();
    void serviceThatAsksForTime();
    void failingRecoveryReportedOnceThenRetried();
    void checkNow_data();
    void checkNow();
    void checkNowSaysWhyItCouldNotCheck_data();
    void checkNowSaysWhyItCouldNotCheck();
    void checkNowDuringACheck_data();
    void checkNowDuringACheck();
    void checkNowsSecondLoadIsACheckLikeAnother();
    void noTurnAfterTheShutDown();
    void soundBrowserIsKept_data();
    void soundBrowserIsKept();
    void watchesTheMembersPage();
    void browserLostDuringALogin();
};

void tst_UpdateCheck::outcome_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("pageText");
    QTest::addColumn<bool>("notify");
    QTest::addColumn<QString>("startRange");
    QTest::addColumn<QString>("endRange");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("warned");

    const QString none;
    QTest::newRow("notification off, no snapshot")
        << kMissing << page("a") << false << none << none << false << stored("a") << false;
    QTest::newRow("notification off, page changed and grown")
        << stored("a") << page("abcdef") << false << none << none << false << stored("a") << false;
    QTest::newRow("no snapshot") << kMissing << page("a") << true << none << none << false
                                 << stored("a") << false;
    QTest::newRow("equal") << stored("abc") << page("abc") << true << none << none << false
                           << stored("abc") << false;
    QTest::newRow("layout only") << stored(u"新着 記事\r\nあり"_qs)
                                 << page(u"新着記事\u3000あり "_qs) << true << none << none << false
                                 << stored(u"新着 記事\r\nあり"_qs) << false;
    QTest::newRow("shorter") << stored("abcdef") << page("abc") << true << none << none << false
                             << stored("abc") << false;
    QTest::newRow("same length") << stored("abc") << page("abd") << true << none << none << false
                                 << stored("abd") << false;
    QTest::newRow("grown by two") << stored("abc") << page("abcde") << true << none << none << false
                                  << stored("abcde") << false;
    QTest::newRow("grown by three") << stored("abc") << page("abcdef") << true << none << none
                                    << true << stored("abcdef") << false;
    QTest::newRow("range: grown inside") << stored("x[a]y") << page("x[abcd]y") << true << "["
                                         << "]" << true << stored("x[abcd]y") << false;
    QTest::newRow("range: grown outside only")
        << stored("x[a]y") << page("zzzx[a]yzzz") << true << "["
        << "]" << false << stored("x[a]y") << false;
    QTest::newRow("range: changed inside, whole page shorter")
        << stored("x[abc]yyyy") << page("x[abd]y") << true << "["
        << "]" << false << stored("x[abd]y") << false;
    QTest::newRow("range: marker missing in page")
        << stored("x[a]y") << page("x[abcd y") << true << "["
        << "]" << false << stored("x[a]y") << true;
    QTest::newRow("range: marker missing in snapshot")
        << stored("x a]y") << page("x[abcd]y") << true << "["
        << "]" << false << stored("x a]y") << true;
    QTest::newRow("range: end marker first in page")
        << stored("x[a]y") << page("]x[abcd]y") << true << "["
        << "]" << false << stored("x[a]y") << true;
    QTest::newRow("range: no snapshot, marker missing") << kMissing << page("x[a") << true << "["
                                                        << "]" << false << stored("x[a") << true;
}

// The notice is given the new lines and the addresses the page links them to; a check that does
// not announce works none of it out and never asks the page for its links.
void tst_UpdateCheck::namesTheNewLinesOnlyWhenItAnnounces() {
    Host host;
    const QString before = QStringLiteral("記事 1");
    const QString grown = QStringLiteral("記事 2 新しいお知らせ\r\n記事 1");
    host.setSnapshot(stored(before));
    const QString article = kService.baseUrl + QStringLiteral("/articles/2");
    host.browser()->links = {{QStringLiteral("新しいお知らせ"), article},
                             {QStringLiteral("記事"), QStringLiteral("http://elsewhere.example/")}};
    host.browser()->pages = {page(grown), page(grown)};
    QVERIFY(host.checkUpdate(true));
    QCOMPARE(int(host.announced.size()), 1);
    const NewArticles& named = host.announced.front();
    QCOMPARE(named.count(), 1);
    QCOMPARE(named.lines().size(), 1);
    QCOMPARE(named.lines()[0].text, QStringLiteral("記事 2 新しいお知らせ"));
    QCOMPARE(named.lines()[0].address, article);
    QCOMPARE(host.browser()->linkReads, QList<QStringList>{{named.lines()[0].text}});

    // Unchanged, changed without growing, and the notice's own check: nothing is named.
    host.browser()->linkReads.clear();
    host.browser()->pages = {page(grown), page(QStringLiteral("記事 2"))};
    QVERIFY(!host.checkUpdate(true));
    QVERIFY(!host.checkUpdate(true));
    QVERIFY(!host.checkUpdate(false));
    QCOMPARE(host.notices, 1);
    QVERIFY(host.browser()->linkReads.isEmpty());

    // A page whose links cannot be read still has its lines named, as plain text.
    host.browser()->linksFail = true;
    const QString next = QStringLiteral("記事 3 次のお知らせ\r\n記事 2");
    host.browser()->pages = {page(next), page(next)};
    QVERIFY(host.checkUpdate(true));
    QCOMPARE(int(host.announced.size()), 2);
    QCOMPARE(host.announced[1].lines().size(), 1);
    QCOMPARE(host.announced[1].lines()[0].text, QStringLiteral("記事 3 次のお知らせ"));
    QVERIFY(host.announced[1].lines()[0].address.isEmpty());
}

void tst_UpdateCheck::outcome() {
    QFETCH(QByteArray, before);
    QFETCH(QString, pageText);
    QFETCH(bool, notify);
    QFETCH(QString, startRange);
    QFETCH(QString, endRange);
    QFETCH(bool, notice);
    QFETCH(QByteArray, after);
    QFETCH(bool, warned);
    basMain::CurrentSettings.setStartRange(startRange);
    basMain::CurrentSettings.setEndRange(endRange);

    Host host;
    host.setSnapshot(before);
    host.browser()->pages = {pageText, pageText};
    // What is on disk while the notice is open: the snapshot is replaced only after the notice
    // and its own check.
    QByteArray duringNotice;
    host.duringNotice = [&] { duringNotice = host.snapshot(); };

    QCOMPARE(host.checkUpdate(notify), notice);
    QCOMPARE(host.notices, notice ? 1 : 0);
    QCOMPARE(host.snapshot(), after);
    QCOMPARE(host.boxTexts(), warned ? QStringList{kRangeWarning} : QStringList());
    if (notice) {
        QCOMPARE(duringNotice, before);
        // The notice's own check reloaded the page once the notice had closed.
        QCOMPARE(host.loadsAtNotice, 1);
        QCOMPARE(host.browser()->loads, 2);
    }
    QCOMPARE(host.closes, 0);
    QCOMPARE(host.replacements, 0);
    QVERIFY(host.loginsOn.empty());
    QVERIFY(!host.check.isRunning());
}

// A page as the snapshot has it is read once, 3 s after its load.
void tst_UpdateCheck::waitsThenSettles() {
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("a")};
    host.browser()->loadWaits = 2;
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.browser()->calls,
             QStringList({"Refresh", "pause 3000", "LocationURL", "InnerText"}));
}

// A text that differs from the snapshot (or has none to be held against) is compared only once it
// has held still for three reads a second apart, or has come to what the snapshot holds; one that
// keeps changing is compared as last read, after ten more reads, and the log says so once. One
// that keeps changing without growing is compared as last read once the reads left could no
// longer find it still for three of them.
void tst_UpdateCheck::textIsComparedOnceSettled_data() {
    QTest::addColumn<QString>("snapshot");  // null: none
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<int>("readsTaken");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("unsettled");  // the log says it never held still
    QStringList changing;
    for (QString text = "b"; text.size() < 12; text += QChar(char16_t(u'b' + text.size())))
        changing << text;
    QTest::newRow("as the snapshot") << "ab" << QStringList{"ab"} << 1 << false << "ab" << false;
    QTest::newRow("a new article") << "a" << QStringList{"a-new"} << 4 << true << "a-new" << false;
    QTest::newRow("the list comes late")
        << "ab" << QStringList{"a", "a", "ab"} << 3 << false << "ab" << false;
    QTest::newRow("a new article with a late list")
        << "ab" << QStringList{"a", "a", "ab-new"} << 6 << true << "ab-new" << false;
    QTest::newRow("a list that shrinks as it comes")
        << "abc" << QStringList{"a", "ab", "ab", "ab", "ab"} << 5 << false << "ab" << false;
    QTest::newRow("no snapshot yet")
        << QString() << QStringList{"a", "ab"} << 5 << false << "ab" << false;
    QTest::newRow("never settles") << "a" << changing << 11 << true << changing.last() << true;
    QStringList ticking;
    for (int second = 0; second < 11; ++second)
        ticking << QStringLiteral("list 12:00:%1").arg(second, 2, 10, QLatin1Char('0'));
    QTest::newRow("changes without growing")
        << "list 11:59:59" << ticking << 9 << false << ticking.at(8) << true;
    QStringList settlingLate = ticking.mid(0, 7);
    settlingLate << QStringList(4, QStringLiteral("list 12:00:07"));
    QTest::newRow("holds still at the last moment")
        << "list 11:59:59" << settlingLate << 11 << false << settlingLate.last() << false;
}
void tst_UpdateCheck::textIsComparedOnceSettled() {
    QFETCH(QString, snapshot);
    QFETCH(QStringList, reads);
    QFETCH(int, readsTaken);
    QFETCH(bool, notice);
    QFETCH(QString, after);
    QFETCH(bool, unsettled);
    QTemporaryDir state;
    EventLog::setFolderForTesting(state.path());
    EventLog::setStderrForTesting(false);
    Host host;
    if (!snapshot.isNull())
        host.setSnapshot(stored(snapshot));
    host.browser()->pages = {page(reads.first())};
    QStringList later;
    for (const QString& text : reads.mid(1))
        later << page(text);
    host.browser()->laterTexts = later;
    QCOMPARE(host.checkUpdate(true), notice);
    // The check's own calls, without those of the notice's check.
    const QStringList calls =
        host.browser()->calls.mid(0, host.browser()->calls.indexOf("Refresh", 1));
    QCOMPARE(calls.count("InnerText"), readsTaken);
    QCOMPARE(calls.count("pause 1000"), readsTaken - 1);
    QCOMPARE(host.snapshot(), stored(after));
    // Said once, not at every check that finds it so.
    host.browser()->calls.clear();
    host.checkUpdate(true);
    EventLog::setFolderForTesting(QString());
    EventLog::setStderrForTesting(true);
    QFile log(state.filePath(QStringLiteral("tavlo-monitor.log")));
    const QString text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : "";
    QCOMPARE(text.count(QStringLiteral("still changing")), unsettled ? 1 : 0);
}

void tst_UpdateCheck::noticeRunsItsOwnCheck() {
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("abcdef"), page("abcdefghij")};
    QVERIFY(host.checkUpdate(true));
    QCOMPARE(host.browser()->loads, 2);
    QCOMPARE(host.loadsAtNotice, 1);  // the notice's reload came once the notice had closed
    // The text read before the notice, not the one the notice's reload saw.
    QCOMPARE(host.snapshot(), stored("abcdef"));
}

void tst_UpdateCheck::checksWhileOneWaitsAreDropped() {
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("abcdef"), page("abcdefgh"), page("abcdefghij")};
    bool tickResult = true;
    host.duringNotice = [&] {
        tickResult = host.checkUpdate(true);
        finish(host.check.CheckUpdate(true));  // the minute tick
        finish(host.check.CheckNow([]() -> Task<bool> {
            qFatal("the credentials flow must not start while a check waits");
            co_return false;
        }));
    };
    QVERIFY(host.checkUpdate(true));
    QVERIFY(!tickResult);
    QCOMPARE(host.notices, 1);
    QCOMPARE(host.browser()->loads, 2);  // the check and the notice's own
    QVERIFY(host.boxes.empty());
    QCOMPARE(host.snapshot(), stored("abcdef"));
    // Once the first check is over, checks run again.
    QVERIFY(host.checkUpdate(true));
    QCOMPARE(host.notices, 2);
}

void tst_UpdateCheck::unusableSnapshot_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("withRange");
    QTest::newRow("no such folder") << "no folder" << false;
    QTest::newRow("no such folder, read range") << "no folder" << true;
    QTest::newRow("a folder in its place") << "folder" << false;
}

// A snapshot that cannot be made, read or written gives no notice, changes nothing, and is said
// once, not at every check.
void tst_UpdateCheck::unusableSnapshot() {
    QFETCH(QString, kind);
    QFETCH(bool, withRange);
    if (withRange) {
        basMain::CurrentSettings.setStartRange(QStringLiteral("["));
        basMain::CurrentSettings.setEndRange(QStringLiteral("]"));
    }
    Host host;
    if (kind == "no folder") {
        host.snapshotName = QStringLiteral("no such folder/tavlo_top.txt");
    } else {
        QVERIFY(QDir(host.dir.path()).mkdir(host.snapshotName));
    }
    host.browser()->pages = {page("[a]")};
    for (int round = 1; round <= 3; ++round) {
        QVERIFY(!host.checkUpdate(true));
    }
    QCOMPARE(host.notices, 0);
    QCOMPARE(host.boxes.size(), size_t(1));
    QVERIFY(host.boxes.front().text.contains(host.snapshotPath()));
    QCOMPARE(host.snapshot(), kMissing);
    QCOMPARE(host.closes, 0);
    QCOMPARE(QDir(host.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A snapshot that cannot be written announces the article once: the check compares with what it
// should hold, says once that it cannot be written, and writes it once it can.
void tst_UpdateCheck::fullDiskAnnouncesOnce() {
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("abcdef")};
    FileSizeLimit full(rlim_t(stored("a").size()));
    QVERIFY(full.isSet());
    QVERIFY(host.checkUpdate(true));
    for (int round = 0; round < 2; ++round)
        QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.notices, 1);
    QCOMPARE(host.snapshot(), stored("a"));  // as it was, whole
    QCOMPARE(host.boxes.size(), size_t(1));
    QVERIFY(host.boxes.front().text.contains(host.snapshotPath()));
    full.lift();
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.snapshot(), stored("abcdef"));
    host.browser()->pages = {page("abcdefghij")};
    QVERIFY(host.checkUpdate(true));
    QCOMPARE(host.notices, 2);
    QCOMPARE(host.boxes.size(), size_t(1));
}

// The snapshot is replaced whole, owner-only, with nothing left beside it; a link in its place is
// replaced, and the file it pointed to keeps its text.
void tst_UpdateCheck::snapshotReplacedWhole() {
    Host host;
    const QString elsewhere = host.dir.filePath(QStringLiteral("elsewhere.txt"));
    {
        QFile file(elsewhere);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored("a"));
    }
    QVERIFY(QFile::link(elsewhere, host.snapshotPath()));
    host.browser()->pages = {page("abcdef")};
    QVERIFY(host.checkUpdate(true));
    QFile target(elsewhere);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), stored("a"));
    const QFileInfo snapshot(host.snapshotPath());
    QVERIFY(!snapshot.isSymLink());
    QCOMPARE(host.snapshot(), stored("abcdef"));
    QCOMPARE(snapshot.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ReadUser | QFileDevice::WriteUser);
    QCOMPARE(QDir(host.dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"elsewhere.txt", "tavlo_top.txt"}));
}

void tst_UpdateCheck::failedLoadLeavesSnapshot() {
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {
        QStringLiteral("このサイトにアクセスできません ERR_CONNECTION_REFUSED")};
    host.browser()->loadFails = true;
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.notices, 0);
    QCOMPARE(host.snapshot(), stored("a"));
    QVERIFY(!host.browser()->calls.contains("InnerText"));
    QVERIFY(host.loginsOn.empty());
    QVERIFY(host.boxes.empty());
}

void tst_UpdateCheck::lapsedLogin_data() {
    QTest::addColumn<QString>("pageText");
    QTest::addColumn<bool>("notify");
    QTest::addColumn<bool>("loginWorks");
    QTest::newRow("login form, login works")
        << "ログイン メールアドレス パスワード" << true << true;
    QTest::newRow("login form, login fails")
        << "ログイン メールアドレス パスワード" << true << false;
    QTest::newRow("empty page") << "" << true << true;
    QTest::newRow("notice's own check") << "ログイン メールアドレス パスワード" << false << true;
}

// A page without the logged-in marker is no members' page: it is neither compared nor stored.
void tst_UpdateCheck::lapsedLogin() {
    QFETCH(QString, pageText);
    QFETCH(bool, notify);
    QFETCH(bool, loginWorks);
    Host host;
    host.snapshotName = notify ? host.snapshotName : QStringLiteral("absent.txt");
    if (notify) {
        host.setSnapshot(stored("a"));
    }
    host.browser()->pages = {pageText};
    host.loginResults = {loginWorks};

    QVERIFY(!host.checkUpdate(notify));
    QCOMPARE(host.loginsOn.size(), size_t(1));
    QCOMPARE(host.loginsOn.front(), host.browser());
    QCOMPARE(host.loggedIn(), loginWorks);
    QCOMPARE(host.boxTexts(), loginWorks ? QStringList() : QStringList{kLoginFailed});
    QCOMPARE(host.snapshot(), notify ? stored("a") : kMissing);
    QCOMPARE(host.notices, 0);
    QCOMPARE(host.replacements, 0);
}

void tst_UpdateCheck::lapsedLoginFailureSaidOnce() {
    Host host;
    host.setSnapshot(stored("a"));
    const QString loginForm = QStringLiteral("ログイン");
    host.browser()->pages = {loginForm, page("a"), page("a"), loginForm};
    host.loginResults = {false, false, true, false};
    QVERIFY(!host.checkUpdate(true));
    QVERIFY(!host.checkUpdate(true));  // logs in from the login page, reloading nothing
    QCOMPARE(host.boxTexts(), QStringList{kLoginFailed});
    QVERIFY(!host.loggedIn());
    QCOMPARE(int(host.browser()->calls.count("Refresh")), 1);
    QVERIFY(!host.checkUpdate(true));  // logged in again, and compares in the same check
    QVERIFY(host.loggedIn());
    QCOMPARE(int(host.browser()->calls.count("Refresh")), 2);
    QVERIFY(!host.checkUpdate(true));  // compares as usual
    QCOMPARE(host.loginsOn.size(), size_t(3));
    QVERIFY(!host.checkUpdate(true));  // lapsed again, and the login fails
    QCOMPARE(host.boxTexts(), QStringList({kLoginFailed, kLoginFailed}));
    QCOMPARE(host.snapshot(), stored("a"));
}

// A members' page that the service sent to another host is not the service's page: its text is
// neither compared nor stored, and the login brings the browser back.
void tst_UpdateCheck::pageOfAnotherHost() {
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("abcdefgh other host")};
    host.browser()->location = QStringLiteral("http://127.0.0.1:10/");
    QVERIFY(!host.checkUpdate(true));
    QVERIFY(!host.browser()->calls.contains("InnerText"));
    QCOMPARE(host.loginsOn.size(), size_t(1));
    QCOMPARE(host.notices, 0);
    QCOMPARE(host.snapshot(), stored("a"));
    QVERIFY(host.boxes.empty());
}

// Once the service has refused the credentials, checks leave the network, the snapshot and the
// user alone until the user gives credentials; a login that failed for another reason is tried
// again at the next check.
void tst_UpdateCheck::refusedCredentialsAreNotSentAgain_data() {
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("loginsAfterThreeTicks");
    QTest::addColumn<int>("reloadsAfterThreeTicks");
    QTest::newRow("refused") << int(basMain::LoginResult::Refused) << 1 << 1;
    // A browser that is not logged in logs in at each check instead of reloading the page.
    QTest::newRow("service unreachable") << int(basMain::LoginResult::Failed) << 4 << 1;
}
void tst_UpdateCheck::refusedCredentialsAreNotSentAgain() {
    QFETCH(int, failure);
    QFETCH(int, loginsAfterThreeTicks);
    QFETCH(int, reloadsAfterThreeTicks);
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {QStringLiteral("ログイン メールアドレス パスワード")};
    host.failedLogin = basMain::LoginResult(failure);
    host.loginResults = {false, false, false, false};
    for (int tick = 0; tick < 4; ++tick) {
        finish(host.check.CheckUpdate(true));  // the minute tick
    }
    QCOMPARE(int(host.loginsOn.size()), loginsAfterThreeTicks);
    QCOMPARE(int(host.browser()->calls.count("Refresh")), reloadsAfterThreeTicks);
    QCOMPARE(host.boxTexts(), QStringList{kLoginFailed});  // once, when it first failed
    QCOMPARE(host.snapshot(), stored("a"));
    QCOMPARE(host.notices, 0);

    // The user types the credentials again: they are tried, and monitoring goes on.
    host.hidden.credentialsGiven();
    host.loginResults.clear();
    host.browser()->pages = {page("abcdef")};
    QVERIFY(host.checkUpdate(true));
    QCOMPARE(host.notices, 1);
    QCOMPARE(host.snapshot(), stored("abcdef"));
}

// What a check tells the tray, from what it met.
void tst_UpdateCheck::conditionAfterACheck_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("condition");
    QTest::addColumn<QString>("tip");
    using C = MonitorState::Condition;
    QTest::newRow("page read") << "ok" << int(C::Working) << "監視中";
    QTest::newRow("error answer") << "503" << int(C::ErrorAnswer) << "HTTP 503";
    QTest::newRow("no connection") << "down" << int(C::Unreachable) << "接続できません";
    QTest::newRow("no answer in time, nor to the new login")
        << "hang" << int(C::NoAnswer) << "応答しません";
    QTest::newRow("credentials refused before") << "refused" << int(C::Refused) << "ログイン";
}
void tst_UpdateCheck::conditionAfterACheck() {
    QFETCH(QString, script);
    QFETCH(int, condition);
    QFETCH(QString, tip);
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("a")};
    if (script == "503" || script == "down") {
        host.browser()->loadFails = true;
        host.browser()->failedStatus = script == "503" ? 503 : 0;
    } else if (script == "hang") {
        host.browser()->loadTimesOut = true;
        host.failedLogin = basMain::LoginResult::NoAnswer;
        host.loginResults = {false};
    } else if (script == "refused") {
        host.failedLogin = basMain::LoginResult::Refused;
        host.loginResults = {false};
        host.browser()->pages = {QStringLiteral("ログイン メールアドレス")};
        QVERIFY(!host.checkUpdate(true));  // refused now; the next check sends nothing
    }
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(int(host.state.condition()), condition);
    QVERIFY2(host.state.tipLine().contains(tip), qPrintable(host.state.tipLine()));
    QCOMPARE(host.snapshot(), stored("a"));
}

// A login that did not work says why: the credentials only when the service refused them;
// otherwise the service, with its address. Checks that meet the same again say nothing more.
void tst_UpdateCheck::failedLoginSaysWhatWentWrongOnce_data() {
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("refused") << int(basMain::LoginResult::Refused) << kLoginFailed;
    QTest::newRow("unreachable") << int(basMain::LoginResult::Unreachable)
                                 << QStringLiteral("サービスに接続できません。");
    QTest::newRow("error answer") << int(basMain::LoginResult::ErrorAnswer)
                                  << QStringLiteral("サービスがエラーを返しました");
    QTest::newRow("no answer") << int(basMain::LoginResult::NoAnswer)
                               << QStringLiteral("サービスが応答しません。");
    QTest::newRow("no login form") << int(basMain::LoginResult::NoLoginForm)
                                   << QStringLiteral("サービスのログインページにログインフォーム");
    QTest::newRow("login incomplete")
        << int(basMain::LoginResult::Incomplete) << QStringLiteral("ログインが完了しませんでした");
}
void tst_UpdateCheck::failedLoginSaysWhatWentWrongOnce() {
    QFETCH(int, failure);
    QFETCH(QString, message);
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("a")};
    QVERIFY(!host.checkUpdate(true));  // a good check first
    // Then the browser is lost at every check, and each recovery's login fails the same way.
    host.failedLogin = basMain::LoginResult(failure);
    host.loginResults = {false, false, false};
    for (int round = 0; round < 3; ++round) {
        host.browser()->failAt(QStringLiteral("Refresh"), kBrowserGone);
        QVERIFY(!host.checkUpdate(true));
    }
    QCOMPARE(host.boxes.size(), size_t(1));
    QVERIFY2(host.boxes.front().text.startsWith(message), qPrintable(host.boxes.front().text));
    if (failure != int(basMain::LoginResult::Refused)) {
        QVERIFY(!host.boxes.front().text.contains(kLoginFailed));
        // Nothing the user can mend in the credentials: "すぐに確認" would not ask for them.
        basMain::CurrentSettings.setMailAddress(QStringLiteral("a@example.com"));
        const bool asks = host.hidden.needsCredentials();
        basMain::CurrentSettings.setMailAddress(QString());
        QVERIFY(!asks);
    }
}

// Checks, logins and recoveries are in the log; the password and the page's text never are.
void tst_UpdateCheck::logHoldsNoSecretOrPageText() {
    QTemporaryDir state;
    EventLog::setFolderForTesting(state.path());
    EventLog::setStderrForTesting(false);
    basMain::CurrentSettings.setPassword(QStringLiteral("pw-s3cret"));
    {
        Host host;
        host.setSnapshot(stored("a"));
        host.browser()->pages = {page("private-article-title")};
        QVERIFY(host.checkUpdate(true));
        host.browser()->failAt(QStringLiteral("Refresh"), kBrowserGone);
        host.failedLogin = basMain::LoginResult::Refused;
        host.loginResults = {false};
        QVERIFY(!host.checkUpdate(true));
    }
    EventLog::setFolderForTesting(QString());
    EventLog::setStderrForTesting(true);
    basMain::CurrentSettings.setPassword(QString());
    QFile log(state.filePath(QStringLiteral("tavlo-monitor.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.contains(QStringLiteral("check: 監視中")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("recovery")));
    QVERIFY(!text.contains(QStringLiteral("s3cret")));
    QVERIFY(!text.contains(QStringLiteral("private-article-title")));
}

void tst_UpdateCheck::browserGone_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("loginWorks");
    QTest::newRow("reload") << "Refresh" << true;
    QTest::newRow("load") << "load" << true;
    QTest::newRow("settle pause") << "pause" << true;
    QTest::newRow("page text") << "InnerText" << true;
    QTest::newRow("page text, login fails") << "InnerText" << false;
    QTest::newRow("notice") << "notice" << true;
}

void tst_UpdateCheck::browserGone() {
    QFETCH(QString, operation);
    QFETCH(bool, loginWorks);
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("abcdef")};
    if (operation == "notice") {
        host.noticeThrows = [] { throw BrowserError(kBrowserGone, QStringLiteral("gone")); };
    } else {
        host.browser()->failAt(operation, kBrowserGone);
    }
    host.loginResults = {loginWorks};
    FakeBrowser* lost = host.browser();

    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.replacements, 1);
    QVERIFY(host.browser() != lost);
    QVERIFY(!host.browser()->visible);
    QCOMPARE(host.loginsOn, std::vector<FakeBrowser*>{host.browser()});
    QCOMPARE(host.loggedIn(), loginWorks);
    QCOMPARE(host.boxTexts(), loginWorks ? QStringList() : QStringList{kLoginFailed});
    if (!loginWorks) {
        QVERIFY(host.boxes.front().icon == MessageHost::Icon::Exclamation);
    }
    QVERIFY(!lost->terminated);
    QCOMPARE(host.snapshot(), stored("a"));
    QCOMPARE(host.closes, 0);

    // The next check works on the new browser.
    host.browser()->pages = {page("abcdefgh")};
    QVERIFY(host.checkUpdate(true));
}

// The notice has been shown by then: the outer check still answers true and replaces the snapshot.
void tst_UpdateCheck::browserGoneInNoticesOwnCheck() {
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("abcdef")};
    host.browser()->failAt(QStringLiteral("Refresh"), kBrowserGone, 2);
    QVERIFY(host.checkUpdate(true));
    QCOMPARE(host.replacements, 1);
    QCOMPARE(host.loginsOn, std::vector<FakeBrowser*>{host.browser()});
    QCOMPARE(host.snapshot(), stored("abcdef"));
    QCOMPARE(host.closes, 0);
}

// What the browser or the page refuses (a call that met a navigation between two documents, a
// page target lost for a moment, a protocol error) is no fault of the program: the check says
// it could not read, nothing is written, and the next check reads as usual. A browser that
// fails in three checks in a row is replaced, as a lost one is.
void tst_UpdateCheck::browserFailureDoesNotEndTheProgram_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("reload refused") << "Refresh";
    QTest::newRow("page text unreadable") << "InnerText";
    QTest::newRow("address unreadable") << "LocationURL";
}

void tst_UpdateCheck::browserFailureDoesNotEndTheProgram() {
    QFETCH(QString, operation);
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("a")};
    host.browser()->failAt(operation, kBrowserCallFailed);
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.closes, 0);
    QCOMPARE(int(host.state.condition()), int(MonitorState::Condition::NotReadable));
    QCOMPARE(host.snapshot(), stored("a"));
    QVERIFY(host.boxes.empty());
    QVERIFY(!host.checkUpdate(true));  // reads as usual
    QCOMPARE(int(host.state.condition()), int(MonitorState::Condition::Working));
    QCOMPARE(host.replacements, 0);

    for (int check = 1; check <= 3; ++check) {
        host.browser()->failAt(operation, kBrowserCallFailed);
        QVERIFY(!host.checkUpdate(true));
        QCOMPARE(host.replacements, check == 3 ? 1 : 0);
    }
    QCOMPARE(host.closes, 0);
    host.browser()->pages = {page("a")};
    QVERIFY(!host.checkUpdate(true));  // the new browser reads
    QCOMPARE(int(host.state.condition()), int(MonitorState::Condition::Working));
}

// A fault of the program itself (here, in showing the notice) ends it, and says so first.
void tst_UpdateCheck::programFaultEndsTheProgramWithABox() {
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("abcdef")};
    host.noticeThrows = [] { throw std::runtime_error("the notice failed"); };
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.closes, 1);
    QCOMPARE(host.replacements, 0);
    QCOMPARE(host.snapshot(), stored("a"));
    QCOMPARE(
        host.boxTexts(),
        QStringList{u"プログラムの内部でエラーが発生したため、TavloMonitor を終了します。"_qs});
    // While the host window goes, no further check touches the browser.
    const int loads = host.browser()->loads;
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.browser()->loads, loads);
    QCOMPARE(host.closes, 1);
}

// A service that answers 429 (or 503) with Retry-After is left alone by the minute's checks for
// that long, 30 minutes at most, and the tip says until when; "すぐに確認" checks at once.
void tst_UpdateCheck::serviceThatAsksForTime_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("retryAfter");
    QTest::addColumn<int>("heldSeconds");  // 0: the next minute's check loads
    QTest::newRow("too many requests") << 429 << 300 << 300;
    QTest::newRow("unavailable, for hours") << 503 << 7200 << 1800;
    QTest::newRow("without Retry-After") << 429 << 0 << 0;
    QTest::newRow("another error") << 500 << 300 << 0;
}

void tst_UpdateCheck::serviceThatAsksForTime() {
    QFETCH(int, status);
    QFETCH(int, retryAfter);
    QFETCH(int, heldSeconds);
    Host host;
    const QDateTime start(QDate(2027, 1, 4), QTime(9, 0));
    host.clockNow = start;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("a")};
    host.browser()->loadFails = true;
    host.browser()->failedStatus = status;
    host.browser()->retryAfter = retryAfter;
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.browser()->loads, 1);
    const QString until =
        heldSeconds > 0 ? QStringLiteral("、%1 まで待ちます")
                              .arg(start.addSecs(heldSeconds).toString(QStringLiteral("H:mm")))
                        : QString();
    QCOMPARE(host.state.detail(), QStringLiteral("HTTP %1").arg(status) + until);

    host.browser()->loadFails = false;
    if (heldSeconds > 0) {
        host.clockNow = start.addSecs(heldSeconds - 1);
        QVERIFY(!host.checkUpdate(true));
        QCOMPARE(host.browser()->loads, 1);  // left alone
        // The user asks: checked at once.
        finish(host.check.CheckNow([]() -> Task<bool> { co_return true; }));
        QCOMPARE(host.browser()->loads, 2);
        QCOMPARE(int(host.state.condition()), int(MonitorState::Condition::Working));
        QCOMPARE(host.boxTexts(), QStringList{u"新着記事はありません。"_qs});
    }
    host.clockNow = start.addSecs(heldSeconds + 60);
    const int loads = host.browser()->loads;
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.browser()->loads, loads + 1);
}

void tst_UpdateCheck::failingRecoveryReportedOnceThenRetried() {
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("a")};
    host.browser()->failAt(QStringLiteral("Refresh"), kBrowserGone);
    host.replacementsFailing = 2;
    FakeBrowser* lost = host.browser();

    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.replacements, 1);
    QCOMPARE(host.boxes.size(), size_t(1));
    QVERIFY(host.boxes.front().text.startsWith(kNoBrowser));
    QVERIFY(host.boxes.front().icon == MessageHost::Icon::Exclamation);
    QCOMPARE(host.closes, 0);

    // The next check tries the recovery again, quietly, and leaves the lost browser alone.
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.replacements, 2);
    QCOMPARE(host.boxes.size(), size_t(1));
    QCOMPARE(lost->calls.count("Refresh"), 1);

    // Once a browser can be had, it is logged in and the check goes on with it.
    host.newBrowserPages = {page("abcdef")};
    QVERIFY(host.checkUpdate(true));
    QCOMPARE(host.replacements, 3);
    QCOMPARE(host.loginsOn, std::vector<FakeBrowser*>{host.browser()});
    QCOMPARE(host.browser()->calls.count("Refresh"), 2);  // the check's and the notice's
    QCOMPARE(host.snapshot(), stored("abcdef"));
    QCOMPARE(host.boxes.size(), size_t(1));
}

void tst_UpdateCheck::checkNow_data() {
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("editResult");
    QTest::addColumn<QString>("pageText");
    QTest::addColumn<QString>("failAt");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("loads");
    QTest::addColumn<int>("notices");

    QTest::newRow("not logged in, credentials flow logs in")
        << false << true << page("abcdef") << "" << QStringList{kNotLoggedIn} << 0 << 0;
    QTest::newRow("not logged in, credentials flow fails")
        << false << false << page("abcdef") << "" << QStringList{kNotLoggedIn} << 0 << 0;
    QTest::newRow("no news") << true << false << page("a") << "" << QStringList{kNoNews} << 1 << 0;
    QTest::newRow("news") << true << false << page("abcdef") << "" << QStringList() << 2 << 1;
    QTest::newRow("browser gone") << true << false << page("abcdef") << "InnerText"
                                  << QStringList{kNotChecked +
                                                 QStringLiteral("ブラウザが終了しました")}
                                  << 1 << 0;
}

void tst_UpdateCheck::checkNow() {
    QFETCH(bool, loggedIn);
    QFETCH(bool, editResult);
    QFETCH(QString, pageText);
    QFETCH(QString, failAt);
    QFETCH(QStringList, boxes);
    QFETCH(int, loads);
    QFETCH(int, notices);
    Host host;
    host.setSnapshot(stored("a"));
    host.hidden.setLoggedIn(loggedIn);
    host.browser()->pages = {pageText};
    if (!failAt.isEmpty()) {
        host.browser()->failAt(failAt, kBrowserGone);
    }
    FakeBrowser* first = host.browser();
    int edits = 0;

    finish(host.check.CheckNow([&]() -> Task<bool> {
        ++edits;
        co_return editResult;
    }));
    QCOMPARE(host.boxTexts(), boxes);
    // Only "no news" is information; what went wrong is a warning.
    QVERIFY(host.boxes.empty() ||
            host.boxes.front().icon == (host.boxes.front().text == kNoNews
                                            ? MessageHost::Icon::Information
                                            : MessageHost::Icon::Exclamation));
    QCOMPARE(edits, loggedIn ? 0 : 1);
    QCOMPARE(host.loggedIn(), loggedIn || editResult);
    QCOMPARE(first->loads, loads);
    QCOMPARE(host.notices, notices);
}

// "すぐに確認" after a check that could not read the page says why, in the monitoring state's
// words, never "no news".
void tst_UpdateCheck::checkNowSaysWhyItCouldNotCheck_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unreachable") << "unreachable"
                                 << "サービスに接続できません";
    QTest::newRow("error status") << "503"
                                  << "サービスがエラーを返しています（HTTP 503）";
    QTest::newRow("no answer") << "no answer"
                               << "サービスが応答しません";
    QTest::newRow("page not readable") << "unreadable"
                                       << "ページを読み取れません";
}
void tst_UpdateCheck::checkNowSaysWhyItCouldNotCheck() {
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    Host host;
    host.setSnapshot(stored("a"));
    host.hidden.setLoggedIn(true);
    FakeBrowser& browser = *host.browser();
    browser.pages = {page("abcdef")};
    if (fault == "unreachable" || fault == "503") {
        browser.loadFails = true;
        browser.failedStatus = fault == "503" ? 503 : 0;
    } else if (fault == "no answer") {
        browser.loadTimesOut = true;
    } else {
        browser.failAt(QStringLiteral("InnerText"), kPageNotReadable);
    }
    finish(host.check.CheckNow([]() -> Task<bool> { co_return true; }));
    QCOMPARE(host.boxTexts(), QStringList{kNotChecked + reason});
    QCOMPARE(host.snapshot(), stored("a"));
    QCOMPARE(host.notices, 0);
    QCOMPARE(host.replacements, 0);
}

// A "すぐに確認" that comes while the minute's check runs waits for it. That check answers when
// its load began after the question, when it showed the notice, or when it failed; when it had
// loaded the page before the question and found nothing new, the page is loaded once more and
// that check answers, so an article that came in between is announced now. While the running
// check waits, nothing is answered.
void tst_UpdateCheck::checkNowDuringACheck_data() {
    QTest::addColumn<bool>("askedBeforeItsLoad");
    QTest::addColumn<QStringList>("pages");  // one per load, the last one stays
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("loads");
    QTest::addColumn<int>("loadsAtNotice");  // -1: no notice
    QTest::addColumn<QStringList>("boxes");

    const QStringList nothingThenNews{page("a"), page("abcdef")};
    QTest::newRow("asked before its load")
        << true << nothingThenNews << "" << 1 << -1 << QStringList{kNoNews};
    QTest::newRow("asked after its load, an article since")
        << false << nothingThenNews << "" << 3 << 2 << QStringList();
    QTest::newRow("asked after its load, nothing since")
        << false << QStringList{page("a")} << "" << 2 << -1 << QStringList{kNoNews};
    QTest::newRow("asked after its load, it showed the notice")
        << false << QStringList{page("abcdef"), page("abcdefghij")} << "" << 2 << 1
        << QStringList();
    QTest::newRow("asked after its load, it could not read the page")
        << false << nothingThenNews << "unreadable" << 1 << -1
        << QStringList{kNotChecked + QStringLiteral("ページを読み取れません")};
}

void tst_UpdateCheck::checkNowDuringACheck() {
    QFETCH(bool, askedBeforeItsLoad);
    QFETCH(QStringList, pages);
    QFETCH(QString, fault);
    QFETCH(int, loads);
    QFETCH(int, loadsAtNotice);
    QFETCH(QStringList, boxes);
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = pages;
    host.browser()->holdPauses = true;
    if (askedBeforeItsLoad) {
        // The browser was lost: the check starts another and logs it in before it loads the
        // page, and the question comes while that login waits.
        host.failedLogin = basMain::LoginResult::BrowserLost;
        host.loginResults = {false};
        QVERIFY(!finish(host.hidden.login()));
        QVERIFY(host.hidden.missing());
        host.newBrowserPages = pages;
        host.loginWaits = true;
    }
    Task<bool> tick = host.check.CheckUpdate(true);
    tick.start();
    FakeBrowser* browser = host.browser();
    QVERIFY(browser);
    if (fault == "unreadable")
        browser->failAt(QStringLiteral("InnerText"), kPageNotReadable);
    QCOMPARE(browser->heldPauses(), 1);  // the login's, or the settle pause after the load
    QCOMPARE(browser->loads, askedBeforeItsLoad ? 0 : 1);
    Task<void> now = host.check.CheckNow([]() -> Task<bool> {
        qFatal("the credentials flow must not start: the browser is logged in");
        co_return false;
    });
    now.start();
    settle();
    QVERIFY(!now.done());
    QVERIFY(host.boxes.empty());
    browser->holdPauses = false;
    QVERIFY(browser->releasePause());
    settle();
    QVERIFY(tick.done() && now.done());
    now.take();
    QCOMPARE(host.boxTexts(), boxes);
    QCOMPARE(browser->loads, loads);
    QCOMPARE(host.notices, loadsAtNotice < 0 ? 0 : 1);
    QCOMPARE(host.loadsAtNotice, loadsAtNotice);
    QCOMPARE(host.browser(), browser);
    QVERIFY(!host.check.isRunning());
    QVERIFY(!host.hidden.inUse());
}

// The load "すぐに確認" adds holds the browser as any check does: a tick that comes meanwhile is
// dropped, and a program that ends meanwhile ends it where it waits, with nothing said.
void tst_UpdateCheck::checkNowsSecondLoadIsACheckLikeAnother() {
    Host host;
    host.setSnapshot(stored("a"));
    FakeBrowser& browser = *host.browser();
    browser.pages = {page("a")};
    browser.holdPauses = true;
    Task<bool> tick = host.check.CheckUpdate(true);
    tick.start();
    QCOMPARE(browser.heldPauses(), 1);
    Task<void> now = host.check.CheckNow([]() -> Task<bool> { co_return false; });
    now.start();
    QVERIFY(browser.releasePause());
    settle();
    QVERIFY(tick.done());
    QVERIFY(!tick.take());
    QCOMPARE(browser.loads, 2);
    QCOMPARE(browser.heldPauses(), 1);  // the settle pause of the second load
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(browser.loads, 2);
    const std::function<bool()> releasePause = browser.pauseReleaser();
    host.hidden.shutDown();
    QVERIFY(releasePause());
    settle();
    QVERIFY(now.done());
    QVERIFY_THROWS_EXCEPTION(ProgramEnding, now.take());
    QVERIFY(host.boxes.empty());
    QCOMPARE(host.notices, 0);
}

// Once the hidden browser is shut down, no one gets the turn again: a flow that waited for it ends
// with ProgramEnding, as does the check that held it at its next step, with no new browser and
// no box; a later check does nothing.
void tst_UpdateCheck::noTurnAfterTheShutDown() {
    Host host;
    host.setSnapshot(stored("a"));
    host.browser()->pages = {page("abcdef")};
    host.browser()->holdPauses = true;
    Task<bool> tick = host.check.CheckUpdate(true);
    tick.start();
    QCOMPARE(host.browser()->heldPauses(), 1);
    Task<HiddenBrowser::Turn> waiting = host.hidden.take();
    waiting.start();
    const std::function<bool()> releasePause = host.browser()->pauseReleaser();
    host.hidden.shutDown();
    settle();
    QVERIFY(waiting.done());
    QVERIFY_THROWS_EXCEPTION(ProgramEnding, waiting.take());
    QVERIFY(releasePause());
    settle();
    QVERIFY(tick.done());
    QVERIFY_THROWS_EXCEPTION(ProgramEnding, tick.take());
    QVERIFY(!host.hidden.tryTake());
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(host.replacements, 0);
    QCOMPARE(host.notices, 0);
    QVERIFY(host.boxes.empty());
    QCOMPARE(host.snapshot(), stored("a"));
}

// A load that never ends, and a page whose script keeps it busy, leave a sound browser: it is
// neither ended nor replaced, nothing is written, and no notice is given.
void tst_UpdateCheck::soundBrowserIsKept_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("condition");
    QTest::newRow("load never ends") << "load" << int(MonitorState::Condition::NoAnswer);
    QTest::newRow("script never returns") << "script" << int(MonitorState::Condition::NotReadable);
    QTest::newRow("document never whole") << "status" << int(MonitorState::Condition::NotReadable);
}
void tst_UpdateCheck::soundBrowserIsKept() {
    QFETCH(QString, fault);
    QFETCH(int, condition);
    Host host;
    host.setSnapshot(stored("a"));
    host.hidden.setLoggedIn(true);
    FakeBrowser* browser = host.browser();
    browser->pages = {page("abcdef")};
    if (fault == "load")
        browser->loadTimesOut = true;
    else if (fault == "script")
        browser->failAt(QStringLiteral("InnerText"), kPageNotReadable);
    else
        browser->failAt(QStringLiteral("load"), kPageNotReadable);
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(int(host.state.condition()), condition);
    QVERIFY(!browser->terminated);
    QCOMPARE(host.replacements, 0);
    QCOMPARE(host.closes, 0);
    QVERIFY(host.loginsOn.empty());
    QCOMPARE(host.snapshot(), stored("a"));
    QCOMPARE(host.notices, 0);
    // The next check reads the page with the same browser.
    browser->loadTimesOut = false;
    QVERIFY(host.checkUpdate(true));
    QCOMPARE(host.browser(), browser);
}

// The check watches the page the login ended on: when the page has sent the browser to another
// page of the service, that page is never compared or written, and the next check goes back.
void tst_UpdateCheck::watchesTheMembersPage() {
    Host host;
    host.setSnapshot(stored("a"));
    QVERIFY(finish(host.hidden.login()));
    const QString members = kService.baseUrl + QStringLiteral("/");
    const QString notices = kService.baseUrl + QStringLiteral("/notices");
    QCOMPARE(host.hidden.watchedAddress(), members);
    FakeBrowser* browser = host.browser();

    // Sent elsewhere during the load: the other page's text is left alone.
    browser->pages = {page("abcdef notices")};
    browser->location = notices;
    browser->redirects = {{members, notices}};
    browser->calls.clear();
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(browser->calls.count("Navigate " + members), 1);
    QVERIFY(!browser->calls.contains("Refresh"));
    QCOMPARE(host.snapshot(), stored("a"));
    QCOMPARE(host.notices, 0);
    QCOMPARE(host.state.condition(), MonitorState::Condition::Elsewhere);

    // Standing elsewhere: the members' page is loaded anew, and its new article announced.
    browser->redirects.clear();
    browser->pages = {page("abcdef")};
    browser->calls.clear();
    QVERIFY(host.checkUpdate(true));
    QCOMPARE(browser->calls.count("Navigate " + members), 1);
    QCOMPARE(host.snapshot(), stored("abcdef"));
    // On the members' page it is reloaded, as always.
    browser->calls.clear();
    QVERIFY(!host.checkUpdate(true));
    QCOMPARE(browser->calls.count("Refresh"), 1);
    QVERIFY(!browser->calls.join(' ').contains("Navigate"));
}

// A browser lost while it logs in is let go of and replaced at the next check, whose login then
// works; the user is never asked for credentials that were never refused.
void tst_UpdateCheck::browserLostDuringALogin() {
    basMain::CurrentSettings.setMailAddress(QStringLiteral("user@example.com"));
    Host host;
    host.setSnapshot(stored("a"));
    host.failedLogin = basMain::LoginResult::BrowserLost;
    host.loginResults = {false};
    QVERIFY(!finish(host.hidden.login()));
    QVERIFY(host.hidden.missing());
    QVERIFY(!host.hidden.needsCredentials());
    int edits = 0;
    host.newBrowserPages = {page("abcdef")};
    finish(host.check.CheckNow([&]() -> Task<bool> {
        ++edits;
        co_return true;
    }));
    QCOMPARE(edits, 0);
    QCOMPARE(host.replacements, 1);
    QVERIFY(host.loggedIn());
    QCOMPARE(host.notices, 1);
    QVERIFY(host.boxTexts().isEmpty());
}

QTEST_GUILESS_MAIN(tst_UpdateCheck)
#include "tst_UpdateCheck.moc"

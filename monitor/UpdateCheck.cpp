#include "monitor/UpdateCheck.h"

#include "monitor/ContentComparison.h"
#include "monitor/fileModule.h"
#include "settings/settings.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

// glibc's own call (the C++ headers above tell whether it is glibc); other C libraries go
// without.
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const QString kProgramFaultText =
    QStringLiteral("プログラムの内部でエラーが発生したため、TavloMonitor を終了します。");
// The longest a service's Retry-After keeps the minute's checks away.
constexpr int kLongestRetryAfterSeconds = 30 * 60;
constexpr int kSettlePauseMilliseconds = 3000;
// A browser whose calls fail in this many checks in a row is replaced, as a lost one is: one
// failure is most likely the page's own doing (a navigation between two documents), which the
// next check does not meet again.
constexpr int kBrowserFailuresBeforeRenewal = 3;
// Many members' pages put in their article list by script after the load, some seconds after it
// on a slow day. A text that differs from the snapshot is read again every second until it has
// held still for three seconds, for ten seconds at most; a text that has not by then is compared
// as it was last read. One that changes without growing is no list still coming in: once it can
// no longer hold still for three seconds within the ten, it is compared as it was last read.
constexpr int kSettleReadMilliseconds = 1000;
constexpr int kSettledReads = 3;
constexpr int kMostSettleReads = 10;

// A page text this long leaves tens of megabytes freed in the heap once its check is over (the
// protocol message, its parse, the text, the snapshot, the comparison's room), between blocks
// still in use, where the allocator keeps them.
constexpr qsizetype kLargePageCharacters = qsizetype{1024} * 1024;

// A time of day as the tip gives it, with the day when it is not today's.
QString clockTime(const QDateTime& at, const QDateTime& now) {
    return at.toString(at.date() == now.date() ? QStringLiteral("H:mm")
                                               : QStringLiteral("M/d H:mm"));
}

// The read range as the user has set it now.
SettingsFile::ReadRange currentReadRange() {
    return {basMain::CurrentSettings.StartRange(), basMain::CurrentSettings.EndRange()};
}

void giveBackFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

UpdateCheck::UpdateCheck(CheckHost& host, HiddenBrowser& hidden, ServiceAddress service,
                         textfileManager& files, MonitorState* state)
    : m_host(host),
      m_hidden(hidden),
      m_service(std::move(service)),
      m_files(files),
      m_state(state ? *state : m_ownState) {}

namespace {
using Condition = MonitorState::Condition;
}  // namespace

void UpdateCheck::report(MonitorState::Condition condition, const QString& detail) {
    m_state.reportAndLog(QStringLiteral("check"), condition, detail);
}

Task<void> UpdateCheck::reportLogin(QString what) {
    const bool shown = co_await ReportLogin(m_state, m_hidden, m_host, what, LoginBox::WhenNews);
    if (shown)
        m_current.boxShown = true;
}

namespace {
// Counts a running check also when the program ends it where it waits.
struct Running {
    explicit Running(int& count) : m_count(count) { ++m_count; }
    ~Running() { --m_count; }
    int& m_count;
};

// Down again however the notice's wait ends.
struct Raised {
    explicit Raised(bool& flag) : m_flag(flag) { m_flag = true; }
    ~Raised() { m_flag = false; }
    bool& m_flag;
};

// Gives back the heap a large page's texts leave once they have gone with the steps: declared
// before them, it goes after them.
struct PageMemory {
    ~PageMemory() {
        if (characters > kLargePageCharacters)
            giveBackFreedMemory();
    }
    void read(qsizetype length) { characters = std::max(characters, length); }
    qsizetype characters = 0;
};
}  // namespace

Task<bool> UpdateCheck::CheckUpdate(bool blnNotify) {
    // Once the check has closed the program, nothing more is checked.
    if (m_closed) {
        co_return false;
    }
    // The notice's own check (notification off) runs inside the one that showed the notice, which
    // holds the browser; any other check that comes while the browser is in use would reload the
    // same browser and write the same file in the middle of it.
    if (blnNotify && m_hidden.inUse()) {
        co_return false;
    }
    // The service asked for time (a 429 or a 503 with Retry-After): the minute's checks leave it
    // alone until then. "すぐに確認" is the user's, and checks at once.
    if (blnNotify && m_notBefore.isValid() && m_state.now() < m_notBefore) {
        co_return false;
    }
    // The notice's own check is not one of these: it works in the turn of the check that showed
    // the notice, which hands it down.
    const std::optional<HiddenBrowser::Turn> turn = m_hidden.tryTake();
    if (!turn)
        co_return false;
    co_return co_await runCheck(blnNotify, *turn);
}

Task<bool> UpdateCheck::runCheck(bool blnNotify, const HiddenBrowser::Turn& turn) {
    const Running running(m_running);
    if (blnNotify)
        m_current = Answer();
    bool blnResult = false;
    bool browserGone = false;
    bool failed = false;
    bool unreadable = false;
    bool browserFailed = false;  // a call the browser or the page refused
    QString failure;
    try {
        blnResult = co_await runSteps(blnNotify, turn);
    } catch (const BrowserError& error) {
        // A page that could not be read leaves a sound browser: only a browser that is gone is
        // replaced. Whatever else the browser or the page does (a navigation that replaced the
        // document under a call, a page target it lost for a moment, a protocol error) is no
        // fault of the program: the check says it could not read, and the next tries again.
        switch (FailureOf(error)) {
            case BrowserFailure::Gone:
                browserGone = true;
                break;
            case BrowserFailure::PageNotReadable:
                unreadable = true;
                break;
            case BrowserFailure::NoSuchElement:
            case BrowserFailure::Refused:
                browserFailed = true;
                break;
        }
        failure = QString::fromUtf8(error.what());
    } catch (const ProgramEnding&) {
        throw;
    } catch (const std::exception& error) {
        failed = true;
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failed = true;
    }
    m_browserFailures = browserFailed ? m_browserFailures + 1 : 0;
    const bool renewBrowser = m_browserFailures >= kBrowserFailuresBeforeRenewal;
    if (unreadable) {
        // Nothing was read, so nothing is compared or written, and no notice is given.
        report(Condition::NotReadable);
    } else if (browserFailed) {
        report(Condition::NotReadable, failure);
        if (renewBrowser)
            EventLog::Write(QStringLiteral("check: the hidden browser failed in %1 checks in a "
                                           "row; a new one is started")
                                .arg(m_browserFailures));
    } else if (browserGone) {
        EventLog::Write(QStringLiteral("check: the hidden browser was lost"));
        m_current.reason = MonitorState::describe(Condition::BrowserLost);
    } else if (failed) {
        EventLog::Write(QStringLiteral("check: a fault of the program (%1); the program ends")
                            .arg(failure.isEmpty() ? QStringLiteral("unknown") : failure));
    }
    // Nothing may leave the check, not even from the recovery or the host's closing.
    try {
        if (browserGone || renewBrowser) {
            m_browserFailures = 0;
            co_await recover();
        } else if (failed) {
            m_closed = true;
            if (blnNotify)
                m_current.closedProgram = true;
            // Said before the window goes, so the icon does not vanish without a word.
            co_await m_host.showMessage(kProgramFaultText, MessageHost::Icon::Exclamation);
            m_host.closeProgram();
        }
    } catch (const ProgramEnding&) {
        throw;
    } catch (...) {
    }
    if (blnNotify) {
        m_current.notified = blnResult;
        if (!m_current.compared && m_current.reason.isEmpty()) {
            m_current.reason = MonitorState::describe(m_state.condition());
            if (!m_state.detail().isEmpty())
                m_current.reason += QStringLiteral("（%1）").arg(m_state.detail());
        }
        m_last = m_current;
        while (m_checkEnded.openOne()) {
        }
    }
    co_return blnResult;
}

Task<bool> UpdateCheck::runSteps(bool blnNotify, const HiddenBrowser::Turn& turn) {
    PageMemory pageMemory;
    const bool ready = co_await readyToLoad();
    if (!ready)
        co_return false;
    Browser* const current = turn.browser();
    if (!current)
        throw BrowserError(kBrowserGone, QStringLiteral("the hidden browser has gone"));
    Browser& browser = *current;
    const QString watched = m_hidden.watchedAddress();
    const bool loaded = co_await loadPage(browser, blnNotify, watched);
    if (!loaded)
        co_return false;
    QString strNewText;
    const bool watchedPage = co_await readWatchedPage(browser, watched, strNewText);
    pageMemory.read(strNewText.size());
    if (!watchedPage)
        co_return false;

    const QString path = m_host.snapshotPath();
    // A snapshot that cannot be made, read or written tells nothing about the page: no notice,
    // nothing changed, and the user is told once. A new snapshot holds the page as it settles.
    const bool existed = fileModule::FileExistsAt(path);
    if (!existed) {
        const bool made = co_await firstSnapshot(browser, path, strNewText);
        pageMemory.read(strNewText.size());
        if (!made)
            co_return false;
    }
    report(Condition::Working);
    std::optional<QString> stored = co_await m_files.TryReadTextAsync(path);
    if (!stored) {
        co_await snapshotUnusable(path);
        co_return false;
    }
    QString strStoredText = std::move(*stored);
    if (!blnNotify) {
        co_return false;
    }
    m_current.compared = true;
    // While the snapshot cannot be written (a full disk), the text it should hold stands in for
    // it, so an article is announced once, not at every check until there is room.
    if (m_unsavedSnapshot)
        strStoredText = *m_unsavedSnapshot;
    // The settling has compared the text it ends with; a new snapshot's text is compared here.
    ContentChange change = ContentChange::Changed;
    if (existed) {
        Settled settled = co_await settledText(browser, std::move(strNewText), &strStoredText);
        strNewText = std::move(settled.text);
        change = settled.change;
        pageMemory.read(strNewText.size());
    } else {
        const SettingsFile::ReadRange range = currentReadRange();
        change = co_await CompareContentAsync(strNewText, strStoredText, range);
    }
    if (change == ContentChange::RangeNotFound) {
        co_await m_host.showMessage(QString::fromUtf16(kReadRangeWarning), MessageHost::Icon::None);
    }
    if (change != ContentChange::Changed) {
        if (!m_unsavedSnapshot || co_await m_files.ReplaceTextAsync(path, strNewText)) {
            m_unsavedSnapshot.reset();
            snapshotUsable();
        }
        co_return false;
    }
    bool notified = false;
    if (IsNews(change, strNewText, strStoredText)) {
        co_await announceNews(browser, turn, strNewText, strStoredText);
        notified = true;
    }
    co_await replaceSnapshot(path, strNewText);
    co_return notified;
}

Task<bool> UpdateCheck::readyToLoad() {
    // The service refused the credentials: nothing is sent, read or written until the user gives
    // credentials again.
    if (m_hidden.refused()) {
        report(Condition::Refused);
        co_return false;
    }
    // The recovery could not create a browser, or a login lost it (or nothing could yet): each
    // check tries again before it reloads.
    if (m_hidden.missing()) {
        co_await recover();
        if (m_hidden.missing() || !m_hidden.blnLoggedIn()) {
            co_return false;
        }
    }
    // A browser that is there but not logged in (the service answered a login with an error, or
    // did not answer) may stand at the address the form was posted to: reloading that would ask
    // it for a page it never serves. It logs in from the login page; once in, the check goes on.
    if (!m_hidden.blnLoggedIn()) {
        co_await loginAgain();
        if (!m_hidden.blnLoggedIn())
            co_return false;
    }
    co_return true;
}

Task<bool> UpdateCheck::loadPage(Browser& browser, bool blnNotify, QString watched) {
    // The members' page may have sent the browser elsewhere since (a meta refresh, a script): the
    // check watches the members' page, so it loads that anew rather than reload another page.
    const bool elsewhere = !watched.isEmpty() && co_await browser.LocationURL() != watched;
    // From here on the page this check reads is at least as new as a "すぐに確認" asked now.
    if (blnNotify)
        m_current.load = ++m_loadsBegun;
    PageLoad load;
    if (elsewhere) {
        load = co_await browser.Navigate(watched);
    } else {
        load = co_await browser.Refresh();
    }
    // A load that did not end in time leaves a sound browser, and nothing read.
    if (load.timedOut()) {
        report(Condition::NoAnswer);
        co_return false;
    }
    // An error page or a lost connection is not the page's text; the snapshot stays as it was.
    m_notBefore = QDateTime();
    if (load.failed()) {
        const int status = load.status;
        QString detail = MonitorState::statusDetail(status);
        if (status == 429 || status == 503) {
            if (const int seconds = load.retryAfter; seconds > 0) {
                m_notBefore = m_state.now().addSecs(std::min(seconds, kLongestRetryAfterSeconds));
                detail +=
                    QStringLiteral("、%1 まで待ちます").arg(clockTime(m_notBefore, m_state.now()));
            }
        }
        report(status > 0 ? Condition::ErrorAnswer : Condition::Unreachable, detail);
        co_return false;
    }
    co_return true;
}

Task<bool> UpdateCheck::readWatchedPage(Browser& browser, QString watched, QString& text) {
    co_await browser.pause(kSettlePauseMilliseconds);
    // A page the service sent elsewhere is not the service's page, whatever it shows; it is
    // treated as a lapsed login, which brings the browser back to the service.
    const QString location = co_await browser.LocationURL();
    if (!m_service.isOwnPage(location)) {
        co_await loginAgain();
        co_return false;
    }
    text = co_await browser.InnerText();
    // The service has ended the session: the page shows the login form, not the members' page.
    if (!text.contains(basMain::kLoggedInMarker)) {
        co_await loginAgain();
        co_return false;
    }
    // A members' page of the service, but not the one watched: the page sent the browser there
    // during this load. Its text is never compared or written; the next check goes back.
    if (!watched.isEmpty() && location != watched) {
        report(Condition::Elsewhere);
        co_return false;
    }
    co_return true;
}

Task<bool> UpdateCheck::firstSnapshot(Browser& browser, QString path, QString& text) {
    Settled settled = co_await settledText(browser, std::move(text), nullptr);
    text = std::move(settled.text);
    const bool written = co_await m_files.ReplaceTextAsync(path, text);
    if (!written) {
        co_await snapshotUnusable(path);
        co_return false;
    }
    co_return true;
}

Task<void> UpdateCheck::announceNews(Browser& browser, const HiddenBrowser::Turn& turn,
                                     const QString& strNewText, const QString& strStoredText) {
    // "すぐに確認" is not answered while the notice is open, nor during its own check.
    const Raised open(m_noticeOpen);
    const SettingsFile::ReadRange range = currentReadRange();
    const NewArticles articles =
        co_await ReadNewArticles(browser, strNewText, strStoredText, range, m_service.baseUrl);
    co_await m_host.announce(articles);
    // Once the notice has closed, the page is reloaded (with notification off) in this turn,
    // before the snapshot is replaced.
    if (!m_closed)
        co_await runCheck(false, turn);
}

Task<void> UpdateCheck::replaceSnapshot(QString path, QString text) {
    const bool written = co_await m_files.ReplaceTextAsync(path, text);
    if (written) {
        m_unsavedSnapshot.reset();
        snapshotUsable();
    } else {
        // As the file would hold it: the text and the CR LF of its write.
        m_unsavedSnapshot = text + QStringLiteral("\r\n");
        co_await snapshotUnusable(path);
    }
}

Task<UpdateCheck::Settled> UpdateCheck::settledText(Browser& browser, QString text,
                                                    const QString* stored) {
    Settled settled;
    settled.text = std::move(text);
    // Each text is normalised once, the snapshot too, in room kept while the page settles.
    CheckComparison comparison(basMain::CurrentSettings);
    if (stored)
        co_await comparison.setStored(*stored);
    CheckComparison::Reading reading = co_await comparison.read(settled.text);
    // The page as the snapshot has it is the page whole: nothing more to wait for.
    if (stored) {
        settled.change = reading.againstStored;
        if (reading.sameAsStored)
            co_return settled;
    }
    int agreeing = 0;
    int reads = 0;
    bool growing = false;  // the last text read was longer than the one before it
    while (reads < kMostSettleReads) {
        // The reads left could not make it hold still for long enough, and it is not growing:
        // they would only put one unsettled text in place of another.
        const bool canSettle = agreeing + (kMostSettleReads - reads) >= kSettledReads;
        if (!canSettle && !growing)
            break;
        // While the text holds still, the page reads it itself, for as many reads as could still
        // settle it; only a changed text comes back to be compared. A text that can no longer
        // settle but grew at the last read is read once more, to tell whether it goes on.
        const int ahead =
            canSettle ? std::min(kSettledReads - agreeing, kMostSettleReads - reads) : 1;
        WatchedText watched =
            co_await browser.WatchText(settled.text, ahead, kSettleReadMilliseconds);
        const int made = std::clamp(watched.reads, 1, ahead);
        const int still = watched.changed ? made - 1 : made;
        reads += still;
        agreeing += still;
        if (!watched.changed) {
            growing = false;
        } else {
            ++reads;
            reading = co_await comparison.read(watched.text);
            if (stored)
                settled.change = reading.againstStored;
            agreeing = reading.sameAsLast ? agreeing + 1 : 0;
            growing = reading.longerThanLast;
            // A text of many megabytes is unmapped on a worker, not here.
            QString before = std::exchange(settled.text, std::move(watched.text));
            if (before.size() >= ContentComparison::kAsideCharacters)
                ReleaseAside(std::move(before));
        }
        if ((watched.changed && stored && reading.sameAsStored) || agreeing >= kSettledReads) {
            m_unsettledSaid = false;
            co_return settled;
        }
    }
    if (!m_unsettledSaid)
        EventLog::Write(
            QStringLiteral("check: the page's text was still changing after %1 s; it is compared "
                           "as last read")
                .arg((kSettlePauseMilliseconds + reads * kSettleReadMilliseconds) / 1000));
    m_unsettledSaid = true;
    co_return settled;
}

Task<void> UpdateCheck::snapshotUnusable(QString path) {
    m_current.reason = QStringLiteral("前回のページの記録を読み書きできません\n%1").arg(path);
    if (m_snapshotFailureShown) {
        co_return;
    }
    m_snapshotFailureShown = true;
    m_current.boxShown = true;
    co_await m_host.showMessage(
        QStringLiteral("前回のページの記録を読み書きできないため、新着記事を確認できません。\n%1")
            .arg(path),
        MessageHost::Icon::Exclamation);
}

void UpdateCheck::snapshotUsable() {
    m_snapshotFailureShown = false;
}

Task<void> UpdateCheck::recover() {
    const HiddenBrowser::Renewal renewal = co_await m_hidden.renew(HiddenBrowser::ThenLogIn::No);
    if (!renewal.started) {
        m_state.reportAndLog(QStringLiteral("recovery"), Condition::NoBrowser, renewal.failure);
        co_await browserUnavailable(renewal.failure);
        co_return;
    }
    EventLog::Write(QStringLiteral("recovery: a new hidden browser"));
    m_browserFailureShown = false;
    co_await m_hidden.login();
    co_await reportLogin(QStringLiteral("recovery login"));
}

Task<void> UpdateCheck::browserUnavailable(QString reason) {
    // Said once; every later check tries again quietly.
    if (!m_browserFailureShown) {
        m_browserFailureShown = true;
        m_current.boxShown = true;
        co_await basMain::WarnNoBrowser(m_host, reason);
    }
}

Task<void> UpdateCheck::loginAgain() {
    const bool wasLoggedIn = m_hidden.blnLoggedIn();
    const bool loggedIn = co_await m_hidden.login();
    // Every way the flag became false has already said so (the load, the recovery, the
    // credentials dialog), so a login that keeps failing is said once, when it first fails.
    if (!loggedIn && !wasLoggedIn) {
        m_state.reportLogin(QStringLiteral("login again"), m_hidden.lastLogin(),
                            m_hidden.lastFailedStatus());
        co_return;
    }
    co_await reportLogin(QStringLiteral("login again"));
}

Task<void> UpdateCheck::CheckNow(std::function<Task<bool>()> editLogin) {
    if (m_closed || m_hidden.dialogOpen()) {
        co_return;
    }
    // The loads the checks have begun before this question.
    const quint64 asked = m_loadsBegun;
    while (isRunning()) {
        // The running check is this command's answer; while its notice is open, the notice is.
        if (m_noticeOpen) {
            co_return;
        }
        co_await m_checkEnded.wait();
        // Only a page loaded before the question and found unchanged may be older than the
        // question: an article since would wait for the next minute's check.
        if (m_last.load == 0 || m_last.load > asked || !saysNoNews(m_last)) {
            co_await answer(m_last);
            co_return;
        }
        // A check that has come in since loads after the question: it answers, as above.
        // Otherwise the page is loaded again, in a turn of this command's own.
    }
    if (m_closed) {
        co_return;
    }
    // The page is not reloaded under the credentials dialog: the check that ended answers.
    if (m_hidden.dialogOpen()) {
        co_await answer(m_last);
        co_return;
    }
    std::optional<HiddenBrowser::Turn> turn = co_await m_hidden.take();
    // Only a login the user can mend asks for the credentials; the service or the browser failing
    // is the check's to try again.
    if (!m_hidden.blnLoggedIn() && m_hidden.needsCredentials()) {
        turn.reset();  // the credentials flow takes its own
        {
            // No tick may slip in under the box and start a check before the credentials.
            const HiddenBrowser::DialogOpen open(m_hidden);
            co_await m_host.showMessage(QStringLiteral("ログインしていません"),
                                        MessageHost::Icon::Exclamation);
        }
        const bool loggedIn = co_await editLogin();
        m_hidden.setLoggedIn(loggedIn);
        co_return;
    }
    co_await runCheck(true, *turn);
    turn.reset();
    co_await answer(m_last);
}

bool UpdateCheck::saysNoNews(const Answer& outcome) {
    return outcome.compared && !outcome.notified && !outcome.boxShown && !outcome.closedProgram;
}

Task<void> UpdateCheck::answer(Answer outcome) {
    if (outcome.notified || outcome.boxShown || outcome.closedProgram) {
        co_return;
    }
    if (saysNoNews(outcome)) {
        co_await m_host.showMessage(QStringLiteral("新着記事はありません。"),
                                    MessageHost::Icon::Information);
        co_return;
    }
    co_await m_host.showMessage(
        QStringLiteral("新着記事を確認できませんでした。\n") + outcome.reason,
        MessageHost::Icon::Exclamation);
}

#pragma once
#include "monitor/ContentComparison.h"
#include "monitor/MonitorState.h"
#include "monitor/NewArticles.h"
#include "monitor/textfileManager.h"
#include "site/site.h"

#include <QString>

#include <functional>
#include <optional>

// What the host window does for the check cycle: it shows the notice and the messages, closes the
// program, and says where the snapshot file is.
class CheckHost : public MessageHost {
  public:
    // Shows the new-article notice; ends once it has closed.
    virtual Task<void> showNotice() = 0;
    // The same, naming the new articles; a host that names none shows the notice as it is.
    virtual Task<void> announce(const NewArticles& articles) {
        Q_UNUSED(articles);
        return showNotice();
    }
    // Unloads the host window. Must not destroy the check before the running check returns.
    virtual void closeProgram() = 0;
    // The snapshot file's path, asked for once by every check that has read the page.
    virtual QString snapshotPath() const = 0;
};

// One check of the monitored page: reload, read, compare with the snapshot once the page has
// settled, show the notice when the page has news (IsNews), replace the snapshot after a change.
// It traps every failure: what the service, the page or the browser does is reported for that
// check and the next tries again; a lost browser, or one that failed in three checks in a row, is
// replaced and logged in again; only a fault of the program itself closes the program, said in a
// box first. Its waits let the program go on answering the user.
class UpdateCheck {
  public:
    // Works with the owner's hidden browser on the service's pages, keeps the snapshot with
    // `files`, and tells `state` what every check and login found (a state of its own when null).
    UpdateCheck(CheckHost& host, HiddenBrowser& hidden, ServiceAddress service,
                textfileManager& files, MonitorState* state = nullptr);

    // true exactly when this check showed the new-article notice. With notification off it only
    // reloads and makes sure the snapshot exists, as the notice's own check does (which the check
    // that showed the notice runs in that check's turn once the notice has closed). A check that
    // comes while the hidden browser is in use (a check, a login, the credentials dialog) is
    // dropped and answers false; so is one with notification on while the time the service asked
    // for (Retry-After) lasts, and any once the check has closed the program.
    Task<bool> CheckUpdate(bool blnNotify);
    bool isRunning() const { return m_running > 0; }

    // "すぐに確認". `editLogin` is the credentials flow, true when it ended logged in; it opens
    // only when the user must mend the login (no credentials, or the service refused them).
    // Always answers: the notice, "新着記事はありません。" after a check that read and compared
    // the page, or why the check could not. During a running check it waits for that check and
    // answers with its outcome, unless that check had begun its load before the question and
    // found nothing new: then the page is loaded once more and that check answers, so an article
    // that came in between is not left to the next minute. It does nothing while that check's
    // notice or the credentials dialog is open. After a login that is under way (the one at
    // load, a credential change) it checks once that login has ended.
    Task<void> CheckNow(std::function<Task<bool>()> editLogin);

  private:
    // What a check with notification on came to, for "すぐに確認"'s answer.
    struct Answer {
        bool notified = false;
        bool compared = false;       // the page was read and compared with the snapshot
        bool boxShown = false;       // the check has already said what went wrong in a box
        bool closedProgram = false;  // it ended the program: there is nothing to answer
        QString reason;              // why it could not compare, in the monitoring state's words
        // When its load of the page began, in the order of m_loadsBegun; 0 before it has.
        quint64 load = 0;
    };
    // The answer is "新着記事はありません。".
    static bool saysNoNews(const Answer& outcome);
    Task<void> answer(Answer answer);
    // The check itself, for a caller that holds the hidden browser's turn.
    Task<bool> runCheck(bool blnNotify, const HiddenBrowser::Turn& turn);
    // true when it showed the notice.
    Task<bool> runSteps(bool blnNotify, const HiddenBrowser::Turn& turn);
    // The steps of runSteps that have a name of their own, in their order. Each says itself what
    // went wrong (to the state, in a box or in the log); false: the check ends there.
    // A hidden browser that is there and logged in, started or logged in again where it is not.
    Task<bool> readyToLoad();
    // The watched page reloaded (or loaded anew where the browser has left it) and its load
    // ended; false when it failed, with a Retry-After the service asked for kept.
    Task<bool> loadPage(Browser& browser, bool blnNotify, QString watched);
    // The page's text into `text`, once it has had its pause; false when the page is not the
    // watched members' page (another site, the login form, another page of the service).
    Task<bool> readWatchedPage(Browser& browser, QString watched, QString& text);
    // The snapshot made of the page as it settles, which `text` then holds; false when it cannot
    // be written.
    Task<bool> firstSnapshot(Browser& browser, QString path, QString& text);
    // The notice, naming the new lines, then its own check once it has closed.
    Task<void> announceNews(Browser& browser, const HiddenBrowser::Turn& turn,
                            const QString& strNewText, const QString& strStoredText);
    // The snapshot replaced by the page's text; what it should hold is kept when it cannot be.
    Task<void> replaceSnapshot(QString path, QString text);
    // The page's text once it has settled, and how it compares with `stored` (the snapshot) as
    // the check compares them; Changed when there is no snapshot (null).
    struct Settled {
        QString text;
        ContentChange change = ContentChange::Changed;
    };
    // `text` when it is as `stored` has it, else read again until it holds still or matches
    // `stored`. Said once in the log when it does not settle within the bound.
    Task<Settled> settledText(Browser& browser, QString text, const QString* stored);
    Task<void> recover();
    Task<void> browserUnavailable(QString reason);
    Task<void> loginAgain();
    // What the check found, for the tray and the log.
    void report(MonitorState::Condition condition, const QString& detail = QString());
    // What a login found; a failure is said in a box when it is news (not what the last check
    // already found), so an outage is said once, not at every check.
    Task<void> reportLogin(QString what);
    // Said once until the snapshot works again.
    Task<void> snapshotUnusable(QString path);
    void snapshotUsable();

    CheckHost& m_host;
    HiddenBrowser& m_hidden;
    // Only a page of the service's own origin is the service's page.
    ServiceAddress m_service;
    textfileManager& m_files;
    MonitorState m_ownState;
    MonitorState& m_state;
    int m_running = 0;
    bool m_noticeOpen = false;
    Answer m_current;   // of the check with notification on that runs
    Answer m_last;      // of the last one that ended
    Gate m_checkEnded;  // "すぐに確認"s that wait for a running check
    // Loads of the page that checks with notification on have begun: a question holds it against
    // the load of the check it waits for.
    quint64 m_loadsBegun = 0;
    bool m_closed = false;
    bool m_browserFailureShown = false;
    bool m_snapshotFailureShown = false;
    bool m_unsettledSaid = false;  // until a page's text settles again
    int m_browserFailures = 0;     // checks in a row that a browser call failed in
    QDateTime m_notBefore;         // the service asked for time: no minute's check until then
    // What the snapshot should hold but could not be written with; empty once it was.
    std::optional<QString> m_unsavedSnapshot;
};

#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Articles.h"

// The one account the site accepts.
struct Account {
    std::string email;
    std::string password;
};

// The login page as tests want to see it: whole, missing one of the things a login needs, whole
// behind a dialog that stops its load before the forms, laid out as other sites lay it out (the
// login form first of two forms, or third of three), with its form put in by a script 1.5 s
// after the load, built as script-built sites build it (a form without an address of its own
// whose submit event posts the fields by fetch; the fields in no form, posted by a button's
// script), in a frame (of the site's own origin, or of another), or posting to an address of its
// own (/session) that serves no page, with a form token, as many frameworks do.
enum class LoginPageVariant {
    Normal,
    NoEmail,
    NoPassword,
    OneForm,
    Alert,
    FormFirst,
    FormThird,
    LateForm,
    ScriptForm,
    ScriptFormLate,
    NoForm,
    Frame,
    ForeignFrame,
    SessionForm
};

std::optional<LoginPageVariant> LoginPageVariantFromName(const std::string& name);
// "normal, no-email, ... or late-form", for the answer to a name that is none of them.
std::string LoginPageVariantNames();

// The top page as the real web serves it on some days: with a dialog, with a request of a third
// party that never ends, with a script that never returns, sending the visitor once to another
// page of the site, with its article list put in by a script (1 s after the load at one view, 5 s
// at the next, and so on), or opening a window at every load. The article list and the logout
// link stay in every one.
enum class TopPageVariant {
    Normal,
    Alert,
    Confirm,
    LateAlert,
    BeforeUnload,
    StalledImage,
    StalledFrame,
    StalledScript,
    BusyScript,
    MetaRefresh,
    ScriptRedirect,
    LateList,
    Popup,
    SlowLine,
    CutLine,
    SelfReload,
};

std::optional<TopPageVariant> TopPageVariantFromName(const std::string& name);
// "normal, alert, ... or script-redirect", for the answer to a name that is none of them.
std::string TopPageVariantNames();

struct TopPageView {
    std::vector<std::string> titlesNewestFirst;
    std::vector<int> numbersNewestFirst;  // each article's number, for the address of its page
    TopPageVariant variant = TopPageVariant::Normal;
    int listDelayMilliseconds = 0;  // the late list's: how long after the load it comes
};

struct SiteStats {
    long submissions = 0;
    long logins = 0;
    long failedLogins = 0;
    long topViews = 0;
    long loginPageViews = 0;
    long logouts = 0;
    long memberSearches = 0;  // search pages shown to a logged-in member
    long sessions = 0;        // sessions valid now; not a counter, so a reset leaves it alone
    long heldRequests = 0;    // site requests held back by the delay now; not a counter either
    long noticeViews = 0;
    long articleViews = 0;     // article pages shown to a logged-in member
    long stalledRequests = 0;  // requests to /stalled/ held now; not a counter
    // Requests whose address holds a password (a query field named like one): what a login
    // page's fields sent by the form's bare submit() become.
    long passwordsInAddresses = 0;
};

// Everything the site remembers. Both listeners serve on thread pools, so every member is read
// and written under one mutex; nothing hands out references into the state.
class SiteState {
  public:
    using Clock = std::chrono::steady_clock;

    SiteState(Account account, int articles, std::optional<std::chrono::seconds> demoArticleAfter);

    // --- the site's side ---
    bool HasSession(const std::string& sessionId);
    // Counts the submission; gives a new session id, or nothing when the account does not match.
    std::optional<std::string> Login(const std::string& email, const std::string& password);
    void Logout(const std::string& sessionId);
    // The top page to show now; counts the view. A variant that sends the visitor elsewhere
    // serves this one view and gives way to the normal page, as a site's notice is shown once.
    TopPageView TopPage();
    void CountLoginPageView();
    void CountMemberSearch();
    void CountNoticeView();
    // The title of the article with that number, counting the view; nothing when there is none.
    std::optional<std::string> ArticleView(int number);
    void CountPasswordInAddress();
    // A login form posted that never reached the account check (an error, a lapsed token).
    void CountSubmission();
    LoginPageVariant LoginPage();
    // The status every site answer should have instead of its own; nothing when answers are normal.
    std::optional<int> FaultStatus();
    // The Retry-After (seconds) that goes with the fault status; 0 for none.
    int FaultRetryAfter();
    // How the next login form posted to /session is answered, used up by this one: as usual
    // (nothing), an error status, or its form token lapsed (0).
    std::optional<int> TakeSubmitAnswer();
    // Holds the answer to a request for that path back for the delay set, or less when the
    // service is ending.
    void WaitForDelay(const std::string& path);
    // Where the login page ("login") or the top page ("top") sends every visitor instead of
    // answering; empty when it answers as usual.
    std::string RedirectFor(const std::string& page);
    // Holds a request to /stalled/ until the top page is set again or the service ends, and at
    // most ten minutes: a stalled page is for a test to end, but a lost test must not leave the
    // service's workers taken for good.
    void HoldStalled();

    // --- the control side ---
    void AddArticle(const std::optional<std::string>& title);
    bool RemoveNewestArticle();
    bool EditNewestArticle(const std::string& title);
    // Replaces the list; with titleBytes, every title is padded to about that many bytes.
    void SetArticles(int count, std::optional<std::size_t> titleBytes);
    void SetFaultStatus(int status, int retryAfter = 0);  // 0 or 200 restores normal answers
    // The next `count` forms posted to /session get `answer`: an error status, or 0 for a lapsed
    // form token (the login form again, without a word of why).
    void SetNextSubmits(int answer, int count);
    // An empty path delays every answer; a path only the answers to requests for it.
    void SetDelay(std::chrono::milliseconds delay, const std::string& path = {});
    void SetRedirect(const std::string& page, const std::string& target);  // empty target: none
    void ExpireSessions();
    void SetLoginPage(LoginPageVariant variant);
    // Lets every stalled request go too, so that setting the page again ends the stall it began.
    void SetTopPage(TopPageVariant variant);
    void SetAccount(Account account);
    SiteStats Stats();
    void ResetStats();
    // Moves the site's clock on, as if that much time had passed, so that a test need not wait
    // for the demo article; nothing else keeps time by it.
    void AdvanceClock(std::chrono::seconds by);

    // Wakes every delayed and stalled answer; used when the service ends.
    void Shutdown();

  private:
    void AddArticleLocked(const std::optional<std::string>& title);
    void AddDueDemoArticleLocked();
    Clock::time_point NowLocked() const { return Clock::now() + clockAdvance_; }
    std::string NewSessionIdLocked();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool shuttingDown_ = false;

    Account account_;
    std::vector<Article> articles_;  // oldest first; pages show them the other way round
    int nextArticleNumber_ = 1;
    std::set<std::string> sessions_;
    std::random_device random_;
    SiteStats stats_;

    std::optional<int> faultStatus_;
    int faultRetryAfter_ = 0;
    int submitAnswer_ = 0;
    int submitAnswers_ = 0;  // how many submits are still to get it
    std::chrono::milliseconds delay_{0};
    std::string delayPath_;  // empty: every path
    long held_ = 0;
    std::map<std::string, std::string> redirects_;
    LoginPageVariant loginPage_ = LoginPageVariant::Normal;
    TopPageVariant topPage_ = TopPageVariant::Normal;
    long stalled_ = 0;
    long stallRound_ = 0;     // a stalled request waits for as long as this stays as it found it
    long lateListViews_ = 0;  // since the late list was set

    std::optional<std::chrono::seconds> demoArticleAfter_;
    std::optional<Clock::time_point> demoArticleDue_;  // set by the first successful login
    Clock::duration clockAdvance_{0};
};

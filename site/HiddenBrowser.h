#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "async/Async.h"
#include "browser/Browser.h"
#include "site/ServiceAddress.h"
#include "site/SiteAccess.h"

// The one owner of the hidden browser that stays logged in: the browser itself, whether it is
// logged in, and whether there is one at all. Every user (the check and its recovery, the login
// at load, the credentials flow, the exit) goes through it, and one flow at a time works with the
// browser: it holds a Turn for as long as it does, and nothing else replaces the browser meanwhile.
class HiddenBrowser {
  public:
    // A login, and the HTTP status of an error answer to it.
    using Login = std::function<Task<basMain::LoginResult>(Browser&, int& failedStatus)>;
    using Logout = std::function<Task<void>(Browser&)>;
    // The credentials as they stand now: the owner's, which the user may change at any time.
    using Credentials = std::function<SettingsFile::Credentials()>;

    // Logs in and out of the service with the credentials as they stand at each login.
    HiddenBrowser(BrowserFactory& factory, const ServiceAddress& service,
                  const Credentials& credentials);
    // With other ways to log in and out (tests); `credentials` still tells which were refused.
    HiddenBrowser(BrowserFactory& factory, Login login, Logout logout, Credentials credentials);
    ~HiddenBrowser();
    HiddenBrowser(const HiddenBrowser&) = delete;
    HiddenBrowser& operator=(const HiddenBrowser&) = delete;

    // For tests and benchmarks that look at which browser it is; the program reaches the browser
    // only through a Turn.
    Browser* browserForTesting() const { return m_browser.get(); }
    // No browser to work with: none started yet, or the last start failed.
    bool missing() const { return !m_browser; }
    bool blnLoggedIn() const { return m_loggedIn; }
    void setLoggedIn(bool loggedIn) { m_loggedIn = loggedIn; }

    // Quits the current browser and starts a new hidden one. Throws BrowserError when none can be
    // had; the browser is then missing. Throws ProgramEnding once shut down.
    Task<void> replace();
    // What renew came to: a new browser, or why none could be started. A login it was asked for
    // is recorded as every login is (blnLoggedIn, lastLogin).
    struct Renewal {
        bool started = false;
        QString failure;  // why no browser could be started, as the start said it
    };
    enum class ThenLogIn { No, Yes };
    // replace, then login when asked and a browser started. Throws nothing but ProgramEnding:
    // every caller that starts a hidden browser needs what happened, not an exception. A start
    // that fails is logged once here.
    Task<Renewal> renew(ThenLogIn thenLogIn);
    // Logs the current browser in and records the outcome; false without a browser. A browser lost
    // on the way is let go of, so the next check starts a new one (missing() is then true). Once
    // the service has refused the current credentials, they are not sent again: a login with them
    // fails at once until the user gives credentials (or the program starts anew), so a site that
    // locks an account after repeated failures does not lock the user out.
    Task<bool> login();
    // The service refused the mail address and password as they stand now.
    bool refused() const;
    // Only the user can mend the last login: no mail address, credentials the service refused,
    // or a login that failed otherwise (a login page that sent the browser off the service). Any
    // other failed login (the service out of reach, a login page without its form, a login that
    // did not complete) is tried again by itself.
    bool needsCredentials() const;
    // The members' page: where the last login that worked ended. A check watches it, wherever
    // the page may have sent the browser since; empty before a login has worked.
    QString watchedAddress() const { return m_watched; }
    // How the last login ended, and the HTTP status of an error answer to it.
    basMain::LoginResult lastLogin() const { return m_lastLogin; }
    int lastFailedStatus() const { return m_lastFailedStatus; }
    // The service's base address, for what the user is told; empty with other ways to log in.
    QString serviceAddress() const { return m_serviceAddress; }
    // The user has just given credentials (the credentials dialog): they are tried again.
    void credentialsGiven() { m_refused.reset(); }
    // Logs the current browser out; nothing without a browser. Never fails.
    Task<void> logout();
    // The hidden browser's session, for a window that is to open in it at watchedAddress(): every
    // cookie of the service's host, whatever its path. Read whichever flow holds the browser,
    // without the turn (the check that shows the notice holds it until the notice closes), and
    // the browser read from stays until the read has ended. Nothing when it is not logged in,
    // while the credentials dialog is open, with other ways to log in, or when the browser was
    // replaced or logged out during the read. Never fails; held in memory only.
    Task<QJsonArray> sessionCookies();

    // While a flow holds the turn, no browser it may hold across a wait is destroyed: one that is
    // replaced, lost or quit (the program ending) stays until the turn ends, and every call to it
    // fails as a lost browser (BrowserError, kBrowserGone) meanwhile.
    class Turn {
      public:
        Turn(Turn&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn();

        // The current browser; null when there is none (not started, lost, or the program ends).
        Browser* browser() const;

      private:
        friend class HiddenBrowser;
        explicit Turn(HiddenBrowser* owner) : m_owner(owner) {}
        HiddenBrowser* m_owner;
    };
    // The turn when no one has it, else nothing: for what is dropped while another flow runs.
    // Nothing once the browser is shut down.
    std::optional<Turn> tryTake();
    // Waits for the turn, after those already waiting. Throws ProgramEnding once the browser is
    // shut down, also to those that were waiting then.
    Task<Turn> take();

    // While one lives, a dialog about the browser is open (the credentials dialog): a tick that
    // comes meanwhile is dropped, as it is while a flow runs.
    class DialogOpen {
      public:
        explicit DialogOpen(HiddenBrowser& owner) : m_owner(owner) { ++m_owner.m_dialogs; }
        ~DialogOpen() { --m_owner.m_dialogs; }
        DialogOpen(const DialogOpen&) = delete;
        DialogOpen& operator=(const DialogOpen&) = delete;

      private:
        HiddenBrowser& m_owner;
    };

    bool dialogOpen() const { return m_dialogs > 0; }
    // A flow holds the turn or waits for it, or a dialog about the browser is open.
    bool inUse() const { return m_held || m_dialogs > 0 || m_queue.hasWaiters(); }

    // Quits the browser for good (its process ends now); later starts fail, and no turn is given
    // again. A flow still waiting with the browser finds it gone when it wakes.
    void shutDown();

  private:
    void quitBrowser();
    std::pair<QString, QString> currentCredentials() const;
    // Destroys the browsers quit meanwhile, once no turn and no read can use them.
    void dropRetired();

    // While one lives, a flow reads from the browser without the turn: one replaced, lost or quit
    // meanwhile stays until the last reader has gone, as it does until a turn ends.
    class Reading {
      public:
        explicit Reading(HiddenBrowser& owner) : m_owner(owner) { ++m_owner.m_readers; }
        ~Reading() {
            --m_owner.m_readers;
            m_owner.dropRetired();
        }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

      private:
        HiddenBrowser& m_owner;
    };

    BrowserFactory& m_factory;
    Credentials m_credentials;
    Login m_login;
    Logout m_logout;
    std::unique_ptr<Browser> m_browser;
    // Browsers quit while a turn was held or a read ran, destroyed when both have ended.
    std::vector<std::unique_ptr<Browser>> m_retired;
    int m_readers = 0;
    bool m_loggedIn = false;
    basMain::LoginResult m_lastLogin = basMain::LoginResult::Failed;
    int m_lastFailedStatus = 0;
    QString m_serviceAddress;
    QString m_watched;
    // The credentials the service refused: mail address and password.
    std::optional<std::pair<QString, QString>> m_refused;
    bool m_held = false;
    int m_dialogs = 0;
    bool m_shutDown = false;
    Gate m_queue;
};

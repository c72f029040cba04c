#pragma once
#include <QStringView>

#include <memory>

#include "async/Async.h"
#include "browser/Browser.h"
#include "settings/SettingsFile.h"
#include "site/MessageHost.h"
#include "site/ServiceAddress.h"

class HiddenBrowser;

namespace basMain {

// Only a page of a logged-in member shows this text (its logout link): a login finds an existing
// login by it, and a check finds by its absence that the service has ended the session.
inline constexpr QStringView kLoggedInMarker = u"ログアウト";

// How a login ended: logged in; refused by the service (its failure text, or its login form
// again, after the form was sent); the service out of reach (no connection, an error answer, no
// answer in time), which says nothing about the credentials; the browser lost on the way (its
// process ended or stopped answering); the service's page could not be read (its own script kept
// it busy); the login page lacks the login form's fields, also once its script has had a few
// seconds to put them in; the answer to the form shows neither the logged-in marker nor a
// refusal, so the login did not complete; or failed otherwise (a page that is not the service's,
// no browser). None of these but Refused and Failed is the credentials' fault.
enum class LoginResult {
    LoggedIn,
    Refused,
    Unreachable,
    ErrorAnswer,
    NoAnswer,
    Failed,
    BrowserLost,
    Unreadable,
    NoLoginForm,
    Incomplete
};

// The mail address and password a login sends, as its caller has them.
using Credentials = SettingsFile::Credentials;

// Logs the browser in with those credentials, or finds it logged in already. The credentials are
// filled in only on a page of the service's own origin. Never throws and shows nothing: callers
// decide what a failure means. The caller holds the browser until the login has ended. An error
// answer's HTTP status goes to `failedStatus` (0 for every other ending).
Task<LoginResult> LoginSiteOutcome(Browser& browser, ServiceAddress service,
                                   Credentials credentials, int* failedStatus = nullptr);
// The same; true only when it ended logged in.
Task<bool> LoginSite(Browser& browser, ServiceAddress service, Credentials credentials);

// Logs the browser out. Whatever goes wrong is dropped quietly.
Task<void> LogoutSite(Browser& browser, ServiceAddress service);

// How a change of credentials ended: the dialog cancelled, or the credentials taken and then
// logged in or not.
enum class LoginEdit { Cancelled, LoggedIn, LoginFailed };

// The credentials the user has just given: once the hidden browser's turn has come (a running
// check ends first), logs it out, stores the credentials in memory and in the settings file, and
// logs it in again with them (the hidden browser reads them from memory, as its owner said),
// starting a browser when there is none. A settings file that cannot be written, no browser and a
// login that did not work are said through `messages`. The outcome is recorded in the owner's
// logged-in flag.
Task<LoginEdit> LogInWithCredentials(HiddenBrowser& hidden, MessageHost& messages,
                                     SettingsFile::Credentials credentials);

// The warnings, each a message that the calling flow awaits.
// The one warning for a login the service refused, wherever it was tried (the load, the
// recovery of a lost browser, the credentials dialog).
Task<void> WarnLoginFailed(MessageHost& messages);
// Says that no browser could be started, with the reason when there is one.
Task<void> WarnNoBrowser(MessageHost& messages, QString reason);
// Says that the service could not be reached, or answered with an error (`status`), or did not
// answer in time, or that its login page has no login form or its login did not complete, at its
// address; the credentials are not in question.
Task<void> WarnServiceProblem(MessageHost& messages, LoginResult result, QString address,
                              int status = 0);
// Says that the browser was lost while it logged in; the credentials are not in question.
Task<void> WarnBrowserLost(MessageHost& messages);
// The warning that fits a login that did not work: the credentials, the service, or the browser.
Task<void> WarnLoginResult(MessageHost& messages, LoginResult result, QString address,
                           int status = 0);

// A new visible browser window, logged in (or showing where the login stopped). The window
// stays open for the user; the caller may use the object further and then drop it. Throws
// BrowserError when no browser can be had.
// With the hidden browser's session (HiddenBrowser::sessionCookies, and its watchedAddress as the
// members' page), the window is given the cookies and opens the members' page, not the login
// page, which a cookie scoped to the members' path would not reach: no form, no new login at the
// service, and the password is typed nowhere. Only when that page does not show the member
// logged in (the session has ended at the service), or without a session, does it log in by the
// form, with those credentials.
Task<std::unique_ptr<Browser>> OpenSiteWindow(BrowserFactory& factory, ServiceAddress service,
                                              Credentials credentials, QJsonArray cookies = {},
                                              QString membersPage = {});

}  // namespace basMain

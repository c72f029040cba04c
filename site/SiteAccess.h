#pragma once
#include <memory>

#include "site/Browser.h"
#include "site/ServiceAddress.h"

namespace basMain {

// Logs the browser in with the current mail address and password, or finds it logged in
// already. True unless the login page could not be filled in or the answer shows the failure
// text. Never throws and shows nothing: callers decide what a failure means.
bool LoginSite(Browser& browser, const ServiceAddress& service);

// Logs the browser out. Whatever goes wrong is dropped quietly.
void LogoutSite(Browser& browser, const ServiceAddress& service);

// How the credentials dialog ended: cancelled, or confirmed and then logged in or not.
enum class LoginEdit { Cancelled, LoggedIn, LoginFailed };

// Asks for new credentials, stores them in memory and in the settings file, and logs the
// browser out and in again with them; a refused login is announced with the warning box.
LoginEdit EditLoginSettingsOutcome(Browser& browser, const ServiceAddress& service);
// The same; true only when it ended logged in.
bool EditLoginSettings(Browser& browser, const ServiceAddress& service);

// The one warning for a login the service refused, wherever it was tried (the load, the
// recovery of a lost browser, the credentials dialog).
void WarnLoginFailed();
// Says that no browser could be started, with the reason when there is one.
void WarnNoBrowser(const QString& reason);

// A new visible browser window, logged in (or showing where the login stopped). The window
// stays open for the user; the caller may use the object further and then drop it. Throws
// BrowserError when no browser can be had.
std::unique_ptr<Browser> OpenSiteWindow(BrowserFactory& factory, const ServiceAddress& service);

}  // namespace basMain

#pragma once
#include "site/site.h"

namespace basMain {
// The credentials as the settings in memory hold them now: what every login of the program sends.
Credentials CurrentCredentials();

// The favourite page command: the address is read from the settings file at every use, opened in
// a new visible browser that is logged in first, in the hidden browser's session when it has one
// to give. Every browser failure ends it without a message.
Task<void> OpenFavoritePage(BrowserFactory& browsers, ServiceAddress service,
                            HiddenBrowser* hidden = nullptr);
}  // namespace basMain

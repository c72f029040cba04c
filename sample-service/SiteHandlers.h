#pragma once
#include <string>

#include <httplib.h>

#include "SiteState.h"

// The site a browser sees: the login page of one organisation, the top page with the article
// list, a notices page for members, the logout page, a search page and the third-party requests
// that never end. Every answer first goes
// through the fault settings.
void InstallSiteHandlers(httplib::Server& server, SiteState& state, const std::string& code);

// The name of the session cookie.
inline constexpr const char* kSessionCookie = "tavlo_session";

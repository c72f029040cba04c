#pragma once
#include <string>

#include <httplib.h>

#include "SiteState.h"

// The site a browser sees: the login page of one organisation, the top page with the article
// list, a notices page for members, the logout page, a search page and the third-party requests
// that never end. Every answer first goes
// through the fault settings. With a members' path (such as /members) the top page, the notices
// and the search page are under it, and the session cookie is scoped to it (Path, HttpOnly,
// SameSite=Strict), as some sites scope theirs; empty: the whole site.
void InstallSiteHandlers(httplib::Server& server, SiteState& state, const std::string& code,
                         const std::string& membersPath = {});

// The name of the session cookie.
inline constexpr const char* kSessionCookie = "tavlo_session";

#pragma once
#include <chrono>
#include <functional>

#include <httplib.h>

#include "SiteState.h"

// The control interface tests and the demo use to change the site while a browser watches it.
// `refuseSite` closes the site's listener for the given time and returns once it is closed.
void InstallControlHandlers(httplib::Server& server, SiteState& state,
                            std::function<void(std::chrono::milliseconds)> refuseSite);

#pragma once
// The site room: the factory that makes Chromium browsers, the monitored service's address, the
// hidden browser's owner, and logging a browser in and out of the service.
#include "site/ChromiumBrowserFactory.h"
#include "site/HiddenBrowser.h"
#include "site/ServiceAddress.h"
#include "site/SiteAccess.h"

#pragma once
// The site room: the scriptable browser, the monitored service's address, and logging a browser
// in and out of the service.
#include "site/Async.h"
#include "site/Browser.h"
#include "site/ChromiumBrowser.h"
#include "site/HiddenBrowser.h"
#include "site/ServiceAddress.h"
#include "site/SiteAccess.h"

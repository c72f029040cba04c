#pragma once
// The site room: the monitored service's address, the hidden browser's owner, and logging a
// browser in and out of the service. Which browser program answers is no concern of it.
#include "site/HiddenBrowser.h"
#include "site/ServiceAddress.h"
#include "site/SiteAccess.h"

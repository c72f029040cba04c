#pragma once
// The site room: the monitored service's address, the hidden browser's owner, logging a browser
// in and out of the service (and the page scripts that find and send its login form), the words
// it says of each failure, and the host interface through which its flows and those above them
// tell the user something. Which browser program answers, and how a message is shown, is no
// concern of it.
#include "site/FailureWording.h"
#include "site/HiddenBrowser.h"
#include "site/LoginForm.h"
#include "site/MessageHost.h"
#include "site/ServiceAddress.h"
#include "site/SiteAccess.h"

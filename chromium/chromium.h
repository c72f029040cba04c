#pragma once
// The chromium room: the Browser that Chromium is, and the factory that finds Chromium and makes
// one; below it the page session that its page's calls and scripts go through, the load watcher
// that follows its loads, the browser's process with its keeper, and the DevTools connection over
// the pipe with the transport that frames its messages. It runs the scripts it is given and knows
// no login.
#include "chromium/ChromiumBrowser.h"
#include "chromium/ChromiumBrowserFactory.h"
#include "chromium/ChromiumProcess.h"
#include "chromium/DevToolsConnection.h"
#include "chromium/DevToolsTransport.h"
#include "chromium/LoadWatcher.h"
#include "chromium/PageSession.h"
#include "chromium/WindowCascade.h"

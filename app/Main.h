#pragma once
#include <memory>

#include "site/site.h"

class frmMain;

namespace basMain {
// Start-up: reads the settings, asks for the credentials on a first run, and loads the hidden
// host window. Returns the host window that now keeps the program alive, or nothing when the
// program is to end at once (the first-run dialog was cancelled, or no browser could be started).
std::unique_ptr<frmMain> Main(const ServiceAddress& service, BrowserFactory& browsers);
}  // namespace basMain

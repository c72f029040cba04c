#pragma once
#include "site/ServiceAddress.h"

namespace basMain {
// Start-up. Returns true when a host window now keeps the program alive, so the caller runs the
// event loop; false when the program is to end at once.
bool Main(const ServiceAddress& service);
}  // namespace basMain

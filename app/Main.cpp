#include "app/Main.h"

namespace basMain {
bool Main(const ServiceAddress& service) {
    Q_UNUSED(service);
    return false;
}
}  // namespace basMain

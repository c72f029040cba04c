#pragma once
#include <QString>

namespace PrivateFolder {
// Creates every missing folder of the absolute path with mode 0700, and makes sure the last one
// is ours and closed to everyone else. False when that cannot be had.
bool ensure(const QString& folder);
}  // namespace PrivateFolder

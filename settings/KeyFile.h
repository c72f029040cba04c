#pragma once
#include <QString>

#include "settings/SecretKey.h"

// The key in a file of its own, kFileName in the program's data folder: the key's place where the
// desktop has no keyring, and where it was kept before the keyring was used.
//
// A file that anyone else could read or have swapped (group or other permission bits, not owned
// by us, not a plain file, the wrong size) is refused: never used, and never replaced.
namespace KeyFile {

enum class State { Loaded, Missing, Refused };

inline constexpr const char* kFileName = "password.key";

QString path(const QString& folder);
State load(const QString& folder, SecretKey& key);
// A new random key in a new file (0600, the folder made 0700). When another process has made one
// meanwhile, that one is loaded instead.
State create(const QString& folder, SecretKey& key);
// False when the file is still there afterwards.
bool remove(const QString& folder);

}  // namespace KeyFile

#pragma once
#include <QString>

// Where the key that protects the stored password lives, for those who say where the program's
// files are; only the settings room reads or writes the key itself.
namespace PasswordKey {
// $XDG_DATA_HOME/TavloMonitor, else ~/.local/share/TavloMonitor, read from the environment at
// each call. Empty when neither can be found.
QString defaultFolder();
}  // namespace PasswordKey

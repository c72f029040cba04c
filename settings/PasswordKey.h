#pragma once
#include <QString>
#include <chrono>

#include "settings/PasswordProtection.h"

// Where the key that protects the stored password lives: in the desktop's keyring when one runs
// on the session bus and answers at the start, else in the file KeyFile::kFileName of the program's
// data folder. Only the settings room reads or writes the key itself; the others learn where it is,
// to say so.
namespace PasswordKey {

// $XDG_DATA_HOME/TavloMonitor, else ~/.local/share/TavloMonitor, read from the environment at
// each call. Empty when neither can be found.
QString defaultFolder();

// The keyring item's name as the keyring's own tools list it (seahorse's "Passwords and Keys"),
// with the attributes secret-tool finds it by.
QString keyringItemName();

enum class Place { Keyring, File };

// What the start waits for the keyring, at most, for each of its calls.
inline constexpr std::chrono::milliseconds kKeyringLimit{5000};

// Finds the key for this run, once, at the start and before anything reads the password, and
// says in the log where it is (never the key). A key in the keyring is held in memory for the run.
// A key file found while the keyring answers is moved into it: written, read back, and the file
// removed only once the keyring holds the same key. When there is neither, a new key is made and
// moved in the same way. Without a keyring (no session bus, none that answers in time, a refusal)
// the file is the key, as it always was, and is never removed. A keyring that is not running is
// not started for it.
Place prepare(std::chrono::milliseconds limit = kKeyringLimit);

// The protection for this run: the keys prepare() holds, else the key file in defaultFolder().
PasswordProtection protection();

// Lets go of the keys held, as the end of a run does; for tests that start a run again.
void forgetForTesting();

}  // namespace PasswordKey

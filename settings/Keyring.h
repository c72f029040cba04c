#pragma once
#include <QByteArray>
#include <QString>
#include <chrono>

// The desktop's keyring (the Secret Service that GNOME's keyring and others offer, or KWallet),
// reached through QtKeychain: one item, the password's key, read, written and removed. All the
// program knows of the keyring is here.
//
// Each call waits for the keyring's answer, never longer than its limit: a keyring that is
// locked and asks to be unlocked, or one that does not answer at all, is a failure once the limit
// has passed, not a wait without end. The wait turns Qt's event loop (QtKeychain answers through
// it), so these are called at the start, before any window or flow exists whose events could run
// inside the wait.
namespace Keyring {

// The item's service and key. In the Secret Service the item is labelled kService, with the
// attributes server=kService and user=kItem (QtKeychain's names), which secret-tool finds it by.
inline constexpr const char* kService = "TavloMonitor";
inline constexpr const char* kItem = "password.key";

enum class Answer {
    Done,      // read, written or removed
    NotFound,  // the keyring answers but holds no such item
    Failed,    // no keyring, a refusal, or no answer within the limit: see problem
};

// Why no keyring can be asked: no session bus, or none of the names a keyring answers under
// (the Secret Service's, KDE's wallet's) owned on it. Empty when one is there. A keyring that is
// not running is not started: a desktop whose session has none would ask the user, at every
// start, to make one.
QString absence(std::chrono::milliseconds limit);

struct Reply {
    Answer answer = Answer::Failed;
    QByteArray data;  // what a read found; the caller wipes it
    QString problem;  // for the log; never the data
};

Reply read(std::chrono::milliseconds limit);
Reply write(const QByteArray& data, std::chrono::milliseconds limit);
Reply remove(std::chrono::milliseconds limit);

}  // namespace Keyring

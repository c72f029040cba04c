/*
 * Decides at the start whether the password's key comes from the keyring or the file, and builds
 * the protection object from that decision. prepare() has to run first: it fills a process-wide
 * list of keys that protection() reads, an empty list meaning the key file. Keys enter the list
 * only once the keyring has delivered one of the right size, so every earlier exit leaves the file
 * in charge.
 */
#include "settings/PasswordKey.h"

#include <sodium.h>

#include <cstring>
#include <memory>

#include "settings/EventLog.h"
#include "settings/KeyFile.h"
#include "settings/Keyring.h"
#include "settings/UserFolders.h"

namespace PasswordKey {

namespace {

// Built at the first call and shared by prepare(), protection() and forgetForTesting().
PasswordProtection::HeldKeys& heldKeys() {
    static PasswordProtection::HeldKeys keys;
    return keys;
}

// Key bytes on their way to or from the keyring, wiped when they go.
struct Wiped {
    // A reference, so the wipe covers what the array holds at the end of the scope, not at
    // construction; the array has to be declared first to outlive it.
    QByteArray& bytes;
    explicit Wiped(QByteArray& held) : bytes(held) {}
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { sodium_memzero(bytes.data(), std::size_t(bytes.size())); }
};

Place usingTheFile(const QString& folder, const QString& why) {
    EventLog::Write(
        QStringLiteral("password key: the file %1 (%2)")
            .arg(folder.isEmpty() ? QStringLiteral("(no data folder)") : KeyFile::path(folder),
                 why));
    return Place::File;
}

}  // namespace

QString defaultFolder() {
    return UserFolders::programFolder("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

QString keyringItemName() {
    return QStringLiteral("\"%1\" (server=%1, user=%2)")
        .arg(QLatin1String(Keyring::kService), QLatin1String(Keyring::kItem));
}

// The limit applies to each call, not to the whole: two bus questions, a read, a write and a read
// back can add up to nearly 25 s at 5 s each.
Place prepare(std::chrono::milliseconds limit) {
    // Keys of an earlier call have to go, or an exit to the file would leave them in use.
    heldKeys().clear();
    if (sodium_init() < 0)
        return usingTheFile(defaultFolder(), QStringLiteral("libsodium cannot start"));
    const QString folder = defaultFolder();
    const QString item = QStringLiteral("the keyring's item %1").arg(keyringItemName());

    const QString absent = Keyring::absence(limit);
    if (!absent.isEmpty())
        return usingTheFile(folder, QStringLiteral("no keyring: %1").arg(absent));
    Keyring::Reply found = Keyring::read(limit);
    // Also covers the read back below, which assigns to the same variable.
    Wiped foundWiped(found.data);
    if (found.answer == Keyring::Answer::Failed)
        return usingTheFile(folder, QStringLiteral("no keyring: %1").arg(found.problem));

    auto fileKey = std::make_shared<SecretKey>();
    KeyFile::State fileState = KeyFile::load(folder, *fileKey);
    // Taken before create() can turn Missing into Loaded, so that the log tells a moved key from a
    // new one.
    const bool hadFile = fileState == KeyFile::State::Loaded;
    if (found.answer == Keyring::Answer::NotFound) {
        // A new key is a file first, as it always was: should the keyring take it only after the
        // limit, or not at all, the file still holds the key that a password is then sealed with.
        if (fileState == KeyFile::State::Missing)
            fileState = KeyFile::create(folder, *fileKey);
        if (fileState != KeyFile::State::Loaded)
            return usingTheFile(folder,
                                QStringLiteral("the keyring holds no key, and the file cannot be "
                                               "used: anyone else could read or have swapped it"));
        QByteArray moving(reinterpret_cast<const char*>(fileKey->bytes), SecretKey::kSize);
        Wiped movingWiped(moving);
        const Keyring::Reply written = Keyring::write(moving, limit);
        if (written.answer != Keyring::Answer::Done)
            return usingTheFile(
                folder,
                QStringLiteral("the keyring did not take the key: %1").arg(written.problem));
        // The write's success alone does not remove the file: only the key read back does.
        found = Keyring::read(limit);
        if (found.answer != Keyring::Answer::Done)
            return usingTheFile(
                folder,
                QStringLiteral("the keyring did not give the key back: %1")
                    .arg(found.problem.isEmpty() ? QStringLiteral("no such item") : found.problem));
    }
    // Checked before the copy, which takes kSize bytes whatever the array holds. An item of
    // another size is not overwritten, and the run uses the file.
    if (found.data.size() != qsizetype(SecretKey::kSize))
        return usingTheFile(folder,
                            QStringLiteral("%1 holds no key of %2 bytes; it is left as it is")
                                .arg(item)
                                .arg(SecretKey::kSize));

    auto keyringKey = std::make_shared<SecretKey>();
    std::memcpy(keyringKey->bytes, found.data.constData(), SecretKey::kSize);
    // First in the list, so this key seals new passwords; a differing file key is added behind it
    // and only opens.
    heldKeys().push_back(keyringKey);
    QString line = QStringLiteral("password key: %1").arg(item);
    if (fileState == KeyFile::State::Loaded && fileKey->sameAs(*keyringKey)) {
        // A failed removal changes only the log line: the key is held already, and the next start
        // that gets this far tries again.
        if (!KeyFile::remove(folder))
            line += QStringLiteral("; the file %1, which holds the same key, cannot be removed")
                        .arg(KeyFile::path(folder));
        else if (hadFile)
            line += QStringLiteral(", moved there from the file %1, which is removed")
                        .arg(KeyFile::path(folder));
        else
            line += QStringLiteral(", made new");
    } else if (fileState == KeyFile::State::Loaded) {
        // Made while the keyring did not answer, most likely, and the password sealed with it
        // since: it goes on opening what it sealed, and nothing is lost by keeping it.
        heldKeys().push_back(fileKey);
        line += QStringLiteral(
                    "; the file %1 holds another key and is kept, so that what it "
                    "protects still opens")
                    .arg(KeyFile::path(folder));
    } else if (fileState == KeyFile::State::Refused) {
        line += QStringLiteral(
                    "; the file %1 is not used (anyone else could read or have swapped "
                    "it) and is left as it is")
                    .arg(KeyFile::path(folder));
    }
    EventLog::Write(line);
    return Place::Keyring;
}

PasswordProtection protection() {
    // An empty list means that prepare() chose the file or has not run; the object then gets its
    // key from the folder.
    if (heldKeys().empty())
        return PasswordProtection(defaultFolder());
    return PasswordProtection(heldKeys());
}

void forgetForTesting() {
    heldKeys().clear();
}

}  // namespace PasswordKey

#pragma once
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "settings/KeyFile.h"
#include "settings/SecretKey.h"

// Keeps the stored password readable by the current user alone: libsodium's secret box under a
// random 32-byte key, held in the desktop's keyring or in a file that only its owner may read
// (PasswordKey says which for this run). The protected form is one line of Base64 (standard
// alphabet, with padding) of a version byte, the nonce and the ciphertext of the password's
// UTF-16LE bytes; where the key is kept does not change it.
//
// A key file that anyone else could read or have swapped is never used, and never replaced
// (KeyFile): protecting then fails, and so does unprotecting.
class PasswordProtection {
  public:
    using HeldKeys = std::vector<std::shared_ptr<const SecretKey>>;

    // The key is the file KeyFile::kFileName in keyFolder (the program's:
    // PasswordKey::defaultFolder).
    explicit PasswordProtection(QString keyFolder);
    // Keys already in memory: the first protects, and any of them opens.
    explicit PasswordProtection(HeldKeys keys);

    // The protected form. With a key file, creates the folder (0700) and the key (0600) on first
    // use; nothing when there is no usable key.
    std::optional<QString> protect(const QString& password) const;

    // The password, or nothing when the text is not a protected form made under this key.
    // Never creates a key.
    std::optional<QString> unprotect(const QString& text) const;

    // Whether the text has the shape of the protected form (whatever key made it), so that one
    // which does not open is known for what it is and never taken for a plain-text password.
    static bool looksProtected(const QString& text);

    static constexpr const char* kKeyFileName = KeyFile::kFileName;

  private:
    QString m_keyFolder;
    HeldKeys m_keys;
};

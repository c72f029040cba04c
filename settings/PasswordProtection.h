#pragma once
#include <QString>
#include <optional>

// Keeps the stored password readable by the current user alone: libsodium's secret box under a
// random 32-byte key held in a file that only its owner may read. The protected form is one line
// of Base64 (standard alphabet, with padding) of a version byte, the nonce and the ciphertext of
// the password's UTF-16LE bytes.
//
// A key file that anyone else could read or have swapped (group or other permission bits, not
// owned by us, not a plain file, the wrong size) is never used, and never replaced: protecting
// then fails, and so does unprotecting.
class PasswordProtection {
  public:
    // The key is the file kKeyFileName in keyFolder (the program's: PasswordKey::defaultFolder).
    explicit PasswordProtection(QString keyFolder);

    // The protected form. Creates the folder (0700) and the key (0600) on first use; nothing
    // when there is no usable key.
    std::optional<QString> protect(const QString& password) const;

    // The password, or nothing when the text is not a protected form made under this key.
    // Never creates a key.
    std::optional<QString> unprotect(const QString& text) const;

    // Whether the text has the shape of the protected form (whatever key made it), so that one
    // which does not open is known for what it is and never taken for a plain-text password.
    static bool looksProtected(const QString& text);

    static constexpr const char* kKeyFileName = "password.key";

  private:
    QString m_keyFolder;
};

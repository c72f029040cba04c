#include "settings/inifileModule.h"

#include "settings/IniStore.h"
#include "settings/PasswordKey.h"
#include "settings/PasswordProtection.h"

namespace inifileModule {

QString GetIniString(const QString& key, const QString& section, const QString& defaultValue,
                     const QString& file) {
    const QString value = IniStore(file).value(key, section);
    return value.isEmpty() ? defaultValue : value;
}

bool WriteIniString(const QString& value, const QString& key, const QString& section,
                    const QString& file) {
    return IniStore(file).setValue(value, key, section);
}

QString GetIniPassword(const QString& key, const QString& section, const QString& defaultValue,
                       const QString& file) {
    const QString stored = IniStore(file).value(key, section);
    if (stored.isEmpty())
        return defaultValue;
    // A password stored in plain text still loads; the next write stores it protected. One in
    // protected form that does not open (a damaged or replaced key, another account's) is no
    // password at all: its text must never go to the service in the password's place.
    const std::optional<QString> password = PasswordKey::protection().unprotect(stored);
    if (password)
        return *password;
    return PasswordProtection::looksProtected(stored) ? defaultValue : stored;
}

bool WriteIniPassword(const QString& value, const QString& key, const QString& section,
                      const QString& file) {
    if (value.isEmpty())
        return WriteIniString(QString(), key, section, file);
    const std::optional<QString> protectedText = PasswordKey::protection().protect(value);
    if (!protectedText)
        return false;
    return WriteIniString(*protectedText, key, section, file);
}

}  // namespace inifileModule

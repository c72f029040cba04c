#include "settings/inifileModule.h"

#include "settings/IniStore.h"
#include "settings/PasswordProtection.h"

namespace inifileModule {

QString GetIniString(const QString& key, const QString& section, const QString& defaultValue,
                     const QString& file) {
    const QString value = IniStore(file).value(section, key);
    return value.isEmpty() ? defaultValue : value;
}

bool WriteIniString(const QString& value, const QString& key, const QString& section,
                    const QString& file) {
    return IniStore(file).setValue(section, key, value);
}

QString GetIniPassword(const QString& key, const QString& section, const QString& defaultValue,
                       const QString& file) {
    const QString stored = IniStore(file).value(section, key);
    if (stored.isEmpty())
        return defaultValue;
    // A password stored in plain text (or under a key we no longer have) still loads; the next
    // write stores it protected.
    const std::optional<QString> password =
        PasswordProtection(PasswordProtection::defaultKeyFolder()).unprotect(stored);
    return password ? *password : stored;
}

bool WriteIniPassword(const QString& value, const QString& key, const QString& section,
                      const QString& file) {
    if (value.isEmpty())
        return WriteIniString(QString(), key, section, file);
    const std::optional<QString> protectedText =
        PasswordProtection(PasswordProtection::defaultKeyFolder()).protect(value);
    if (!protectedText)
        return false;
    return WriteIniString(*protectedText, key, section, file);
}

}  // namespace inifileModule

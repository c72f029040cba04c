#include "settings/inifileModule.h"

#include "settings/IniStore.h"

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

}  // namespace inifileModule

#pragma once
#include <QString>

// Every read and write of a setting goes through these. Reads take (key, section, default, file),
// writes take (value, key, section, file). Section and key names match without regard to case.
namespace inifileModule {

// The value, read whole; the caller's default when the entry is missing or empty.
QString GetIniString(const QString& key, const QString& section, const QString& defaultValue,
                     const QString& file);
// Creates file, section and key when missing and keeps every other line. False when the file
// could not be written; the old file is then left as it was.
bool WriteIniString(const QString& value, const QString& key, const QString& section,
                    const QString& file);
// The stored password, unprotected; a value that is not in protected form is taken as it is.
QString GetIniPassword(const QString& key, const QString& section, const QString& defaultValue,
                       const QString& file);
// Writes the password in protected form; the empty password as an empty value.
bool WriteIniPassword(const QString& value, const QString& key, const QString& section,
                      const QString& file);

}  // namespace inifileModule

#pragma once
#include "settings/settings.h"

// The credentials as the settings in memory hold them now, for a login or a hidden browser's
// owner under test, as the program's host window gives them.
inline SettingsFile::Credentials CredentialsInMemory() {
    return {basMain::CurrentSettings.MailAddress(), basMain::CurrentSettings.Password()};
}

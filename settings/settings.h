#pragma once
// The settings room: the settings in memory, the settings file's entries and where the program's
// files live, the log, and the file steps that the program's files share.
#include "settings/CurrentSettings.h"
#include "settings/EventLog.h"
#include "settings/PasswordKey.h"
#include "settings/PosixFile.h"
#include "settings/ProgramFolder.h"
#include "settings/SettingsFile.h"

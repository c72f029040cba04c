#pragma once
// The settings room: the settings in memory, where the settings file lives, and the functions
// through which every read and write of a setting goes.
#include "settings/CurrentSettings.h"
#include "settings/EventLog.h"
#include "settings/IniStore.h"
#include "settings/PasswordProtection.h"
#include "settings/ProgramFolder.h"
#include "settings/inifileModule.h"

#pragma once
// The dialogs room: the program's windows (the notice and the settings dialogs), their layouts and
// the look they share, the wait for a dialog to finish, the message boxes (also as a
// MessageHost), the window helpers, and the settings flows, the credentials' among them.
#include "dialogs/DialogFinished.h"
#include "dialogs/DialogLook.h"
#include "dialogs/FormLayout.h"
#include "dialogs/MessageBoxes.h"
#include "dialogs/SettingsFlows.h"
#include "dialogs/basWin32API.h"
#include "dialogs/frmFavorite.h"
#include "dialogs/frmLogin.h"
#include "dialogs/frmMessage.h"
#include "dialogs/frmRange.h"
#include "dialogs/frmSettings.h"

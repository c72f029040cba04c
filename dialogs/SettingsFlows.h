#pragma once

// The settings flows: each shows its dialog, then updates the settings in memory and writes them
// to the settings file at once; a write that fails is said in a box.
#include <QString>

#include "site/site.h"

namespace basMain {

// The favourite page's address. An empty answer (閉じる, Esc) changes nothing.
void EditFavoriteSettings();
// The read range's two markers, stored whichever way the dialog was closed.
void EditRangeSettings();

// Asks for new credentials in the credentials dialog, then gives them to the hidden browser
// (LogInWithCredentials), which says through `messages` what went wrong. The dialog is asked
// before the browser is touched, and no tick starts a check while it is open.
Task<LoginEdit> EditLoginSettingsOutcome(HiddenBrowser& hidden, MessageHost& messages);

}  // namespace basMain

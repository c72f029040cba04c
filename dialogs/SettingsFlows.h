#pragma once

// The settings flows that need nothing but their dialog and the settings: each shows its dialog,
// then updates the settings in memory and writes them to the settings file at once; a write that
// fails is said in a box.
#include <QString>

namespace basMain {

// What the user is told when a setting could not be written to the settings file at that path:
// the setting holds until the program ends, and the file keeps what it had.
QString SettingsNotSavedText(const QString& path);

// The favourite page's address. An empty answer (閉じる, Esc) changes nothing.
void EditFavoriteSettings();
// The read range's two markers, stored whichever way the dialog was closed.
void EditRangeSettings();

}  // namespace basMain

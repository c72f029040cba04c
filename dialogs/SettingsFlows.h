#pragma once

// The settings flows that need nothing but their dialog and the settings: each shows its dialog,
// then updates the settings in memory and writes them to the settings file at once.
namespace basMain {

// The favourite page's address. An empty answer (閉じる, Esc) changes nothing.
void EditFavoriteSettings();
// The read range's two markers, stored whichever way the dialog was closed.
void EditRangeSettings();

}  // namespace basMain

#pragma once
#include <QString>

#include <functional>

// Every message the program shows: caption "TavloMonitor", one OK button, one of three icons.
namespace MessageBoxes {

enum class Icon { None, Exclamation, Information };

// Shows the box modally and returns when the user has closed it.
void Show(const QString& text, Icon icon);

// While an observer is set, boxes are handed to it instead of being shown, so a test can see
// every message without a modal box waiting for a click. An empty function restores the boxes.
using Observer = std::function<void(const QString& text, Icon icon)>;
void setObserverForTesting(Observer observer);

}  // namespace MessageBoxes

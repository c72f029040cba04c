#pragma once
#include <QString>

class QWidget;

#include <functional>

#include "async/Async.h"
#include "site/MessageHost.h"

// Every message box the program shows: caption "TavloMonitor", one OK button, one of three icons.
namespace MessageBoxes {

using Icon = MessageHost::Icon;

// Shows the box modally and returns when the user has closed it, in an event loop of its own: never
// on a flow's way (a flow awaits Shown), only where a loop of its own does no harm: at start-up,
// before the program's loop runs, and in the settings menu's dialogs, which run loops of their own.
void ShowAndWait(const QString& text, Icon icon);
// The box for a dialog's own handler (an empty field): it is shown over the dialog and belongs to
// it, and the handler returns at once. The dialog stays open under it; whatever ends the dialog
// (its flow ended at the program's end) takes the box with it, and no handler is left running.
void ShowOver(QWidget* dialog, const QString& text, Icon icon);
// The same box for a flow: it is shown modally without an event loop of its own and awaited, so
// the tray, the timer and the signals are served by the program's one loop while it is open, and
// nothing runs on the flow's stack meanwhile. A flow ended while it waits takes its box with it.
Task<void> Shown(QString text, Icon icon);

// While an observer is set, boxes are handed to it instead of being shown, so a test can see
// every message without a modal box waiting for a click. An empty function restores the boxes.
using Observer = std::function<void(const QString& text, Icon icon)>;
void setObserverForTesting(Observer observer);

}  // namespace MessageBoxes

// The boxes as a MessageHost of their own, for a flow of the rooms below the app that runs without
// the main window, as the tests' flows do: each message is a box, shown and awaited as Shown does.
// The program's own host is the main window, which also says nothing once the end has begun.
class MessageBoxHost : public MessageHost {
  public:
    Task<void> showMessage(QString text, Icon icon) override;
};

#pragma once
#include "async/Async.h"

class QDialog;

// Waits until the dialog has finished (any button, Esc, closed); at once when it is already hidden
// or gone. A flow ended while it waits leaves nothing connected to the dialog.
Task<void> DialogFinished(QDialog* dialog);

#pragma once
#include <QString>

#include "async/Async.h"
// The words of the messages come with the host that says them.
#include "site/FailureWording.h"

// How a flow of the login or the check tells the user something: a message the user closes, which
// the flow waits for. The app shows it as one of its message boxes; a test keeps it. Nothing below
// the app knows what a box is.
class MessageHost {
  public:
    enum class Icon { None, Exclamation, Information };

    virtual ~MessageHost() = default;
    // Ends once the user has closed the message. Throws ProgramEnding when the program has begun
    // to end: nothing more is said then, and the flow unwinds.
    virtual Task<void> showMessage(QString text, Icon icon) = 0;

  protected:
    MessageHost() = default;
    MessageHost(const MessageHost&) = default;
    MessageHost& operator=(const MessageHost&) = default;
};

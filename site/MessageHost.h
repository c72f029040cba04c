#pragma once
#include <QString>

#include "async/Async.h"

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

namespace basMain {
// What the user is told when a setting could not be written to the settings file at that path:
// the setting holds until the program ends, and the file keeps what it had.
inline QString SettingsNotSavedText(const QString& path) {
    return QStringLiteral(
               "設定をファイルに保存できませんでした。この設定はプログラムを終了するまで"
               "有効です。\n%1")
        .arg(path);
}
}  // namespace basMain

#pragma once
#include <QString>

#include <optional>

#include "async/async.h"

// Reads and replaces one text file, named anew by every call. Failures come back only as results;
// nothing is thrown. Each operation opens and closes the file itself, so the file is never held
// open between two of them. A large text, or a large file read or replaced, is read, converted and
// written on a worker thread, so that a snapshot of many megabytes does not hold the
// user-interface thread.
class textfileManager {
  public:
    // The whole content; nothing when the file is missing, is no regular file, or cannot be read,
    // so that an unreadable file never reads as empty.
    Task<std::optional<QString>> TryReadTextAsync(QString strFilePath);
    // Replaces the file's content with the text and CR LF, whole: the text goes to a new file in
    // the same folder (readable by its owner alone) that is then renamed over the old one, so a
    // crash or a full disk leaves the old text, and a link in the file's place is replaced, never
    // followed into another file. Creates the file when it is missing.
    Task<bool> ReplaceTextAsync(QString strFilePath, QString strValue);
};

#pragma once
#include <QString>

#include <optional>

#include "async/async.h"

// Reads, appends to, empties and creates one text file, named anew by every call. Failures come
// back only as results; nothing is thrown. Each operation opens and closes the file itself, so the
// file is never held open between two of them.
class textfileManager {
  public:
    // "" until an operation met a missing file; then "ファイルが見つかりません。" for good.
    QString Message() const { return m_message; }

    // The whole content, or "" when the file is missing or cannot be read.
    QString ReadText(const QString& strFilePath);
    // Appends the text and CR LF. An empty text writes nothing and counts as success. A missing
    // file is not created.
    bool WriteText(const QString& strFilePath, const QString& strValue);
    // Leaves the file with 0 bytes. A missing file is not created.
    bool ClearText(const QString& strFilePath);
    // Makes sure the file exists, keeping any content. A new file is readable by its owner alone.
    bool CreateText(const QString& strFilePath);

    // The whole content into `strText`; false (and `strText` untouched) when the file is missing,
    // is no regular file, or cannot be read, so that an unreadable file never reads as empty.
    bool TryReadText(const QString& strFilePath, QString& strText);
    // Replaces the file's content with the text and CR LF, whole: the text goes to a new file in
    // the same folder (readable by its owner alone) that is then renamed over the old one, so a
    // crash or a full disk leaves the old text, and a link in the file's place is replaced, never
    // followed into another file. Creates the file when it is missing.
    bool ReplaceText(const QString& strFilePath, const QString& strValue);

    // TryReadText and ReplaceText as a check awaits them: a large text, or a large file read or
    // replaced, is read, converted and written on a worker thread, so that a snapshot of many
    // megabytes does not hold the user-interface thread. Nothing when the file cannot be read.
    Task<std::optional<QString>> TryReadTextAsync(QString strFilePath);
    Task<bool> ReplaceTextAsync(QString strFilePath, QString strValue);

  private:
    void setMessage(const QString& value) { m_message = value; }

    QString m_message;
};

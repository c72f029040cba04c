#pragma once
#include <QString>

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

  private:
    void setMessage(const QString& value) { m_message = value; }

    QString m_message;
};

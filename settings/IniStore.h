#pragma once
#include <QByteArray>
#include <QString>

// One settings file in INI form, read and written the way the Windows profile functions treat
// it: section and key names match without regard to case (and to surrounding spaces), the first
// section and the first key of a name win, and a missing file, section or key reads as empty.
//
// A write changes one line (or adds the key, and the section, when missing) and keeps every
// other byte of the file: comments, blank lines, other sections, unknown keys, their order, the
// byte-order mark and the line-end style. It goes to a temporary file in the same folder that is
// then renamed over the old one, so a crash or a full disk never leaves a half-written file. A
// file the store creates has mode 0600 (it holds the mail address and the protected password);
// a file it rewrites keeps its mode. New files use LF line ends.
//
// Text is in the system's 8-bit encoding as Qt gives it (UTF-8 on Linux); values are read whole.
// The arguments come in inifileModule's order: the value (of a write) first, then the key, then
// the section.
class IniStore {
  public:
    explicit IniStore(QString filePath);

    // The entry's value, trimmed of surrounding spaces; empty when the file, the section or the
    // key is missing, or the file cannot be read.
    QString value(const QString& key, const QString& section) const;

    // Sets the entry, creating file, section and key as needed; the empty value is written as
    // "key=". False when nothing was written, and the file is then exactly as it was: the file
    // cannot be read or replaced, or a name or the value would break the file's layout (a line
    // end in any of them, "=" in the key, "]" in the section, an empty name).
    bool setValue(const QString& value, const QString& key, const QString& section);

    // A file larger than this is not one of ours: it reads as empty and is never rewritten.
    static constexpr qint64 kMaxFileSize = qint64{16} * 1024 * 1024;

  private:
    QString m_filePath;
};

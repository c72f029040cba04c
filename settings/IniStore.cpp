#include "settings/IniStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "settings/PosixFile.h"

namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

struct Line {
    QByteArray text;  // without its line end
    QByteArray end;   // "\n", "\r\n", or empty on a last line that has none
};

struct Document {
    QByteArray bom;
    std::vector<Line> lines;
};

Document split(const QByteArray& data) {
    Document doc;
    qsizetype pos = 0;
    if (data.startsWith(kUtf8Bom)) {
        doc.bom = kUtf8Bom;
        pos = kUtf8Bom.size();
    }
    while (pos < data.size()) {
        Line line;
        const qsizetype newline = data.indexOf('\n', pos);
        if (newline < 0) {
            line.text = data.mid(pos);
            pos = data.size();
        } else {
            qsizetype end = newline;
            if (end > pos && data.at(end - 1) == '\r') {
                --end;
                line.end = QByteArrayLiteral("\r\n");
            } else {
                line.end = QByteArrayLiteral("\n");
            }
            line.text = data.mid(pos, end - pos);
            pos = newline + 1;
        }
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

QByteArray join(const Document& doc) {
    QByteArray data = doc.bom;
    for (const Line& line : doc.lines)
        data += line.text + line.end;
    return data;
}

// The file keeps the line-end style of its first line end; a file without one gets LF.
QByteArray lineEndOf(const Document& doc) {
    for (const Line& line : doc.lines)
        if (!line.end.isEmpty())
            return line.end;
    return QByteArrayLiteral("\n");
}

enum class Kind { Blank, Comment, Section, Entry, Other };

struct Parsed {
    Kind kind = Kind::Blank;
    QString name;
    QString value;
};

Parsed parse(const QByteArray& raw) {
    Parsed parsed;
    const QString text = QString::fromLocal8Bit(raw).trimmed();
    if (text.isEmpty())
        return parsed;
    if (text.startsWith(u';') || text.startsWith(u'#')) {
        parsed.kind = Kind::Comment;
    } else if (text.startsWith(u'[')) {
        parsed.kind = Kind::Section;
        const qsizetype close = text.indexOf(u']');
        parsed.name = (close < 0 ? text.mid(1) : text.mid(1, close - 1)).trimmed();
    } else if (const qsizetype equals = text.indexOf(u'='); equals >= 0) {
        parsed.kind = Kind::Entry;
        parsed.name = text.left(equals).trimmed();
        parsed.value = text.mid(equals + 1).trimmed();
    } else {
        parsed.kind = Kind::Other;
    }
    return parsed;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Where an entry is, or where it would go. Only the first section of the name counts, and in it
// only the first key of the name.
struct Location {
    qsizetype section = -1;
    qsizetype key = -1;
    qsizetype lastInSection = -1;  // the section's last line that is not blank or a comment
    QString value;
};

Location locate(const Document& doc, const QString& section, const QString& key) {
    Location where;
    for (qsizetype i = 0; i < qsizetype(doc.lines.size()); ++i) {
        const Parsed parsed = parse(doc.lines[i].text);
        if (parsed.kind == Kind::Section) {
            if (where.section >= 0)
                break;
            if (sameName(parsed.name, section)) {
                where.section = i;
                where.lastInSection = i;
            }
            continue;
        }
        if (where.section < 0)
            continue;
        if (parsed.kind == Kind::Entry || parsed.kind == Kind::Other)
            where.lastInSection = i;
        if (parsed.kind == Kind::Entry && sameName(parsed.name, key)) {
            where.key = i;
            where.value = parsed.value;
            break;
        }
    }
    return where;
}

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

// The file's bytes, an empty array when there is no file, nothing when it is there but cannot
// be read as a settings file (a folder, unreadable, too large).
std::optional<QByteArray> readFile(const QString& path, struct stat* info) {
    const QByteArray native = nativePath(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return QByteArray();
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > IniStore::kMaxFileSize)
        return std::nullopt;
    if (info)
        *info = st;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = PosixFile::readSome(fd, buffer, sizeof buffer);
        if (got < 0 || data.size() + got > IniStore::kMaxFileSize) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        data.append(buffer, got);
    }
    ::close(fd);
    return data;
}

bool hasLineBreak(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r') || text.contains(QChar(0));
}

}  // namespace

IniStore::IniStore(QString filePath) : m_filePath(std::move(filePath)) {}

QString IniStore::value(const QString& key, const QString& section) const {
    const std::optional<QByteArray> data = readFile(m_filePath, nullptr);
    if (!data || data->isEmpty())
        return QString();
    return locate(split(*data), section.trimmed(), key.trimmed()).value;
}

bool IniStore::setValue(const QString& value, const QString& key, const QString& section) {
    const QString sectionName = section.trimmed();
    const QString keyName = key.trimmed();
    if (sectionName.isEmpty() || keyName.isEmpty() || hasLineBreak(sectionName) ||
        hasLineBreak(keyName) || hasLineBreak(value) || sectionName.contains(u']') ||
        keyName.contains(u'=') || keyName.startsWith(u'[') || keyName.startsWith(u';') ||
        keyName.startsWith(u'#'))
        return false;

    // A symbolic link stays a link: the file it points to is the one rewritten.
    QString path = m_filePath;
    const QFileInfo info(path);
    if (info.isSymLink() && info.exists())
        path = info.canonicalFilePath();

    struct stat existing {};
    const std::optional<QByteArray> data = readFile(path, &existing);
    if (!data)
        return false;
    const bool fileExists = QFileInfo::exists(path);
    // A read-only file stays as it is, as it would with the profile functions.
    if (fileExists && ::access(nativePath(path).constData(), W_OK) != 0)
        return false;

    Document doc = split(*data);
    const QByteArray lineEnd = lineEndOf(doc);
    const Location where = locate(doc, sectionName, keyName);
    const QByteArray encodedValue = value.toLocal8Bit();

    if (where.key >= 0) {
        // Keep the key as the file spells it; only what follows "=" changes.
        Line& line = doc.lines[where.key];
        const QString text = QString::fromLocal8Bit(line.text);
        line.text = text.left(text.indexOf(u'=')).trimmed().toLocal8Bit() + '=' + encodedValue;
    } else {
        Line entry{keyName.toLocal8Bit() + '=' + encodedValue, lineEnd};
        if (where.section >= 0) {
            Line& before = doc.lines[where.lastInSection];
            if (before.end.isEmpty())
                before.end = lineEnd;
            doc.lines.insert(doc.lines.begin() + where.lastInSection + 1, std::move(entry));
        } else {
            if (!doc.lines.empty() && doc.lines.back().end.isEmpty())
                doc.lines.back().end = lineEnd;
            // A blank line sets the new section apart from what the file already holds.
            if (!doc.lines.empty() && parse(doc.lines.back().text).kind != Kind::Blank)
                doc.lines.push_back(Line{QByteArray(), lineEnd});
            doc.lines.push_back(Line{'[' + sectionName.toLocal8Bit() + ']', lineEnd});
            doc.lines.push_back(std::move(entry));
        }
    }
    // A file that was there keeps its mode; the folder is synced so the new file survives a crash.
    return PosixFile::replaceWhole(
        path, join(doc), fileExists ? std::optional<mode_t>(existing.st_mode) : std::nullopt, true);
}

#include "settings/EventLog.h"
#include "settings/PrivateFolder.h"
#include "settings/UserFolders.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString g_folderForTesting;
bool g_stderr = true;
qint64 g_rotationBytes = qint64{1024} * 1024;

QString logFolder() {
    if (!g_folderForTesting.isEmpty())
        return g_folderForTesting;
    return UserFolders::programFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

void rotateIfLarge(const QString& path) {
    const QFileInfo info(path);
    if (info.exists() && info.size() >= g_rotationBytes) {
        const QByteArray from = QFile::encodeName(path);
        const QByteArray to = QFile::encodeName(path + QStringLiteral(".1"));
        ::rename(from.constData(), to.constData());  // replaces the older one
    }
}

}  // namespace

namespace EventLog {

QString FilePath() {
    const QString folder = logFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/tavlo-monitor.log");
}

void Write(const QString& event) {
    QString line = QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char(' ') + event;
    // One event, one line, whatever the text held.
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QByteArray bytes = line.toUtf8() + '\n';
    if (g_stderr) {
        std::fwrite("tavlo-monitor: ", 1, 15, stderr);
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    const QString path = FilePath();
    if (path.isEmpty() || !PrivateFolder::ensure(QFileInfo(path).absolutePath()))
        return;
    rotateIfLarge(path);
    // O_NOFOLLOW: a link planted in the log's place is not written through.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    ::close(fd);
}

void setFolderForTesting(const QString& folder) {
    g_folderForTesting = folder;
}

void setStderrForTesting(bool on) {
    g_stderr = on;
}

void setRotationBytesForTesting(qint64 bytes) {
    g_rotationBytes = bytes;
}

}  // namespace EventLog

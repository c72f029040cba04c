#include "settings/PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>

namespace PosixFile {

ssize_t readSome(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool readExactly(int fd, void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = readSome(fd, bytes + done, size - done);
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += std::size_t(put);
    }
    return true;
}

void syncFolder(const QByteArray& nativeFolder) {
    const int fd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool replaceWhole(const QString& path, const QByteArray& data, std::optional<mode_t> mode,
                  bool withFolder) {
    const QFileInfo target(path);
    // mkostemp makes the file 0600 and never opens an existing one.
    QByteArray temp = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") +
                                        target.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, data.constData(), std::size_t(data.size()));
    if (ok && mode)
        ok = ::fchmod(fd, *mode & 07777) == 0;
    // The text must be on the disk before the old one goes.
    if (ok)
        ok = ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok)
        ok = ::rename(temp.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) ==
             0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    if (withFolder)
        syncFolder(QFile::encodeName(target.absolutePath()));
    return true;
}

}  // namespace PosixFile

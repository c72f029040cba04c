/*
 * Keeps one secret key in a file that belongs to the current user alone. Loading opens the file
 * once and judges and reads it through that descriptor; making a key goes through a temporary file
 * in the same folder and turns to loading when another process was first. The key argument is
 * meaningful only when the state is Loaded.
 */
#include "settings/KeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <cerrno>

#include "settings/PosixFile.h"
#include "settings/PrivateFolder.h"

namespace KeyFile {

namespace {
QByteArray nativePath(const QString& folder) {
    return QFile::encodeName(path(folder));
}
}  // namespace

QString path(const QString& folder) {
    return folder + u'/' + QLatin1String(kFileName);
}

State load(const QString& folder, SecretKey& key) {
    const QByteArray file = nativePath(folder);
    // O_NOFOLLOW makes a symbolic link fail here, and O_NONBLOCK keeps a named pipe from holding
    // up the open; both end as Refused.
    const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? State::Missing : State::Refused;
    struct stat st {};
    // The checks run on the descriptor, so the file checked is the file read. Mode 0640 leaves 040
    // under the mask and is refused.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                    (st.st_mode & 077) == 0 && st.st_size == off_t(sizeof key.bytes) &&
                    PosixFile::readExactly(fd, key.bytes, sizeof key.bytes);
    ::close(fd);
    return ok ? State::Loaded : State::Refused;
}

// The new key is written whole under a temporary name and then linked to its own name, which
// fails rather than replaces when another process has made a key meanwhile; that key is then used.
State create(const QString& folder, SecretKey& key) {
    if (!PrivateFolder::ensure(folder))
        return State::Refused;
    const QByteArray nativeFolder = QFile::encodeName(folder);
    const QByteArray file = nativePath(folder);
    QByteArray temp = nativeFolder + "/." + kFileName + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return State::Refused;
    randombytes_buf(key.bytes, sizeof key.bytes);
    bool ok = PosixFile::writeAll(fd, key.bytes, sizeof key.bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    const bool linked = ok && ::link(temp.constData(), file.constData()) == 0;
    // errno is read before the unlink below, which may overwrite it.
    const bool raced = ok && !linked && errno == EEXIST;
    ::unlink(temp.constData());
    if (linked) {
        PosixFile::syncFolder(nativeFolder);
        return State::Loaded;
    }
    return raced ? load(folder, key) : State::Refused;
}

bool remove(const QString& folder) {
    const QByteArray file = nativePath(folder);
    // A file already gone counts as removed.
    if (::unlink(file.constData()) != 0 && errno != ENOENT)
        return false;
    PosixFile::syncFolder(QFile::encodeName(folder));
    return true;
}

}  // namespace KeyFile

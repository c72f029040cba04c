#pragma once
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <optional>

// The POSIX file steps that the program's own files share (the settings file, the password's
// key, the page snapshot). Each is taken up again when a signal interrupts it.
namespace PosixFile {
// One read of at most size bytes: how many came, 0 at the end of the file, -1 on a failure.
ssize_t readSome(int fd, void* buffer, std::size_t size);
// Exactly size bytes; false on a failure or when the file ends before them.
bool readExactly(int fd, void* buffer, std::size_t size);
// All the bytes; false on a failure, and the file then holds an unknown part of them.
bool writeAll(int fd, const void* data, std::size_t size);
// A rename or link in the folder reaches the disk only with the folder; a failure here loses
// nothing, so it is not reported.
void syncFolder(const QByteArray& nativeFolder);
// Writes a temporary file beside the target, puts it on the disk and renames it over the target,
// so that the target is always either the old file or the whole new one, and a link in its place
// is replaced, not followed. The new file has mode 0600, or the permission bits of mode when
// given. withFolder: the rename is put on the disk too. False, and the target untouched, on a
// failure.
bool replaceWhole(const QString& path, const QByteArray& data, std::optional<mode_t> mode,
                  bool withFolder);
}  // namespace PosixFile

#pragma once
#include <sys/types.h>

#include <QByteArray>
#include <cstddef>

// The POSIX file steps that the settings room's files share (the settings file, the password's
// key). Each is taken up again when a signal interrupts it.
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
}  // namespace PosixFile

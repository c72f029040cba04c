/*
 * Moves the calling process into a network namespace of its own, where only a loopback interface
 * exists, and brings that interface up. `enter` returns an empty string on success, otherwise the
 * step that failed with the system's error text. Without root it also needs a new user namespace,
 * which the kernel refuses to a process with several threads, so it has to be called before any
 * are started.
 */
#include "support/PrivateNetwork.h"

#include <QByteArray>
#include <QFile>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace PrivateNetwork {

namespace {

QString lastError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

bool writeFile(const char* path, const QByteArray& content) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QString bringLoopbackUp() {
    // The socket carries no traffic; the interface ioctls just need some descriptor to work on.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return lastError("socket");
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    QString problem;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        problem = lastError("reading the loopback's flags");
    } else {
        // Adds to the flags just read, so the ones already set are kept.
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
            problem = lastError("bringing the loopback up");
        }
    }
    ::close(fd);
    return problem;
}

}  // namespace

QString enter() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) != 0) {
            return lastError("unshare(CLONE_NEWNET)");
        }
    } else {
        // Read before unshare: inside the new namespace, ids not yet mapped show up as the
        // overflow id.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return lastError("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
        }
        // The same ids inside, so that the files the processes make are the user's own, and the
        // program and its browser do not take themselves for root.
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map",
                       QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1") ||
            !writeFile("/proc/self/gid_map",
                       QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1")) {
            return lastError("mapping the user into the new user namespace");
        }
    }
    return bringLoopbackUp();
}

}  // namespace PrivateNetwork

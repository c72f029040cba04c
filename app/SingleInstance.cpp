#include "app/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>
#include <cstring>

namespace {
constexpr QByteArrayView kQuit = "quit\n";
constexpr QByteArrayView kAgreed = "ok\n";
SingleInstance* g_listening = nullptr;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool isPrivateFolder(const QString& folder) {
    struct stat st {};
    return !folder.isEmpty() && QDir::isAbsolutePath(folder) &&
           ::lstat(native(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool fillAddress(const QString& path, sockaddr_un& address) {
    const QByteArray bytes = native(path);
    if (std::size_t(bytes.size()) >= sizeof address.sun_path)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    return true;
}

bool sameUser(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}

// Whether the program that held the lock has let it go (or never was).
bool lockIsFree(const QString& lockPath) {
    const int fd = ::open(native(lockPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

qint64 processIdIn(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    return got > 0 ? QByteArray(text, got).trimmed().toLongLong() : 0;
}
}  // namespace

SingleInstance::SingleInstance(const QString& settingsFile, const QString& runtimeFolder) {
    if (!isPrivateFolder(runtimeFolder)) {
        m_problem = QStringLiteral("no private runtime folder (XDG_RUNTIME_DIR) to hold the lock");
        return;
    }
    const QString base = QDir(runtimeFolder).filePath(nameFor(settingsFile));
    m_lockPath = base + QStringLiteral(".lock");
    m_socketPath = base + QStringLiteral(".socket");
    claim();
    if (m_role == Role::First)
        bindSocket();
}

SingleInstance::~SingleInstance() {
    if (g_listening == this)
        g_listening = nullptr;
    for (int connection : std::as_const(m_connections))
        ::close(connection);
    if (m_listener >= 0) {
        ::unlink(native(m_socketPath).constData());
        ::close(m_listener);
    }
    if (m_lock >= 0) {
        // Removed while still held: a start that opened it meanwhile sees it is gone and tries
        // again with a new file, so two holders can never be.
        ::unlink(native(m_lockPath).constData());
        ::close(m_lock);
    }
}

QString SingleInstance::nameFor(const QString& settingsFile) {
    const QFileInfo file(settingsFile);
    const QString folder = file.absoluteDir().canonicalPath();
    const QString path = folder.isEmpty() ? QDir::cleanPath(file.absoluteFilePath())
                                          : folder + u'/' + file.fileName();
    const QByteArray hash = QCryptographicHash::hash(native(path), QCryptographicHash::Sha256);
    return QStringLiteral("tavlo-monitor-") + QString::fromLatin1(hash.toHex().left(16));
}

QString SingleInstance::defaultRuntimeFolder() {
    const QString given = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (isPrivateFolder(given))
        return given;
    // Qt makes and checks its own private one in the temporary folder when the session gave
    // none; a given folder that is not private is not used.
    if (!given.isEmpty())
        return QString();
    const QString made = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return isPrivateFolder(made) ? made : QString();
}

void SingleInstance::claim() {
    // A holder that ends removes the file it held; a start that had opened it then finds another
    // file under the name, and tries again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd =
            ::open(native(m_lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_problem = QStringLiteral("the lock %1 cannot be opened: %2")
                            .arg(m_lockPath, QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                m_role = Role::Second;
                m_runningProcess = processIdIn(fd);
            } else {
                m_problem = QStringLiteral("the lock %1 cannot be taken: %2")
                                .arg(m_lockPath, QString::fromLocal8Bit(std::strerror(error)));
            }
            ::close(fd);
            return;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(native(m_lockPath).constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            m_lock = fd;
            m_role = Role::First;
            const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
            if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
                ssize_t written = ::pwrite(fd, pid.constData(), pid.size(), 0);
            return;
        }
        ::close(fd);
    }
    m_problem = QStringLiteral("the lock %1 keeps changing").arg(m_lockPath);
}

void SingleInstance::bindSocket() {
    sockaddr_un address{};
    if (!fillAddress(m_socketPath, address)) {
        m_problem = QStringLiteral("the socket's path %1 is too long").arg(m_socketPath);
        return;
    }
    // Only a program that held the lock before can have left a socket here; it is gone.
    ::unlink(native(m_socketPath).constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    const mode_t oldMask = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(oldMask);
    // Requests that come before the event loop runs wait in the backlog.
    if (!bound || ::listen(fd, 8) != 0) {
        m_problem = QStringLiteral("the socket %1 cannot be made: %2")
                        .arg(m_socketPath, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return;
    }
    m_listener = fd;
}

void SingleInstance::listen() {
    if (m_listener < 0 || !QCoreApplication::instance())
        return;
    auto* notifier = new QSocketNotifier(m_listener, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SingleInstance::accept);
    // This object outlives the application; its notifiers must be off while the event loop's
    // dispatcher is still there.
    g_listening = this;
    qAddPostRoutine([] {
        if (g_listening)
            g_listening->stopListening();
    });
}

void SingleInstance::stopListening() {
    for (QSocketNotifier* notifier : findChildren<QSocketNotifier*>())
        notifier->setEnabled(false);
}

void SingleInstance::accept() {
    for (;;) {
        const int connection =
            ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            return;
        if (!sameUser(connection)) {
            ::close(connection);
            continue;
        }
        m_connections << connection;
        auto* notifier = new QSocketNotifier(connection, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this,
                [this, connection, notifier] { hear(connection, notifier); });
    }
}

void SingleInstance::hear(int connection, QSocketNotifier* notifier) {
    QByteArray& asked = m_requests[connection];
    char buffer[16];
    const ssize_t got = ::read(connection, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got > 0)
        asked.append(buffer, got);
    if (got > 0 && asked.size() < kQuit.size() && kQuit.startsWith(asked))
        return;  // the rest of the line is on its way
    notifier->setEnabled(false);
    notifier->deleteLater();
    const bool quit = asked == kQuit;
    m_requests.remove(connection);
    if (quit) {
        // The answer comes now; the connection stays open until the process ends, which is how
        // the asking program learns that it has.
        [[maybe_unused]] ssize_t sent =
            ::send(connection, kAgreed.data(), std::size_t(kAgreed.size()), MSG_NOSIGNAL);
        emit quitRequested();
        return;
    }
    m_connections.removeOne(connection);
    ::close(connection);
}

SingleInstance::QuitOutcome SingleInstance::askToQuit(int timeoutMs) {
    if (m_role == Role::First)
        return QuitOutcome::NotRunning;
    sockaddr_un address{};
    if (m_role != Role::Second || !fillAddress(m_socketPath, address))
        return QuitOutcome::Unreachable;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QuitOutcome::Unreachable;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return lockIsFree(m_lockPath) ? QuitOutcome::Ended : QuitOutcome::Unreachable;
    }
    [[maybe_unused]] ssize_t sent =
        ::send(fd, kQuit.data(), std::size_t(kQuit.size()), MSG_NOSIGNAL);

    // The answer, then the end of the connection when the running program's process ends.
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray answer;
    bool closed = false;
    while (!closed && !deadline.hasExpired()) {
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(qMin<qint64>(deadline.remainingTime(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            answer.append(buffer, got);
        else if (got == 0 || errno != EINTR)
            closed = true;
    }
    ::close(fd);
    if (!answer.startsWith(kAgreed.toByteArray()))
        return closed ? QuitOutcome::Refused : QuitOutcome::NoEnd;
    if (!closed)
        return QuitOutcome::NoEnd;
    // The connection goes with the process's last moments; the lock confirms the end.
    while (!lockIsFree(m_lockPath)) {
        if (deadline.hasExpired())
            return QuitOutcome::NoEnd;
        QThread::msleep(20);
    }
    return QuitOutcome::Ended;
}

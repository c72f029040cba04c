#include "chromium/DevToolsTransport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// More room than the largest ordinary message (a page text of some hundred kilobytes) needs.
constexpr qsizetype kKeptBufferBytes = qsizetype{1024} * 1024;

void makeNonBlocking(int fd) {
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

int millisecondsUntil(DevToolsTransport::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - DevToolsTransport::Clock::now());
    return int(std::clamp<long long>(left.count(), 0, 1'000'000'000));
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the whole program.
// Blocking it for this thread alone and taking the pending one afterwards leaves the program's
// own signal handling as it was.
class SigpipeBlocked {
  public:
    SigpipeBlocked() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~SigpipeBlocked() {
        if (m_raised) {
            const timespec zero{0, 0};
            sigtimedwait(&m_set, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    void raised() { m_raised = true; }

  private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_raised = false;
};

}  // namespace

PipeTransport::PipeTransport(int writeFd, int readFd) : m_writeFd(writeFd), m_readFd(readFd) {
    makeNonBlocking(m_writeFd);
    makeNonBlocking(m_readFd);
}

PipeTransport::~PipeTransport() {
    close();
}

void PipeTransport::close() {
    if (m_writeFd >= 0) {
        ::close(m_writeFd);
        m_writeFd = -1;
    }
    if (m_readFd >= 0) {
        ::close(m_readFd);
        m_readFd = -1;
    }
    m_buffer.clear();
    m_scanned = 0;
    m_unsent.clear();
    m_unsentAt = 0;
}

void PipeTransport::queue(const QByteArray& message) {
    if (m_writeFd < 0) {
        throw TransportClosed("the pipe to the browser is closed");
    }
    m_unsent.append(message);
    m_unsent.append('\0');
    flush();
}

bool PipeTransport::flush() {
    if (m_writeFd < 0) {
        throw TransportClosed("the pipe to the browser is closed");
    }
    SigpipeBlocked guard;
    while (m_unsentAt < m_unsent.size()) {
        const ssize_t written = ::write(m_writeFd, m_unsent.constData() + m_unsentAt,
                                        size_t(m_unsent.size() - m_unsentAt));
        if (written > 0) {
            m_unsentAt += written;
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            // What the pipe took goes; the rest stays for the next turn.
            if (m_unsentAt >= m_unsent.size() / 2) {
                m_unsent.remove(0, m_unsentAt);
                m_unsentAt = 0;
            }
            return false;
        }
        if (written < 0 && errno == EPIPE) {
            guard.raised();
        }
        throw TransportClosed("the browser closed its pipe");
    }
    m_unsent.clear();
    m_unsentAt = 0;
    return true;
}

void PipeTransport::send(const QByteArray& message, Clock::time_point deadline) {
    queue(message);
    while (!flush()) {
        pollfd pfd{m_writeFd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, millisecondsUntil(deadline));
        if (ready == 0) {
            throw TransportClosed("the browser stopped reading its pipe");
        }
        if (ready > 0 && (pfd.revents & (POLLERR | POLLHUP)) && !(pfd.revents & POLLOUT)) {
            throw TransportClosed("the browser closed its pipe");
        }
    }
}

std::optional<QByteArray> PipeTransport::takeMessage() {
    const qsizetype end = m_buffer.indexOf('\0', m_scanned);
    if (end < 0) {
        m_scanned = m_buffer.size();
        return std::nullopt;
    }
    m_scanned = 0;
    if (m_buffer.capacity() <= kKeptBufferBytes) {
        QByteArray message = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        return message;
    }
    // Taking a message off the front keeps the room it had, and a page text of many megabytes
    // would hold that room between checks for as long as the browser lives. The message leaves
    // with the buffer it came in, and what followed it moves to a buffer of its own size.
    QByteArray message = std::exchange(m_buffer, m_buffer.sliced(end + 1));
    message.truncate(end);
    return message;
}

std::optional<QByteArray> PipeTransport::receive(Clock::time_point deadline) {
    if (m_readFd < 0) {
        throw TransportClosed("the pipe from the browser is closed");
    }
    bool readSome = false;
    for (;;) {
        if (auto message = takeMessage()) {
            return message;
        }
        if (m_ended) {
            throw TransportClosed("the browser closed its pipe");
        }
        // A message of many megabytes arrives in many reads: past the deadline, the rest waits
        // for the next turn, so a caller that may not wait (the event loop's) reads one chunk.
        if (readSome && Clock::now() >= deadline) {
            return std::nullopt;
        }
        char chunk[65536];
        const ssize_t got = ::read(m_readFd, chunk, sizeof chunk);
        if (got > 0) {
            m_buffer.append(chunk, got);
            readSome = true;
            continue;
        }
        if (got == 0) {
            m_ended = true;
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            m_ended = true;
            continue;
        }
        pollfd pfd{m_readFd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, millisecondsUntil(deadline));
        if (ready == 0) {
            return std::nullopt;
        }
    }
}

#include "async/Async.h"

#include <errno.h>
#include <poll.h>

#include <cstdio>

namespace async_detail {

namespace {
// The flows of this thread that are being resumed, one inside the other, and the flows whose end
// waits until none is.
struct Resuming {
    int depth = 0;
    std::list<Task<void>> toEnd;
};
thread_local Resuming t_resuming;
}  // namespace

void resume(std::coroutine_handle<> handle) {
    ++t_resuming.depth;
    handle.resume();
    if (--t_resuming.depth == 0) {
        // Taken out first: ending a flow may end another one, or ask for more ends.
        while (!t_resuming.toEnd.empty()) {
            std::list<Task<void>> flows = std::move(t_resuming.toEnd);
            t_resuming.toEnd.clear();
            flows.clear();
        }
    }
}

void whenBack(std::function<void()> done) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(application, std::move(done), Qt::QueuedConnection);
}

void Wakeup::arm(std::coroutine_handle<> handle, int milliseconds) {
    withdraw();
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setInterval(std::max(milliseconds, 0));
    m_timer = timer;
    QObject::connect(timer, &QTimer::timeout, [this, timer, handle] {
        // The flow may end, and this object with it, inside the resume: let go of the timer
        // first, and delete it only once its signal has returned.
        timer->disconnect();
        timer->deleteLater();
        if (m_timer == timer)
            m_timer = nullptr;
        resume(handle);
    });
    timer->start();
}

void Wakeup::withdraw() {
    if (m_timer) {
        // Not yet fired, so not inside its own signal.
        delete std::exchange(m_timer, nullptr);
    }
}

}  // namespace async_detail

namespace {
// Whether the descriptor is readable within that many milliseconds (0: now).
bool readableWithin(int descriptor, int milliseconds) {
    pollfd pfd{descriptor, POLLIN, 0};
    int ready = 0;
    while ((ready = ::poll(&pfd, 1, milliseconds)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}
}  // namespace

Readable::~Readable() {
    // Never inside its own signal: the flow is resumed from the wake-up's timer.
    delete m_notifier;
}

bool Readable::await_ready() {
    m_ready = readableWithin(m_descriptor, QCoreApplication::instance() ? 0 : m_milliseconds);
    return m_ready || !QCoreApplication::instance() || m_milliseconds <= 0;
}

void Readable::await_suspend(std::coroutine_handle<> handle) {
    m_notifier = new QSocketNotifier(qintptr(m_descriptor), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, [this, handle] {
        m_notifier->setEnabled(false);
        m_ready = true;
        m_wakeup.arm(handle, 0);
    });
    m_wakeup.arm(handle, m_milliseconds);
}

Gate::Waiter Gate::wait() {
    return Waiter(*this);
}

bool Gate::openOne() {
    if (m_waiters.empty())
        return false;
    Waiter* next = m_waiters.front();
    m_waiters.pop_front();
    next->m_queued = false;
    next->m_wakeup.arm(next->m_handle, 0);
    return true;
}

Gate::Waiter::~Waiter() {
    if (m_queued)
        m_gate.m_waiters.remove(this);
}

void Gate::Waiter::await_suspend(std::coroutine_handle<> handle) {
    m_handle = handle;
    m_queued = true;
    m_gate.m_waiters.push_back(this);
}

FlowRunner::~FlowRunner() {
    end();
}

void FlowRunner::run(Task<void> flow) {
    if (m_ended)
        return;
    sweep();
    m_flows.push_back(std::move(flow));
    m_flows.back().start();
    sweep();
}

int FlowRunner::waiting() {
    sweep();
    return int(m_flows.size());
}

void FlowRunner::end() {
    m_ended = true;
    // Taken out first: ending a flow may end another one that waits for it.
    std::list<Task<void>> flows = std::move(m_flows);
    m_flows.clear();
    if (async_detail::t_resuming.depth > 0) {
        // One of them, or a flow it awaits, runs now: destroyed only once it has stopped.
        async_detail::t_resuming.toEnd.splice(async_detail::t_resuming.toEnd.end(), flows);
        return;
    }
    flows.clear();
}

void FlowRunner::reportFailure(const QString& failure) {
    const QString line = failure.isEmpty() ? QStringLiteral("a flow failed")
                                           : QStringLiteral("a flow failed: ") + failure;
    std::fprintf(stderr, "tavlo-monitor: %s\n", line.toLocal8Bit().constData());
    if (m_report)
        m_report(line);
}

void FlowRunner::sweep() {
    for (auto it = m_flows.begin(); it != m_flows.end();) {
        if (it->done()) {
            try {
                it->take();
            } catch (const ProgramEnding&) {
            } catch (const std::exception& error) {
                reportFailure(QString::fromUtf8(error.what()));
            } catch (...) {
                reportFailure(QString());
            }
            it = m_flows.erase(it);
        } else {
            ++it;
        }
    }
}

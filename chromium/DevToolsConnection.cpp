/*
 * Matches numbered requests with the answers that come back over a transport, and hands messages
 * without a numeric id on as events. post() writes a request and enters it in m_pending; reading,
 * whether set off by the notifier, poll() or pump(), runs through readOne(), dispatch() and
 * deliver(), which files an answer in its entry for poll() or in a Slot shared with a waiting
 * coroutine. Messages keep their order even when a large one is parsed on a worker. A broken
 * stream or a call past its limit leads to close(), which fails whatever is still pending.
 */
#include "chromium/DevToolsConnection.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <vector>

// glibc's own call (the C++ headers above tell whether it is glibc); other C libraries go
// without.
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// A page's text of a few megabytes takes longer than a frame to parse; from this size on a
// message is parsed on a worker thread while the event loop goes on.
constexpr qsizetype kParseAsideBytes = qsizetype{512} * 1024;

}  // namespace

void KeepLargeBlocksOutOfTheHeaps() {
#ifdef __GLIBC__
    // Setting the threshold by hand also turns off glibc's own adjusting of it, so it stays at
    // 262144 bytes.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

DevToolsConnection::DevToolsConnection(std::unique_ptr<DevToolsTransport> transport,
                                       int callTimeoutMilliseconds)
    : m_transport(std::move(transport)), m_callTimeout(callTimeoutMilliseconds) {
    // Without an application no event loop serves notifiers, so none are made: post() then uses
    // the waiting send(), and reading is left to poll() and pump().
    if (!QCoreApplication::instance())
        return;
    const int fd = m_transport->readDescriptor();
    if (fd >= 0) {
        m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { serve(); });
    }
    const int out = m_transport->writeDescriptor();
    if (out >= 0) {
        m_writeNotifier = std::make_unique<QSocketNotifier>(out, QSocketNotifier::Write);
        // A pipe with room counts as writable, so this would fire on every turn of the loop;
        // writeOn() enables it while bytes are left over.
        m_writeNotifier->setEnabled(false);
        QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated,
                         [this] { writeMore(); });
        m_writeDeadline = std::make_unique<QTimer>();
        m_writeDeadline->setSingleShot(true);
        QObject::connect(m_writeDeadline.get(), &QTimer::timeout, [this] {
            m_closeReason = QStringLiteral("the browser stopped reading its pipe");
            close();
        });
    }
}

void DevToolsConnection::writeOn(Clock::time_point deadline) {
    if (m_writeNotifier->isEnabled())
        return;  // the oldest message left to write keeps its limit
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Rounded up so the timer does not fire before the deadline, and capped at 86400000 ms, which
    // fits an int. A deadline already past gives 0.
    m_writeDeadline->start(int(std::clamp<long long>(left, 0, 24LL * 3600 * 1000)));
    m_writeNotifier->setEnabled(true);
}

void DevToolsConnection::writeMore() {
    try {
        // A partial write leaves the timer running: progress does not extend the limit.
        if (!m_transport->flush())
            return;
        m_writeNotifier->setEnabled(false);
        m_writeDeadline->stop();
    } catch (const TransportClosed& e) {
        m_closeReason = QString::fromUtf8(e.what());
        close();
    }
}

void DevToolsConnection::serve() {
    // Tells dropNotifier(), which a close() during the pump can reach, that the notifier is still
    // emitting and must not be deleted on the spot.
    m_serving = true;
    try {
        pump(0);
    } catch (const DevToolsError&) {
        // The stream has ended; the next call reports it. A notifier left on would fire at once
        // again, for ever.
        dropNotifier();
    }
    m_serving = false;
}

void DevToolsConnection::dropNotifier() {
    if (!m_notifier)
        return;
    // Emptied first so that a second call finds nothing to do: when the stream ends, failClosed()
    // drops the notifier by way of close(), and then serve() asks again.
    QSocketNotifier* notifier = std::exchange(m_notifier, nullptr);
    notifier->setEnabled(false);
    notifier->disconnect();
    // Not inside its own signal.
    if (m_serving)
        notifier->deleteLater();
    else
        delete notifier;
}

DevToolsConnection::~DevToolsConnection() {
    m_destroying = true;
    close();
}

void DevToolsConnection::close() {
    if (m_closed) {
        return;
    }
    // Set before any callback runs, so a handler that calls close() returns at once and one that
    // calls post() gets Closed.
    m_closed = true;
    if (m_closeReason.isEmpty()) {
        m_closeReason = QStringLiteral("connection closed");
    }
    // The slots are gathered and the map cleared before any wake, so a callback that comes back
    // into the connection cannot disturb the loop over m_pending.
    std::vector<std::shared_ptr<Slot>> waiting;
    for (auto& [id, pending] : m_pending) {
        if (pending.slot) {
            pending.slot->closed = m_closeReason;
            waiting.push_back(pending.slot);
        }
    }
    m_pending.clear();
    if (!m_destroying) {
        for (const auto& slot : waiting) {
            if (slot->wake)
                slot->wake();
        }
        if (m_onClose)
            m_onClose();
    }
    // A parse under way finishes on its worker; nothing waits for it any more.
    if (m_aside) {
        std::exchange(m_aside, nullptr)->deleteLater();
    }
    m_backlog.clear();
    // Before the descriptors close under them; a notifier inside its own signal is only turned
    // off, and goes with the connection.
    dropNotifier();
    if (m_writeNotifier) {
        m_writeNotifier->setEnabled(false);
        m_writeDeadline->stop();
    }
    m_transport->close();
}

// On a connection already closed the first reason stands and `why` is dropped.
void DevToolsConnection::failClosed(const QString& why) {
    if (!m_closed) {
        m_closeReason = why;
        close();
    }
    throw DevToolsError(DevToolsError::Kind::Closed, m_closeReason);
}

int DevToolsConnection::post(const QString& method, const QJsonObject& params,
                             const QString& sessionId) {
    if (m_closed) {
        throw DevToolsError(DevToolsError::Kind::Closed, m_closeReason);
    }
    const int id = m_nextId++;
    QJsonObject message{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}};
    if (!params.isEmpty()) {
        message.insert(QStringLiteral("params"), params);
    }
    if (!sessionId.isEmpty()) {
        message.insert(QStringLiteral("sessionId"), sessionId);
    }
    // Taken before the write, so time spent getting the message into the pipe counts against the
    // call.
    const auto deadline = Clock::now() + m_callTimeout;
    try {
        const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
        if (m_writeNotifier) {
            m_transport->queue(bytes);
            if (!m_transport->flush())
                writeOn(deadline);
        } else {
            m_transport->send(bytes, deadline);
        }
    } catch (const TransportClosed& e) {
        failClosed(QString::fromUtf8(e.what()));
    }
    // Entered after the write, so a failed one leaves no entry behind. No answer can slip by in
    // between, because nothing is read here.
    m_pending.emplace(id, Pending{method, deadline, false, std::nullopt, nullptr});
    ++m_posted[method];
    return id;
}

bool DevToolsConnection::readOne(Clock::time_point deadline) {
    std::optional<QByteArray> message;
    try {
        message = m_transport->receive(deadline);
    } catch (const TransportClosed& e) {
        failClosed(QString::fromUtf8(e.what()));
    }
    if (!message) {
        return false;
    }
    dispatch(*message);
    return true;
}

void DevToolsConnection::dispatch(QByteArray text) {
    // Even a tiny message waits while a parse is under way, or it would overtake the large one
    // sent before it.
    if (m_aside) {
        m_backlog.push_back(std::move(text));
        return;
    }
    if (m_parseAside && text.size() >= kParseAsideBytes) {
        parseAside(std::move(text));
        return;
    }
    deliver(QJsonDocument::fromJson(text).object());
}

void DevToolsConnection::parseAside(QByteArray text) {
    m_aside = new QFutureWatcher<QJsonObject>;
    QObject::connect(m_aside, &QFutureWatcherBase::finished, [this] { asideParsed(); });
    // The worker holds the only copy of the text, so it goes with the parse.
    m_aside->setFuture(QtConcurrent::run(
        [text = std::move(text)] { return QJsonDocument::fromJson(text).object(); }));
}

void DevToolsConnection::asideParsed() {
    // Must be null before dispatchBacklog(), whose loop does not run while a parse is set.
    QFutureWatcher<QJsonObject>* watcher = std::exchange(m_aside, nullptr);
    const QJsonObject message = watcher->result();
    watcher->disconnect();
    watcher->deleteLater();  // inside its own signal
    // This runs from the event loop, so another large message in the backlog may go to a worker
    // too.
    const bool parseAside = std::exchange(m_parseAside, true);
    deliver(message);
    dispatchBacklog();
    m_parseAside = parseAside;
}

void DevToolsConnection::dispatchBacklog() {
    // With small A, large B and small C waiting, A is delivered, B goes to a worker and ends the
    // loop, and C stays until asideParsed() comes here again.
    while (!m_aside && !m_backlog.empty() && !m_closed) {
        QByteArray next = std::move(m_backlog.front());
        // Removed before it is dispatched, since a handler run from there may close the connection
        // and clear the queue.
        m_backlog.pop_front();
        dispatch(std::move(next));
    }
}

void DevToolsConnection::deliver(const QJsonObject& message) {
    const auto idValue = message.value(QStringLiteral("id"));
    if (idValue.isDouble()) {
        const auto found = m_pending.find(idValue.toInt());
        if (found == m_pending.end()) {
            return;  // an answer no one asked for, or one given up on
        }
        if (found->second.forgotten) {
            m_pending.erase(found);
        } else if (const std::shared_ptr<Slot> slot = found->second.slot) {
            slot->answer = message;
            m_pending.erase(found);
            if (slot->wake)
                slot->wake();
        } else {
            // With no flow waiting, the answer stays here until poll() takes it or forget() drops
            // it. The handler may do either, so `found` must not be used after the call.
            found->second.answer = message;
            if (m_onAnswer)
                m_onAnswer(found->first);
        }
        return;
    }
    const QString method = message.value(QStringLiteral("method")).toString();
    if (!method.isEmpty() && m_onEvent) {
        m_onEvent(method, message.value(QStringLiteral("params")).toObject(),
                  message.value(QStringLiteral("sessionId")).toString());
    }
}

// The caller must have checked that the entry exists and holds an answer. The entry goes before
// resultOf() can throw, so an error answer is reported once.
QJsonObject DevToolsConnection::settle(int id) {
    const auto found = m_pending.find(id);
    const Pending pending = std::move(found->second);
    m_pending.erase(found);
    return resultOf(pending.method, *pending.answer);
}

// An answer with neither "error" nor "result" gives an empty object.
QJsonObject DevToolsConnection::resultOf(const QString& method, const QJsonObject& answer) {
    if (answer.contains(QStringLiteral("error"))) {
        const QString text = answer.value(QStringLiteral("error"))
                                 .toObject()
                                 .value(QStringLiteral("message"))
                                 .toString();
        throw DevToolsError(DevToolsError::Kind::Protocol,
                            QStringLiteral("Protocol error (%1): %2").arg(method, text));
    }
    return answer.value(QStringLiteral("result")).toObject();
}

// Suspends the flow until its answer lands, the connection closes, or the time is up; it is
// resumed from the event loop, never from inside the reading of the stream.
class DevToolsConnection::AnswerArrives {
  public:
    AnswerArrives(std::shared_ptr<Slot> slot, Clock::time_point until)
        : m_slot(std::move(slot)), m_until(until) {}
    AnswerArrives(const AnswerArrives&) = delete;
    AnswerArrives& operator=(const AnswerArrives&) = delete;
    // `wake` captures this object, so a coroutine destroyed while suspended must not leave it
    // behind in the shared slot.
    ~AnswerArrives() { m_slot->wake = nullptr; }
    bool await_ready() const noexcept { return m_slot->answer || m_slot->closed; }
    void await_suspend(std::coroutine_handle<> handle) {
        m_slot->wake = [this, handle] {
            m_slot->wake = nullptr;
            m_wakeup.arm(handle, 0);
        };
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(m_until - Clock::now()).count();
        m_wakeup.arm(handle, int(std::clamp<long long>(left, 0, 24LL * 3600 * 1000)));
    }
    void await_resume() noexcept { m_slot->wake = nullptr; }

  private:
    std::shared_ptr<Slot> m_slot;
    Clock::time_point m_until;
    async_detail::Wakeup m_wakeup;
};

// The id must be in m_pending, since the lookup is unchecked; both callers have just posted it.
Task<std::optional<QJsonObject>> DevToolsConnection::awaitAnswer(
    int id, std::optional<Clock::time_point> giveUp) {
    const auto found = m_pending.find(id);
    const QString method = found->second.method;
    const Clock::time_point deadline = found->second.deadline;
    auto slot = std::make_shared<Slot>();
    found->second.slot = slot;
    // With a call limit of 30000 ms, a `giveUp` after 500 ms yields nothing and leaves the
    // connection open; one after 60000 ms loses to the deadline, which closes it.
    const Clock::time_point until = giveUp ? std::min(*giveUp, deadline) : deadline;
    while (!slot->answer && !slot->closed && Clock::now() < until) {
        co_await AnswerArrives(slot, until);
    }
    // The connection may be gone by now: only the slot is looked at until the answer is known.
    if (slot->answer)
        co_return resultOf(method, *slot->answer);
    if (slot->closed)
        throw DevToolsError(DevToolsError::Kind::Closed, *slot->closed);
    // With neither field set, close() has not run, and the destructor runs it too, so the
    // connection still exists and its members may be used again.
    if (until < deadline) {
        forget(id);
        co_return std::nullopt;
    }
    // Set before close(), which passes it to the other awaited calls; those fail as Closed, this
    // one as TimedOut.
    m_closeReason = QStringLiteral("%1 timed out").arg(method);
    close();
    throw DevToolsError(DevToolsError::Kind::TimedOut, m_closeReason);
}

Task<QJsonObject> DevToolsConnection::request(QString method, QJsonObject params,
                                              QString sessionId) {
    const int id = post(method, params, sessionId);
    // The dereference holds because awaitAnswer() returns nothing only if `until` is before the
    // deadline, and without a `giveUp` the two are equal.
    co_return *co_await awaitAnswer(id, std::nullopt);
}

Task<std::optional<QJsonObject>> DevToolsConnection::requestWithin(int milliseconds, QString method,
                                                                   QJsonObject params,
                                                                   QString sessionId) {
    const int id = post(method, params, sessionId);
    co_return co_await awaitAnswer(id, Clock::now() + std::chrono::milliseconds(milliseconds));
}

std::optional<QJsonObject> DevToolsConnection::poll(int id) {
    if (m_closed) {
        throw DevToolsError(DevToolsError::Kind::Closed, m_closeReason);
    }
    // If the stream's end is met here, Closed is thrown even when the answer was read just before,
    // since close() clears m_pending.
    while (readOne(Clock::now())) {
    }
    const auto found = m_pending.find(id);
    if (found == m_pending.end() || !found->second.answer) {
        return std::nullopt;
    }
    return settle(id);
}

void DevToolsConnection::forget(int id) {
    const auto found = m_pending.find(id);
    if (found == m_pending.end()) {
        return;
    }
    if (found->second.answer) {
        m_pending.erase(found);
    } else {
        // The entry stays as a marker, so that deliver() drops the late answer without calling the
        // answer handler.
        found->second.forgotten = true;
    }
}

void DevToolsConnection::pump(int milliseconds) {
    if (m_closed) {
        throw DevToolsError(DevToolsError::Kind::Closed, m_closeReason);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    // Only a pump that does not wait runs where the event loop goes on after it.
    const bool parseAside = std::exchange(m_parseAside, milliseconds == 0 && m_notifier);
    // The former value is put back on both ways out, so a later poll() outside the event loop's
    // pump parses large messages in place.
    try {
        while (readOne(deadline)) {
        }
    } catch (...) {
        m_parseAside = parseAside;
        throw;
    }
    m_parseAside = parseAside;
}

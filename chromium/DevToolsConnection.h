#pragma once
#include <QFutureWatcher>
#include <QJsonObject>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "async/Async.h"
#include "chromium/DevToolsTransport.h"

class QSocketNotifier;
class QTimer;

// A failed protocol call. Closed and TimedOut mean the browser can no longer be reached;
// Protocol means the browser answered with an error.
class DevToolsError : public std::runtime_error {
  public:
    enum class Kind { Closed, TimedOut, Protocol };
    DevToolsError(Kind kind, const QString& message)
        : std::runtime_error(message.toStdString()), m_kind(kind) {}
    Kind kind() const { return m_kind; }

  private:
    Kind m_kind;
};

// Blocks of a quarter megabyte and more get a mapping of their own, always, and go back to the
// system when freed, whichever thread made them: a large message parsed on a worker thread
// allocates in that thread's own heap, which glibc does not give back once the page's text is
// freed (10 MB left behind a 10 MB page, measured), and glibc's threshold for giving blocks a
// mapping of their own rises with every large block freed. For a program's start, before its
// threads; does nothing on other C libraries.
void KeepLargeBlocksOutOfTheHeaps();

// Protocol calls over one transport: numbered requests, their answers, and the events between
// them. The event loop serves the stream (when the transport has a descriptor and a Qt
// application runs), so events are taken as they come and a browser never stalls on a full pipe;
// what the browser's pipe cannot take at once is written as it takes it, from the event loop as
// well. A request is awaited on the event loop: the flow waits, the thread does not.
class DevToolsConnection {
  public:
    using Clock = DevToolsTransport::Clock;
    // Events carry the session they came from; browser-wide events have an empty one.
    using EventHandler = std::function<void(const QString& method, const QJsonObject& params,
                                            const QString& sessionId)>;

    explicit DevToolsConnection(std::unique_ptr<DevToolsTransport> transport,
                                int callTimeoutMilliseconds = 30000);
    ~DevToolsConnection();

    // For calls posted from now on.
    void setCallTimeout(int milliseconds) {
        m_callTimeout = std::chrono::milliseconds(milliseconds);
    }

    // The handler may post (an answer to a page's dialog, say), but must not wait.
    void setEventHandler(EventHandler handler) { m_onEvent = std::move(handler); }
    // Told the id of a posted request whose answer has just come, for poll() to take: a request
    // that no flow awaits (one that may take as long as the server does) is known to be answered
    // the moment it is. The same rules as for the event handler.
    void setAnswerHandler(std::function<void(int id)> handler) { m_onAnswer = std::move(handler); }
    // Told once when the connection closes (the browser gone, a call timed out, close()), so
    // that what waits on events rather than on a call hears of it too. Not from the destructor.
    void setCloseHandler(std::function<void()> handler) { m_onClose = std::move(handler); }

    // Sends a request and returns its id without waiting. Throws DevToolsError (Closed). What
    // the pipe cannot take now is written from the event loop as it takes it; a pipe that does
    // not take it within the call's time limit closes the connection, as a browser that has gone.
    int post(const QString& method, const QJsonObject& params = {}, const QString& sessionId = {});
    // The answer if it has come (pumping what is there, without waiting), else nothing. Throws
    // DevToolsError once it has come: Protocol for an error answer, Closed once the connection
    // has closed.
    std::optional<QJsonObject> poll(int id);
    // No one will wait for this request; its answer is dropped when it comes.
    void forget(int id);

    // Sends a request and waits for its result on the event loop, no longer than the call's time
    // limit, counted from its post; a limit that runs out closes the connection (TimedOut), since
    // a browser that leaves a call unanswered cannot be trusted with the next one.
    Task<QJsonObject> request(QString method, QJsonObject params = {}, QString sessionId = {});
    // The same, but a request still unanswered after that long is given up on alone: nothing
    // then, and the connection stays open, the answer dropped should it come. For a call that a
    // page can hold up (a script on a renderer that the page's own script keeps busy) while the
    // browser answers.
    Task<std::optional<QJsonObject>> requestWithin(int milliseconds, QString method,
                                                   QJsonObject params = {}, QString sessionId = {});

    // Reads and dispatches whatever arrives for that long. Throws DevToolsError (Closed) once
    // the stream has ended.
    void pump(int milliseconds);
    // Fails every pending call with one "connection closed" error; later calls fail at once.
    void close();
    bool isClosed() const { return m_closed; }

    // Whether a message that has come is not yet filed (a large one parsed on a worker, and
    // those behind it): until it is, what the events have said may not be all that was said.
    bool holdsBack() const { return m_aside != nullptr || !m_backlog.empty(); }

    // For benchmarks: how many requests of each method have been posted.
    const std::map<QString, int>& postedForTesting() const { return m_posted; }

  private:
    // Where the answer to an awaited request lands: shared by the connection and the flow that
    // waits, so either may go first.
    struct Slot {
        std::optional<QJsonObject> answer;  // the whole answer message
        std::optional<QString> closed;      // the connection closed first, for this reason
        std::function<void()> wake;         // set while a flow waits
    };
    class AnswerArrives;
    struct Pending {
        QString method;
        Clock::time_point deadline;
        bool forgotten = false;
        std::optional<QJsonObject> answer;  // the whole answer message once it has come
        std::shared_ptr<Slot> slot;         // an awaited request's
    };
    // What an awaited request came to: its answer, or nothing when `giveUp` passed first.
    Task<std::optional<QJsonObject>> awaitAnswer(int id, std::optional<Clock::time_point> giveUp);
    QJsonObject resultOf(const QString& method, const QJsonObject& answer);

    // Reads one message (or none when the deadline passes) and files it. False: deadline.
    bool readOne(Clock::time_point deadline);
    // Files a message in the order it came: parsed here, or on a worker thread when it is large
    // and the event loop is serving, the messages after it waiting until it is done.
    void dispatch(QByteArray message);
    void deliver(const QJsonObject& message);
    void parseAside(QByteArray message);
    void asideParsed();
    void dispatchBacklog();
    QJsonObject settle(int id);
    [[noreturn]] void failClosed(const QString& why);
    void serve();
    void dropNotifier();
    // What the pipe did not take at a post is written as it turns writable, until the deadline.
    void writeOn(Clock::time_point deadline);
    void writeMore();

    std::unique_ptr<DevToolsTransport> m_transport;
    std::chrono::milliseconds m_callTimeout;
    EventHandler m_onEvent;
    std::function<void(int id)> m_onAnswer;
    std::function<void()> m_onClose;
    std::map<int, Pending> m_pending;
    std::map<QString, int> m_posted;
    int m_nextId = 1;
    bool m_closed = false;
    QString m_closeReason;
    QSocketNotifier* m_notifier = nullptr;
    // Made when the event loop serves the stream: what is left to write, and its time limit.
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::unique_ptr<QTimer> m_writeDeadline;
    bool m_serving = false;
    bool m_parseAside = false;  // the event loop serves the stream: a large message may wait
    QFutureWatcher<QJsonObject>* m_aside = nullptr;  // a large message being parsed
    std::deque<QByteArray> m_backlog;                // what came after it
    bool m_destroying = false;  // no flow is woken from the destructor: its objects may be gone
};

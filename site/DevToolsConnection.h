#pragma once
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "site/DevToolsTransport.h"

class QSocketNotifier;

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

// Protocol calls over one transport: numbered requests, their answers, and the events between
// them. A wait reads the stream until its answer comes, handing every event met on the way to the
// event handler, so no event loop is re-entered. Between waits the event loop serves the stream
// (when the transport has a descriptor and a Qt application runs), so events are taken as they
// come and a browser never stalls on a full pipe.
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

    // Sends a request and returns its id without waiting. Throws DevToolsError (Closed).
    int post(const QString& method, const QJsonObject& params = {}, const QString& sessionId = {});
    // The result of that request. Waits no longer than the call's time limit, counted from its
    // post; a limit that runs out closes the connection (TimedOut), since a browser that leaves
    // a call unanswered cannot be trusted with the next one.
    QJsonObject wait(int id);
    // The same, but a call still unanswered after that long is given up on alone: the connection
    // stays open and the answer, should it come, is dropped. For a call that a page can hold up
    // (a script on a renderer that the page's own script keeps busy) while the browser answers.
    std::optional<QJsonObject> waitWithin(int id, int milliseconds);
    // The answer if it has come (pumping what is there, without waiting), else nothing.
    // Throws like wait() once it has come.
    std::optional<QJsonObject> poll(int id);
    // No one will wait for this request; its answer is dropped when it comes.
    void forget(int id);
    QJsonObject call(const QString& method, const QJsonObject& params = {},
                     const QString& sessionId = {}) {
        return wait(post(method, params, sessionId));
    }

    // Reads and dispatches whatever arrives for that long. Throws DevToolsError (Closed) once
    // the stream has ended.
    void pump(int milliseconds);
    // Fails every pending call with one "connection closed" error; later calls fail at once.
    void close();
    bool isClosed() const { return m_closed; }

  private:
    struct Pending {
        QString method;
        Clock::time_point deadline;
        bool forgotten = false;
        std::optional<QJsonObject> answer;  // the whole answer message once it has come
    };

    // Reads one message (or none when the deadline passes) and files it. False: deadline.
    bool readOne(Clock::time_point deadline);
    void dispatch(const QByteArray& message);
    QJsonObject settle(int id);
    [[noreturn]] void failClosed(const QString& why);
    void serve();
    void dropNotifier();

    std::unique_ptr<DevToolsTransport> m_transport;
    std::chrono::milliseconds m_callTimeout;
    EventHandler m_onEvent;
    std::map<int, Pending> m_pending;
    int m_nextId = 1;
    bool m_closed = false;
    QString m_closeReason;
    QSocketNotifier* m_notifier = nullptr;
    bool m_serving = false;
};

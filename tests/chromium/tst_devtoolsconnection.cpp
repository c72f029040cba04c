// The protocol connection against a scripted transport, and the pipe framing over a real pipe.
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <thread>

#include "chromium/DevToolsConnection.h"
#include "support/Await.h"

namespace {

// Answers are queued by a script that sees every sent message; an empty queue waits out the
// deadline the way a quiet pipe would.
class FakeTransport : public DevToolsTransport {
  public:
    // Held jointly by the test and the transport. The connection takes the transport for itself,
    // so this is how a test queues input and looks at what was sent, even after the connection has
    // closed the transport.
    struct State {
        std::deque<QByteArray> incoming;
        // In the order they were sent, parsed back from the bytes; something that is not a JSON
        // object would show up as an empty one.
        QList<QJsonObject> sent;
        bool ended = false;  // the far end has gone
        bool closed = false;
        // Runs inside send(), so whatever it queues is there before send() returns. Left empty,
        // nothing is answered unless the test queues it by hand.
        std::function<void(const QJsonObject&, State&)> script;
    };
    explicit FakeTransport(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    // The deadline is ignored, as recording a message never has to wait.
    void send(const QByteArray& message, Clock::time_point) override {
        if (m_state->closed || m_state->ended) {
            throw TransportClosed("closed");
        }
        const QJsonObject sent = QJsonDocument::fromJson(message).object();
        m_state->sent.append(sent);
        if (m_state->script) {
            m_state->script(sent, *m_state);
        }
    }
    // The order of the checks is the contract. A transport closed on this side throws even with
    // messages still queued, while a far end that has gone is reported only once the queue is
    // empty, so what came before the end is still delivered.
    std::optional<QByteArray> receive(Clock::time_point deadline) override {
        if (m_state->closed) {
            throw TransportClosed("closed");
        }
        if (m_state->incoming.empty()) {
            if (m_state->ended) {
                throw TransportClosed("the far end has gone");
            }
            // A deadline already past makes this return at once.
            std::this_thread::sleep_until(deadline);
            return std::nullopt;
        }
        QByteArray message = m_state->incoming.front();
        m_state->incoming.pop_front();
        return message;
    }
    void close() override { m_state->closed = true; }

  private:
    std::shared_ptr<State> m_state;
};

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The id has to be the one the request was sent with, as that is what ties an answer to its call.
QByteArray answer(int id, const QJsonObject& result) {
    return json({{"id", id}, {"result", result}});
}

// An event has no id, which sets it apart from an answer. Without a session the key is left out
// altogether instead of being sent empty, and the handler then sees an empty session. The "n"
// parameter lets a handler check that params came through.
QByteArray eventMessage(const QString& method, const QString& sessionId = {}) {
    QJsonObject message{{"method", method}, {"params", QJsonObject{{"n", 1}}}};
    if (!sessionId.isEmpty()) {
        message.insert("sessionId", sessionId);
    }
    return json(message);
}

// The flow's result, with the stream read as the event loop reads it (the fake has no descriptor
// for the loop to watch); rethrows the flow's exception. Bounded, so a hung case fails the run.
void pumpUntil(DevToolsConnection& connection, const std::function<bool()>& done) {
    // The longest time limit given to a connection served by this loop is 5000 ms, so a request's
    // own time-out comes well before this one.
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        try {
            connection.pump(0);
        } catch (const DevToolsError&) {
            // The stream has ended: the flow hears of it as it wakes.
        }
        serveAWhile();
    }
    // Asks the condition again instead of the timer, so a flow that ended just as the time ran out
    // still counts. QFAIL would only return from this helper and let the caller take a result that
    // is not there.
    if (!done())
        qFatal("a request's flow did not end in time");
}

// The task is taken by value and so lives in this frame until its result, or its exception, has
// been taken.
template <typename T>
T servedFlow(DevToolsConnection& connection, Task<T> task) {
    task.start();
    pumpUntil(connection, [&task] { return task.done(); });
    return task.take();
}

}  // namespace

// QtTest runs each private slot as a test of its own, and each builds its own transport and
// connection, so ids start afresh every time. A slot ending in _data supplies the rows for the
// slot of the same name.
class tst_DevToolsConnection : public QObject {
    Q_OBJECT

  private slots:
    void callReturnsItsResultAndEventsMetOnTheWay() {
        auto state = std::make_shared<FakeTransport::State>();
        state->script = [](const QJsonObject& sent, FakeTransport::State& s) {
            const int id = sent.value("id").toInt();
            // Both events are queued ahead of the answer, so the request has to get past them to
            // its result. One carries a session and the other does not.
            s.incoming.push_back(eventMessage("Page.frameStartedLoading", "S1"));
            s.incoming.push_back(eventMessage("Target.targetCreated"));
            s.incoming.push_back(answer(id, {{"echo", sent.value("method")}}));
        };
        DevToolsConnection connection(std::make_unique<FakeTransport>(state), 1000);
        QStringList events;
        connection.setEventHandler(
            [&](const QString& method, const QJsonObject& params, const QString& session) {
                // In a lambda a failed QCOMPARE marks the test as failed but returns only from the
                // handler; the request goes on.
                QCOMPARE(params.value("n").toInt(), 1);
                events << method + "@" + session;
            });

        const QJsonObject result = servedFlow(
            connection, connection.request("Page.navigate", {{"url", "http://127.0.0.1/"}}, "S1"));
        QCOMPARE(result.value("echo").toString(), QString("Page.navigate"));
        QCOMPARE(events, QStringList({"Page.frameStartedLoading@S1", "Target.targetCreated@"}));
        const QJsonObject sent = state->sent.first();
        QCOMPARE(sent.value("sessionId").toString(), QString("S1"));
        QCOMPARE(sent.value("params").toObject().value("url").toString(),
                 QString("http://127.0.0.1/"));
        // A missing id would read as 0, so this also proves that one was sent.
        QVERIFY(sent.value("id").toInt() > 0);
    }

    void answersOutOfOrderReachTheirOwnCalls() {
        auto state = std::make_shared<FakeTransport::State>();
        DevToolsConnection connection(std::make_unique<FakeTransport>(state), 1000);
        state->script = [](const QJsonObject& sent, FakeTransport::State& s) {
            // The first request is answered only after the second.
            const int id = sent.value("id").toInt();
            // Nothing is queued for the first request. The id - 1 relies on ids being consecutive:
            // if the second request is 2, its answer comes first and the answer for 1 follows.
            if (sent.value("method").toString() == "A.second") {
                s.incoming.push_back(answer(id, {{"which", 2}}));
                s.incoming.push_back(answer(id - 1, {{"which", 1}}));
            }
        };
        Task<QJsonObject> first = connection.request("A.first");
        Task<QJsonObject> second = connection.request("A.second");
        // Both are under way before either is waited for. They are made and started in the same
        // order, so the first has the lower id, as the script expects.
        first.start();
        second.start();
        pumpUntil(connection, [&] { return first.done() && second.done(); });
        QCOMPARE(first.take().value("which").toInt(), 1);
        QCOMPARE(second.take().value("which").toInt(), 2);
    }

    void pollTakesAnAnswerOnlyOnceItHasCome() {
        auto state = std::make_shared<FakeTransport::State>();
        DevToolsConnection connection(std::make_unique<FakeTransport>(state), 1000);
        const int id = connection.post("Page.navigate");
        // Nothing has been queued yet, so this must come back empty instead of failing or waiting
        // for an answer.
        QVERIFY(!connection.poll(id));
        state->incoming.push_back(answer(id, {{"loaderId", "L"}}));
        // No pump() comes between queuing the answer and this call, so poll() has to fetch the
        // message from the transport itself.
        const auto result = connection.poll(id);
        QVERIFY(result);
        QCOMPARE(result->value("loaderId").toString(), QString("L"));
    }

    void forgottenAnswerIsDropped() {
        auto state = std::make_shared<FakeTransport::State>();
        DevToolsConnection connection(std::make_unique<FakeTransport>(state), 1000);
        const int forgotten = connection.post("Page.navigate");
        connection.forget(forgotten);
        Task<QJsonObject> next = connection.request("Runtime.evaluate");
        state->incoming.push_back(answer(forgotten, {{"late", true}}));
        // The next request takes the id right after the forgotten one. Its answer stands second in
        // the queue, so the late one has to be read and passed over first.
        state->incoming.push_back(answer(forgotten + 1, {{"late", false}}));
        QCOMPARE(servedFlow(connection, std::move(next)).value("late").toBool(), false);
        // The late answer must not have been kept: asking for a forgotten id gives nothing and
        // does not throw.
        QCOMPARE(connection.poll(forgotten), std::nullopt);
    }

    void errorAnswerNamesTheMethod() {
        auto state = std::make_shared<FakeTransport::State>();
        state->script = [](const QJsonObject& sent, FakeTransport::State& s) {
            // The same id as the request, with "error" in the place of "result".
            s.incoming.push_back(
                json({{"id", sent.value("id")},
                      {"error", QJsonObject{{"code", -32000}, {"message", "No node found"}}}}));
        };
        DevToolsConnection connection(std::make_unique<FakeTransport>(state), 1000);
        try {
            servedFlow(connection, connection.request("DOM.focus"));
            QFAIL("an error answer must throw");
        } catch (const DevToolsError& error) {
            QCOMPARE(error.kind(), DevToolsError::Kind::Protocol);
            // The text is built from the request's method and the answer's message; the numeric
            // code does not appear in it.
            QCOMPARE(QString(error.what()), QString("Protocol error (DOM.focus): No node found"));
        }
        QVERIFY(!connection.isClosed());  // the browser still answers; only that call failed
    }

    void unansweredCallTimesOutAndClosesEverything() {
        auto state = std::make_shared<FakeTransport::State>();
        DevToolsConnection connection(std::make_unique<FakeTransport>(state), 200);
        // A second call left pending, to see what the time-out of another one does to it.
        const int other = connection.post("Other.call");
        const auto started = DevToolsTransport::Clock::now();
        try {
            servedFlow(connection, connection.request("Page.reload"));
            QFAIL("a call without an answer must time out");
        } catch (const DevToolsError& error) {
            QCOMPARE(error.kind(), DevToolsError::Kind::TimedOut);
            QVERIFY(QString(error.what()).contains("Page.reload"));
        }
        // Far above the 200 ms limit, to allow for a slow machine, yet far below the 10 s at which
        // pumpUntil gives up.
        QVERIFY(DevToolsTransport::Clock::now() - started < std::chrono::seconds(2));
        QVERIFY(connection.isClosed());
        // Seen through the shared state: the connection has closed its transport too, not just
        // marked itself closed.
        QVERIFY(state->closed);
        // Each way in must now report Closed, not a second TimedOut, and that includes polling for
        // the call that was pending when the other timed out. The std::function type lets lambdas
        // of different types share one list.
        for (auto action : std::initializer_list<std::function<void()>>{
                 [&] { connection.poll(other); }, [&] { connection.post("Later.call"); },
                 [&] { connection.pump(0); }}) {
            try {
                action();
                QFAIL("a closed connection must fail at once");
            } catch (const DevToolsError& error) {
                QCOMPARE(error.kind(), DevToolsError::Kind::Closed);
            }
        }
    }

    void farEndGoneFailsThePendingCall() {
        auto state = std::make_shared<FakeTransport::State>();
        DevToolsConnection connection(std::make_unique<FakeTransport>(state), 5000);
        // The event is queued before the end is flagged, so receive() hands it out first and
        // throws on the following read.
        state->script = [](const QJsonObject&, FakeTransport::State& s) {
            s.incoming.push_back(eventMessage("Inspector.detached"));
            s.ended = true;
        };
        int events = 0;
        connection.setEventHandler(
            [&](const QString&, const QJsonObject&, const QString&) { ++events; });
        try {
            servedFlow(connection, connection.request("Page.reload"));
            QFAIL("a gone far end must fail the call");
        } catch (const DevToolsError& error) {
            // Closed and not TimedOut: the call fails because the stream ended, without waiting
            // out its 5000 ms.
            QCOMPARE(error.kind(), DevToolsError::Kind::Closed);
        }
        QCOMPARE(events, 1);  // what came before the end was still delivered
        QVERIFY(connection.isClosed());
    }

    // Whole messages come out however the bytes were cut, and the end of the stream comes
    // only after the last whole message.
    void pipeFramingSplitsOnNul() {
        int toUs[2];
        int fromUs[2];
        QCOMPARE(pipe2(toUs, O_CLOEXEC), 0);
        QCOMPARE(pipe2(fromUs, O_CLOEXEC), 0);
        // The transport writes to the first descriptor and reads from the second. The test keeps
        // the opposite ends, toUs[1] to feed it and fromUs[0] to see what it sent, and closes only
        // those two.
        PipeTransport transport(fromUs[1], toUs[0]);
        QByteArray bytes;
        // The third message is empty, which puts two NULs in a row on the wire. The last holds a
        // character of three UTF-8 bytes, which must come out unchanged.
        for (const QByteArray& message : {QByteArray("{\"a\":1}"), QByteArray("{\"b\":2}"),
                                          QByteArray(), QByteArray("{\"c\":\"\xe6\x97\xa5\"}")}) {
            bytes += message + QByteArray(1, '\0');
        }
        // The first message is 7 bytes and its NUL, so 5 bytes cut it in the middle and no
        // terminator has arrived yet.
        QCOMPARE(::write(toUs[1], bytes.constData(), 5), 5);
        const auto soon = [] { return DevToolsTransport::Clock::now() + std::chrono::seconds(2); };
        // A partial message is not a message: the wait runs out and gives nullopt. The 5 bytes
        // must be kept, since the first whole message below is made of them and the start of the
        // next write.
        QCOMPARE(transport.receive(DevToolsTransport::Clock::now() + std::chrono::milliseconds(50)),
                 std::nullopt);
        QCOMPARE(::write(toUs[1], bytes.constData() + 5, size_t(bytes.size() - 5)),
                 ssize_t(bytes.size() - 5));
        ::close(toUs[1]);
        QCOMPARE(transport.receive(soon()).value(), QByteArray("{\"a\":1}"));
        QCOMPARE(transport.receive(soon()).value(), QByteArray("{\"b\":2}"));
        // An empty message is a value of its own, distinct from the nullopt of a wait that ran
        // out.
        QCOMPARE(transport.receive(soon()).value(), QByteArray());
        QCOMPARE(transport.receive(soon()).value(), QByteArray("{\"c\":\"\xe6\x97\xa5\"}"));
        QVERIFY_THROWS_EXCEPTION(TransportClosed, transport.receive(soon()));

        transport.send("{\"id\":1}", soon());
        char read[16] = {};
        // 8 bytes of JSON and the terminating NUL. The buffer starts out zeroed, so it is this
        // count, not the last byte, that proves the NUL was sent.
        QCOMPARE(::read(fromUs[0], read, sizeof read), ssize_t(9));
        // The length is given because a QByteArray made from the literal alone would stop at the
        // NUL.
        QCOMPARE(QByteArray(read, 9), QByteArray("{\"id\":1}\0", 9));
        // A reader that has gone is a closed transport, not a SIGPIPE that ends the program.
        ::close(fromUs[0]);
        QVERIFY_THROWS_EXCEPTION(TransportClosed, transport.send("{}", soon()));
    }

    // A message of megabytes, such as a long page's text, and what came right behind it in the
    // same reads: the bytes after the large one are neither lost nor doubled, and the next large
    // one arrives whole as well.
    void pipeFramingAfterALargeMessage() {
        int toUs[2];
        int fromUs[2];
        QCOMPARE(pipe2(toUs, O_CLOEXEC), 0);
        QCOMPARE(pipe2(fromUs, O_CLOEXEC), 0);
        PipeTransport transport(fromUs[1], toUs[0]);
        // 3 MiB of one letter inside a small JSON object. The two large messages use different
        // letters, so neither can pass for the other.
        const auto large = [](char fill) {
            return "{\"text\":\"" + QByteArray(3 * 1024 * 1024, fill) + "\"}";
        };
        const QList<QByteArray> messages{large('a'), "{\"a\":1}", "{\"b\":2}", large('b'),
                                         "{\"c\":3}"};
        QByteArray bytes;
        for (const QByteArray& message : messages) {
            bytes += message + QByteArray(1, '\0');
        }
        // More than a pipe holds: written from a thread of its own, in two pieces, the second
        // from the middle of a small message.
        std::thread writer([&bytes, fd = toUs[1]] {
            // These are end offsets, not lengths. The first piece stops 3 bytes into the second
            // small message, after its opening brace, quote and letter; the second runs to the end
            // of the data.
            const qsizetype pieces[] = {bytes.indexOf("{\"b\"") + 3, bytes.size()};
            qsizetype at = 0;
            for (const qsizetype end : pieces) {
                // A write to a pipe may take fewer bytes than asked for, so it goes on from where
                // the last one stopped.
                while (at < end) {
                    const ssize_t written = ::write(fd, bytes.constData() + at, size_t(end - at));
                    if (written <= 0) {
                        return;
                    }
                    at += written;
                }
            }
            ::close(fd);
        });
        const auto soon = [] { return DevToolsTransport::Clock::now() + std::chrono::seconds(10); };
        // Reads while the writer is still writing. With both on one thread, the write would block
        // on a full pipe that nobody empties.
        for (const QByteArray& message : messages) {
            const std::optional<QByteArray> received = transport.receive(soon());
            QVERIFY(received.has_value());
            // The size is compared first and the content by a plain ==, so a failure prints two
            // numbers and not megabytes of text.
            QCOMPARE(received->size(), message.size());
            QVERIFY(*received == message);
        }
        // Once the writer has ended, its end of the pipe is closed, so the next receive meets the
        // end of the stream. A std::thread must also be joined before it is destroyed, or the
        // program is terminated.
        writer.join();
        QVERIFY_THROWS_EXCEPTION(TransportClosed, transport.receive(soon()));
    }

    // A request larger than the pipe holds is written from the event loop as the far end reads
    // it, so the post returns before the browser has taken it; one that the far end never
    // takes loses the browser once the call's time limit has passed.
    void fullPipeIsWrittenAsTheFarEndReads_data() {
        QTest::addColumn<bool>("reading");
        QTest::addColumn<int>("limit");
        // The limit is long enough not to matter while the request is being read.
        QTest::newRow("the far end reads") << true << 30000;
        // Here the limit is what ends the call, so it is short.
        QTest::newRow("the far end never reads") << false << 300;
    }
    void fullPipeIsWrittenAsTheFarEndReads() {
        QFETCH(bool, reading);
        QFETCH(int, limit);
        int toUs[2];
        int fromUs[2];
        QCOMPARE(pipe2(toUs, O_CLOEXEC), 0);
        QCOMPARE(pipe2(fromUs, O_CLOEXEC), 0);
        DevToolsConnection connection(std::make_unique<PipeTransport>(fromUs[1], toUs[0]), limit);
        // 4 MiB, far more than a Linux pipe holds by default (64 KiB).
        const QString large(4 * 1024 * 1024, QLatin1Char('x'));
        Task<QJsonObject> call = connection.request("Runtime.evaluate", {{"expression", large}});
        call.start();
        // No thread reads the pipe yet, so a start() that wrote the whole request before returning
        // would never get this far.
        QVERIFY(!call.done());
        // Stays without a thread in the row where nobody reads, hence the joinable() check before
        // the join.
        std::thread farEnd;
        if (reading) {
            // Reads the whole request, then answers it.
            farEnd = std::thread([from = fromUs[0], to = toUs[1]] {
                char chunk[65536];
                for (;;) {
                    const ssize_t got = ::read(from, chunk, sizeof chunk);
                    // The request is the only message sent, and JSON text writes a NUL in escaped
                    // form, so a chunk ending in NUL is the end of the request. The end of the
                    // pipe or a read error stops the loop as well.
                    if (got <= 0 || chunk[got - 1] == '\0')
                        break;
                }
                // The first request on a new connection has id 1. QByteArray keeps a NUL after its
                // data, so writing size() + 1 bytes sends the terminator along.
                const QByteArray answer = json({{"id", 1}, {"result", QJsonObject{{"ok", true}}}});
                (void)!::write(to, answer.constData(), size_t(answer.size()) + 1);
            });
        }
        // No pump() here: the real pipe has a descriptor for the event loop to watch. The 60 s are
        // more than either row's limit, so the call's own outcome comes first.
        QVERIFY(serveUntil([&call] { return call.done(); }, 60000));
        if (farEnd.joinable())
            farEnd.join();
        if (reading) {
            QVERIFY(call.take().value("ok").toBool());
            QVERIFY(!connection.isClosed());
        } else {
            try {
                call.take();
                QFAIL("a request the far end never takes must fail");
            } catch (const DevToolsError& error) {
                // Unlike a request that was sent and got no answer, which is TimedOut, one that
                // could not be written out in time reports the connection as Closed.
                QCOMPARE(error.kind(), DevToolsError::Kind::Closed);
            }
            QVERIFY(connection.isClosed());
        }
        ::close(fromUs[0]);
        ::close(toUs[1]);
    }

    // Served by the event loop over a real pipe, large messages (parsed away from the thread)
    // and the small ones behind them reach their calls and the event handler whole and in the
    // order they came.
    void largeMessagesKeepTheirPlace() {
        int toUs[2];
        int fromUs[2];
        QCOMPARE(pipe2(toUs, O_CLOEXEC), 0);
        // Nobody reads this pipe during the test; the two short requests fit into it.
        QCOMPARE(pipe2(fromUs, O_CLOEXEC | O_NONBLOCK), 0);
        DevToolsConnection connection(std::make_unique<PipeTransport>(fromUs[1], toUs[0]), 30000);
        QStringList events;
        connection.setEventHandler(
            [&](const QString& method, const QJsonObject& params, const QString&) {
                // Notes the length instead of the text, which keeps a failure readable and still
                // shows whether a large message came whole.
                events << method + " " + QString::number(params.value("text").toString().size());
            });
        const QString large(3 * 1024 * 1024, QLatin1Char('x'));
        QByteArray bytes;
        const auto add = [&bytes](const QJsonObject& message) { bytes += json(message) + '\0'; };
        // Small messages stand right behind large ones, so one that overtook a large message still
        // being parsed would show in the order of events. The answers are written for ids 1 and 2
        // before any request exists, which relies on a new connection numbering from 1.
        add({{"method", "Big.event"}, {"params", QJsonObject{{"text", large}}}});
        add({{"method", "Small.event"}, {"params", QJsonObject{{"text", "y"}}}});
        add({{"id", 1}, {"result", QJsonObject{{"text", large}}}});
        add({{"id", 2}, {"result", QJsonObject{{"text", "z"}}}});
        add({{"method", "Last.event"}, {"params", QJsonObject{{"text", large}}}});
        Task<QJsonObject> first = connection.request("Runtime.evaluate");
        Task<QJsonObject> second = connection.request("Runtime.evaluate");
        // Both are started before the writer is, so no answer can arrive ahead of its request.
        first.start();
        second.start();
        // Over 9 MiB in all, so it needs a thread of its own while the event loop reads. The
        // descriptor is left open here and closed after the join, so the connection sees no end of
        // stream while it is being served.
        std::thread writer([&bytes, fd = toUs[1]] {
            qsizetype at = 0;
            while (at < bytes.size()) {
                const ssize_t written =
                    ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
                if (written <= 0)
                    break;
                at += written;
            }
        });
        // The last event comes behind both answers, so waiting for the calls alone could stop
        // before it was delivered.
        QVERIFY(
            serveUntil([&] { return first.done() && second.done() && events.size() == 3; }, 30000));
        writer.join();
        ::close(toUs[1]);
        ::close(fromUs[0]);
        QCOMPARE(first.take().value("text").toString().size(), large.size());
        QCOMPARE(second.take().value("text").toString(), QString("z"));
        const QString big = QString::number(large.size());
        // With 3 MiB of text the first entry reads "Big.event 3145728".
        QCOMPARE(events, QStringList({"Big.event " + big, "Small.event 1", "Last.event " + big}));
    }
};

// Runs the tests under a QCoreApplication, which gives them an event loop without needing a
// display.
QTEST_GUILESS_MAIN(tst_DevToolsConnection)
#include "tst_devtoolsconnection.moc"

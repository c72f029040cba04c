// How the program's end reaches its flows: every waiting flow is ended where it waits and unwinds
// through its destructors, the flow that asked for the end first goes on to its next wait, a wait
// that was due never comes, and no flow starts afterwards.
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include <algorithm>
#include <coroutine>
#include <utility>
#include <vector>

#include "async/Async.h"
#include "support/Await.h"

namespace {

// A wait that the test itself ends, as a fake browser's call does.
struct Held {
    std::coroutine_handle<> handle;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) { handle = waiting; }
    void await_resume() const noexcept {}
    void release() { ResumeFlow(std::exchange(handle, {})); }
};

// Says in `log` when its flow has unwound past it.
struct Unwound {
    std::vector<QString>& log;
    QString name;
    ~Unwound() { log.push_back(name + QStringLiteral(" unwound")); }
};

Task<void> waitAt(Held& held, std::vector<QString>& log, QString name) {
    const Unwound unwound{log, name};
    co_await held;
    log.push_back(name + QStringLiteral(" went on"));
}

Task<void> sleepThenSay(std::vector<QString>& log, QString name) {
    const Unwound unwound{log, name};
    co_await Sleep(0);
    log.push_back(name + QStringLiteral(" went on"));
}

}  // namespace

class tst_Flows : public QObject {
    Q_OBJECT

  private slots:
    void endUnwindsEveryWaitingFlow() {
        std::vector<QString> log;
        Held held;
        Gate gate;
        FlowRunner flows;
        flows.run(waitAt(held, log, QStringLiteral("held")));
        flows.run(sleepThenSay(log, QStringLiteral("asleep")));
        flows.run([](Gate& at, std::vector<QString>& said) -> Task<void> {
            const Unwound unwound{said, QStringLiteral("at the gate")};
            co_await at.wait();
            said.push_back(QStringLiteral("at the gate went on"));
        }(gate, log));
        QCOMPARE(flows.waiting(), 3);

        flows.end();
        QCOMPARE(flows.waiting(), 0);
        QCOMPARE(log.size(), size_t(3));
        for (const char* name : {"held unwound", "asleep unwound", "at the gate unwound"})
            QVERIFY(std::count(log.begin(), log.end(), QString::fromLatin1(name)) == 1);
        // What was due or opened after the end wakes no one.
        QVERIFY(!gate.openOne());
        settle();
        QCOMPARE(log.size(), size_t(3));

        flows.run(sleepThenSay(log, QStringLiteral("late")));
        QCOMPARE(flows.waiting(), 0);
        settle();
        QCOMPARE(log.size(), size_t(3));  // not even started
    }

    // The flow that ends the program (a check that closes it) is on the stack when it asks: it
    // goes on to its next wait, and only then do the flows end, itself among them, before
    // anything else is resumed.
    void endAskedFromInsideAFlow() {
        std::vector<QString> log;
        Held first;
        Held second;
        Held other;
        FlowRunner flows;
        flows.run([](FlowRunner& runner, Held& before, Held& after,
                     std::vector<QString>& said) -> Task<void> {
            const Unwound unwound{said, QStringLiteral("closing")};
            co_await before;
            runner.end();
            said.push_back(QStringLiteral("closing went on"));
            co_await after;
            said.push_back(QStringLiteral("closing went on after its next wait"));
        }(flows, first, second, log));
        flows.run(waitAt(other, log, QStringLiteral("other")));

        first.release();
        QCOMPARE(log, (std::vector<QString>{QStringLiteral("closing went on"),
                                            QStringLiteral("closing unwound"),
                                            QStringLiteral("other unwound")}));
        QCOMPARE(flows.waiting(), 0);
    }

    // A flow that meets the program's end unwinds with ProgramEnding and is over, quietly.
    // A flow that fails is told to the runner's report (the program's log); one that meets the
    // program's end is not a failure.
    void programEndingEndsAFlow() {
        std::vector<QString> log;
        QStringList reported;
        FlowRunner flows([&](const QString& failure) { reported.append(failure); });
        flows.run([](std::vector<QString>& said) -> Task<void> {
            const Unwound unwound{said, QStringLiteral("ending")};
            co_await Sleep(0);
            throw ProgramEnding();
        }(log));
        flows.run([]() -> Task<void> {
            co_await Sleep(0);
            throw std::runtime_error("the menu's command failed");
        }());
        QVERIFY(serveUntil([&] { return flows.waiting() == 0; }));
        QCOMPARE(log, std::vector<QString>{QStringLiteral("ending unwound")});
        QCOMPARE(reported, QStringList{u"a flow failed: the menu's command failed"_qs});
    }

    // A wait for a descriptor ends once there is something to read or its other end has closed,
    // also when that comes from the event loop while the flow waits, and ends false once its
    // time is up with nothing there.
    void readableEndsWithTheDescriptor_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("milliseconds");
        QTest::newRow("written before") << "write before" << true << 60000;
        QTest::newRow("written while it waits") << "write later" << true << 60000;
        QTest::newRow("closed while it waits") << "close later" << true << 60000;
        QTest::newRow("nothing comes") << "nothing" << false << 100;
    }
    void readableEndsWithTheDescriptor() {
        QFETCH(QString, meanwhile);
        QFETCH(bool, readable);
        QFETCH(int, milliseconds);
        int pipe[2];
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        if (meanwhile == u"write before"_qs)
            QCOMPARE(::write(pipe[1], "x", 1), ssize_t(1));
        if (meanwhile.endsWith(u" later"_qs)) {
            QTimer::singleShot(20, [&] {
                if (meanwhile == u"write later"_qs)
                    QCOMPARE(::write(pipe[1], "x", 1), ssize_t(1));
                else
                    ::close(std::exchange(pipe[1], -1));
            });
        }
        Task<bool> wait = [](int fd, int ms) -> Task<bool> {
            const bool ready = co_await Readable(fd, ms);
            co_return ready;
        }(pipe[0], milliseconds);
        wait.start();
        QVERIFY(serveUntil([&] { return wait.done(); }));
        QCOMPARE(wait.take(), readable);
        ::close(pipe[0]);
        if (pipe[1] >= 0)
            ::close(pipe[1]);
    }
};

QTEST_GUILESS_MAIN(tst_Flows)
#include "tst_Flows.moc"

#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <functional>

#include "async/Async.h"

// Serves the event loop for 50 ms, sleeping while nothing is due. (processEvents with a time
// limit does not sleep when nothing is due: a wait built on it would spin a core.)
inline void serveAWhile() {
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs a flow to its end for a test and hands back its result. A flow over fake browsers ends
// at once; one over a real browser gets the event loop, bounded so a hung case cannot hang the
// run.
template <typename T>
T finish(Task<T> task, int timeoutMilliseconds = 180000) {
    task.start();
    const QDeadlineTimer deadline(timeoutMilliseconds);
    while (!task.done() && !deadline.hasExpired())
        serveAWhile();
    if (!task.done())
        qFatal("a flow did not end in time");
    return task.take();
}

// Gives the event loop what is due now (wake-ups of flows at zero delay), without waiting.
inline void settle() {
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Gives the event loop its turn until the condition holds; false when it still does not after
// the time given.
inline bool serveUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 60000) {
    const QDeadlineTimer deadline(timeoutMilliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        serveAWhile();
    }
    return true;
}

#pragma once
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

// What /proc tells about the processes a browser leaves, for tests that check nothing is left.
namespace ProcessTree {

// The process and all its descendants that are still alive (zombies not counted).
QList<qint64> withDescendants(qint64 pid);
// Live processes whose command line holds this text (e.g. a profile folder).
QList<qint64> processesMentioning(const QString& text);
// Live Chromium browser processes with a window (not headless, not a helper process of one)
// whose command line holds this text (e.g. a test's private temporary folder).
QList<qint64> visibleChromiumMentioning(const QString& text);
// Socket inodes the processes hold open.
QSet<quint64> socketInodes(const QList<qint64>& pids);
// Inodes of TCP sockets in the listening state, IPv4 and IPv6.
QSet<quint64> listeningTcpInodes();
// Polls (bounded) until the check holds, without serving the event loop; true when it does.
bool waitUntil(const std::function<bool()>& check, int milliseconds);
// Waits (bounded) until no live process mentions the text; true when none does.
bool waitUntilNoneMentions(const QString& text, int milliseconds);
// Closes the visible Chromium windows whose command line holds the text, as their user would
// (SIGTERM), and waits (bounded) until none is left; true when none is.
bool closeVisibleChromiumMentioning(const QString& text, int milliseconds);

}  // namespace ProcessTree

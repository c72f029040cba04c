#pragma once
#include <QList>
#include <QSet>
#include <QString>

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
// Waits (bounded) until no live process mentions the text; true when none does.
bool waitUntilNoneMentions(const QString& text, int milliseconds);

}  // namespace ProcessTree

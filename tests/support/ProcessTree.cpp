#include "ProcessTree.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace {

struct ProcStat {
    qint64 parent = 0;
    char state = 0;
};

bool readStat(qint64 pid, ProcStat& stat) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = file.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) {
        return false;
    }
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2) {
        return false;
    }
    stat.state = fields[0].isEmpty() ? 0 : fields[0][0];
    stat.parent = fields[1].toLongLong();
    return true;
}

QList<qint64> allPids() {
    QList<qint64> pids;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (number) {
            pids << pid;
        }
    }
    return pids;
}

}  // namespace

namespace ProcessTree {

QList<qint64> withDescendants(qint64 pid) {
    QMultiHash<qint64, qint64> children;
    QSet<qint64> alive;
    for (qint64 each : allPids()) {
        ProcStat stat;
        if (readStat(each, stat) && stat.state != 'Z' && stat.state != 'X') {
            children.insert(stat.parent, each);
            alive.insert(each);
        }
    }
    QList<qint64> tree;
    if (!alive.contains(pid)) {
        return tree;
    }
    tree << pid;
    for (qsizetype i = 0; i < tree.size(); ++i) {
        tree += children.values(tree[i]);
    }
    return tree;
}

QList<qint64> processesMentioning(const QString& text) {
    QList<qint64> found;
    const QByteArray needle = text.toLocal8Bit();
    for (qint64 pid : allPids()) {
        ProcStat stat;
        if (!readStat(pid, stat) || stat.state == 'Z' || stat.state == 'X') {
            continue;
        }
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) {
            found << pid;
        }
    }
    return found;
}

QList<qint64> visibleChromiumMentioning(const QString& text) {
    QList<qint64> found;
    for (qint64 pid : processesMentioning(text)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray cmd = cmdline.readAll();
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (!cmd.contains("headless") && !cmd.contains("--type=") &&
            exe.endsWith(QLatin1String("/chromium")))
            found.append(pid);
    }
    return found;
}

QSet<quint64> socketInodes(const QList<qint64>& pids) {
    QSet<quint64> inodes;
    for (qint64 pid : pids) {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
            char link[256] = {};
            const ssize_t length =
                ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link - 1);
            const QString name = QString::fromLatin1(link, length > 0 ? length : 0);
            const qsizetype open = name.indexOf(QStringLiteral("socket:["));
            if (open >= 0) {
                inodes.insert(name.mid(open + 8).chopped(1).toULongLong());
            }
        }
    }
    return inodes;
}

QSet<quint64> listeningTcpInodes() {
    QSet<quint64> inodes;
    for (const QString& table :
         {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        file.readLine();  // the heading
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() > 9 && fields[3] == "0A") {
                inodes.insert(fields[9].toULongLong());
            }
        }
    }
    return inodes;
}

bool waitUntil(const std::function<bool()>& check, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!check()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

bool waitUntilNoneMentions(const QString& text, int milliseconds) {
    return waitUntil([&text] { return processesMentioning(text).isEmpty(); }, milliseconds);
}

bool closeVisibleChromiumMentioning(const QString& text, int milliseconds) {
    for (qint64 pid : visibleChromiumMentioning(text))
        ::kill(pid_t(pid), SIGTERM);
    return waitUntil([&text] { return visibleChromiumMentioning(text).isEmpty(); }, milliseconds);
}

}  // namespace ProcessTree

#include "ProcStats.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

#include "support/ProcessTree.h"

namespace ProcStats {

namespace {

double kilobytesField(const QByteArray& line, const char* name) {
    return line.startsWith(name) ? line.mid(qstrlen(name)).trimmed().split(' ').value(0).toDouble()
                                 : 0;
}

// The fields of /proc/PID/stat after the command name, which may itself hold spaces.
QList<QByteArray> statFields(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

}  // namespace

Memory& Memory::operator+=(const Memory& other) {
    pssMb += other.pssMb;
    ussMb += other.ussMb;
    rssMb += other.rssMb;
    dirtyMb += other.dirtyMb;
    return *this;
}

Memory memoryOf(qint64 pid) {
    Memory memory;
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) {
        return memory;
    }
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        memory.pssMb += kilobytesField(line, "Pss:") / 1024;
        memory.rssMb += kilobytesField(line, "Rss:") / 1024;
        memory.dirtyMb += kilobytesField(line, "Private_Dirty:") / 1024;
        memory.ussMb +=
            (kilobytesField(line, "Private_Clean:") + kilobytesField(line, "Private_Dirty:")) /
            1024;
    }
    return memory;
}

Memory memoryOf(const QList<qint64>& pids) {
    Memory sum;
    for (qint64 pid : pids) {
        sum += memoryOf(pid);
    }
    return sum;
}

double cpuSecondsOf(qint64 pid) {
    const QList<QByteArray> fields = statFields(pid);
    // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           double(sysconf(_SC_CLK_TCK));
}

double cpuSecondsOf(const QList<qint64>& pids) {
    double sum = 0;
    for (qint64 pid : pids) {
        sum += cpuSecondsOf(pid);
    }
    return sum;
}

double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QList<qint64> tree(qint64 root) {
    return ProcessTree::withDescendants(root);
}

qint64 parentOf(qint64 pid) {
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 1 ? fields.value(1).toLongLong() : -1;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

double minimum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double maximum(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double mean(const std::vector<double>& values) {
    return values.empty() ? 0 : std::accumulate(values.begin(), values.end(), 0.0) / values.size();
}

}  // namespace ProcStats

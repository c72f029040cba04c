#pragma once
#include <QList>

#include <vector>

// What /proc says about a process or a process tree: memory and CPU time, for the benchmarks.
namespace ProcStats {

struct Memory {
    double pssMb = 0;  // shared pages divided among the processes that map them
    double ussMb = 0;  // pages of the process alone (private clean + private dirty)
    double rssMb = 0;
    // Private_Dirty: what the process has written for itself (heap, stacks, its copies of
    // pages). Unlike PSS and USS it does not move when other programs on the machine map the
    // same libraries or start and end beside it.
    double dirtyMb = 0;
    Memory& operator+=(const Memory& other);
};

// From /proc/PID/smaps_rollup; zero for a process that has gone.
Memory memoryOf(qint64 pid);
Memory memoryOf(const QList<qint64>& pids);
// utime + stime of the process itself (all its threads), from /proc/PID/stat.
double cpuSecondsOf(qint64 pid);
double cpuSecondsOf(const QList<qint64>& pids);
// This process, from getrusage: finer than the clock ticks of /proc.
double ownCpuSeconds();
// The process and every live descendant.
QList<qint64> tree(qint64 root);
// The parent's pid, from /proc/PID/stat; -1 when unknown.
qint64 parentOf(qint64 pid);

double median(std::vector<double> values);
double minimum(const std::vector<double>& values);
double maximum(const std::vector<double>& values);
double mean(const std::vector<double>& values);

}  // namespace ProcStats

#pragma once
#include <QString>

// The program's log: one line per event that matters (start, logins, checks, recoveries, the
// browser's start and end, exit), each with its time, to stderr and to
// $XDG_STATE_HOME/TavloMonitor/tavlo-monitor.log (else ~/.local/state/TavloMonitor/). The file is
// the user's alone (0600 in a 0700 folder) and kept small: past 1 MB it becomes
// tavlo-monitor.log.1 and a new one begins. Callers never pass a password or page text.
namespace EventLog {

void Write(const QString& event);

// Where the log file is; empty when no folder can be found.
QString FilePath();

// Tests write their log to a folder of their own, and may keep stderr quiet.
void setFolderForTesting(const QString& folder);
void setStderrForTesting(bool on);
// The size from which the file is rotated (1 MB unless a test says otherwise).
void setRotationBytesForTesting(qint64 bytes);

}  // namespace EventLog

#pragma once

#include <QList>
#include <QString>

class QProcess;

namespace tamrik {

// The host's processes as the Windows tools stand-in sees them (tasklist,
// taskkill, the stray-core query). Process names compare case-insensitively
// with the executable's file name.
struct HostProcessInfo {
  qint64 pid = 0;
  qint64 parentPid = 0;
  QString name;            // executable file name (or the kernel's short name)
  QString executablePath;  // empty when unreadable
  QString commandLine;     // arguments joined with blanks
};
// Every running process; empty where the host cannot list them.
QList<HostProcessInfo> listHostProcesses();

// Asks a process to end (at once when forced); true when it was reached. False
// where the host offers no such request.
bool signalHostProcess(qint64 pid, bool force);
// Whether the id is this process's own (where the host says).
bool isThisProcess(qint64 pid);
// Whether this process runs with the host's full rights (root).
bool runsElevated();

// A long-running child must not outlive this process: it would keep its open
// inbound going for anyone on the machine. The runner calls the first before it
// starts the child and the second once it runs; each host ties the child in
// whichever of the two it can.
void tieChildBeforeStart(QProcess& process);
void tieChildAfterStart(QProcess& process);

}  // namespace tamrik

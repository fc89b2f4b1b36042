#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <QProcess>

#include "platform/host_processes.h"
#include "platform/qprocess_command_runner.h"

namespace tamrik {

namespace {

// One job for the whole run, never closed by us: when this process ends, however
// it ends, the system closes the last handle and kills every process in it.
HANDLE killOnCloseJob() {
  static const HANDLE job = [] {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (!created) return HANDLE(nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
      CloseHandle(created);
      return HANDLE(nullptr);
    }
    return created;
  }();
  return job;
}

}  // namespace

// The real tools run here: the stand-in, which alone lists and signals
// processes, is not used on this host.
QList<HostProcessInfo> listHostProcesses() { return {}; }

bool signalHostProcess(qint64, bool) { return false; }

bool isThisProcess(qint64) { return false; }

bool runsElevated() { return false; }

bool processHasEnded(qint64 pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

void tieChildBeforeStart(QProcess&) {}

// Through the kill-on-close job.
void tieChildAfterStart(QProcess& process) {
  const HANDLE job = killOnCloseJob();
  if (!job) return;
  HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(process.processId()));
  if (!child) return;
  AssignProcessToJobObject(job, child);
  CloseHandle(child);
}

}  // namespace tamrik

/*
 * POSIX process helpers: a forced signal is SIGKILL, otherwise SIGTERM; elevated means effective
 * user id zero.
 */
#include <signal.h>
#include <unistd.h>

#include "platform/host_processes.h"

namespace tamrik {

bool signalHostProcess(qint64 pid, bool force) { return ::kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) == 0; }

bool isThisProcess(qint64 pid) { return pid == static_cast<qint64>(::getpid()); }

bool runsElevated() { return ::geteuid() == 0; }

}  // namespace tamrik

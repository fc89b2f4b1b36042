#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

#include "engine/proxy/windows_system_proxy.h"
#include "engine/proxy/windows_tool_commands.h"
#include "platform/command_runner.h"

namespace tamrik {

// Waits of the core's termination.
struct CoreTerminationLimits {
  std::chrono::milliseconds terminateWait{2'000};  // after the polite request
  std::chrono::milliseconds afterKillWait{600};    // after taskkill and the forced kill
};

// Ending core processes, the current one and strays of an earlier run, and the
// administrator check. Every operation swallows its own failures.
class CoreProcessCleanup {
 public:
  CoreProcessCleanup(CommandRunner& runner, WindowsSystemProxy* systemProxy,
                     WindowsToolset tools = WindowsToolset::forHost(), CoreTerminationLimits limits = {});

  // Stray cores from this runtime folder, then a system proxy this application left.
  QCoro::Task<> cleanupManagedState(QString runtimeDir);
  // Ends every "sing-box.exe" started from the runtime folder, except excludePid.
  QCoro::Task<> killManagedSingBoxProcesses(QString runtimeDir, std::optional<qint64> excludePid = std::nullopt);
  // Asks the core to end; past the wait, ends its whole tree by force.
  QCoro::Task<> terminateProcessTree(ChildProcess& process);
  // True when the process has ended within the limit.
  static QCoro::Task<bool> waitForProcessExit(ChildProcess& process, std::chrono::milliseconds limit);
  // True when elevated, false when not, none when the answer is not clear.
  QCoro::Task<std::optional<bool>> isWindowsElevated();

  // Reads the administrator check's output: the whole word "true" first, then "false".
  static std::optional<bool> parseElevationOutput(const QString& output);

 private:
  CommandRunner& m_runner;
  WindowsSystemProxy* m_systemProxy;
  WindowsToolset m_tools;
  CoreTerminationLimits m_limits;
};

}  // namespace tamrik

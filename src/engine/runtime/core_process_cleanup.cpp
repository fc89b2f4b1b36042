#include "engine/runtime/core_process_cleanup.h"

#include <QPointer>
#include <QRegularExpression>

namespace tamrik {

CoreProcessCleanup::CoreProcessCleanup(CommandRunner& runner, WindowsSystemProxy* systemProxy, WindowsToolset tools,
                                       CoreTerminationLimits limits)
    : m_runner(runner), m_systemProxy(systemProxy), m_tools(std::move(tools)), m_limits(limits) {}

QCoro::Task<> CoreProcessCleanup::killManagedSingBoxProcesses(QString runtimeDir, std::optional<qint64> excludePid) {
  // The outcome is not read: a failed query is as good as no strays.
  CommandSpec kill = strayCoreKillCommand(m_tools, runtimeDir, excludePid);
  co_await runWindowsTool(m_runner, std::move(kill));
}

QCoro::Task<> CoreProcessCleanup::cleanupManagedState(QString runtimeDir) {
  co_await killManagedSingBoxProcesses(runtimeDir);
  if (!m_systemProxy) co_return;
  try {
    co_await m_systemProxy->forceDisableManagedProxy();
  } catch (...) {
    // Best effort: the next restore tries again.
  }
}

QCoro::Task<bool> CoreProcessCleanup::waitForProcessExit(ChildProcess& process, std::chrono::milliseconds limit) {
  if (process.exitCode()) co_return true;
  try {
    co_await process.waitForExit(limit);
    co_return true;
  } catch (...) {
    // Not ended within the limit is the answer; the caller ends it harder.
    co_return false;
  }
}

QCoro::Task<> CoreProcessCleanup::terminateProcessTree(ChildProcess& process) {
  QPointer<ChildProcess> guard(&process);
  const qint64 pid = process.pid();
  // The child's own grace outlasts our steps below, which decide when to force.
  process.terminate(m_limits.terminateWait + kTaskkillTreeLimit + m_limits.afterKillWait);
  if (co_await waitForProcessExit(process, m_limits.terminateWait)) co_return;
  if (pid > 0) {
    CommandSpec kill = taskkillTreeCommand(m_tools, pid);
    co_await runWindowsTool(m_runner, std::move(kill));
  }
  if (!guard) co_return;
  process.kill();
  co_await waitForProcessExit(process, m_limits.afterKillWait);
}

std::optional<bool> CoreProcessCleanup::parseElevationOutput(const QString& output) {
  static const QRegularExpression trueWord(QStringLiteral("\\btrue\\b"));
  static const QRegularExpression falseWord(QStringLiteral("\\bfalse\\b"));
  const QString lower = output.toLower();
  if (trueWord.match(lower).hasMatch()) return true;
  if (falseWord.match(lower).hasMatch()) return false;
  return std::nullopt;
}

QCoro::Task<std::optional<bool>> CoreProcessCleanup::isWindowsElevated() {
  CommandSpec check = elevationCheckCommand(m_tools);
  const CommandResult result = co_await runWindowsTool(m_runner, std::move(check));
  if (!result.ok()) co_return std::nullopt;
  co_return parseElevationOutput(result.stdoutText);
}

}  // namespace tamrik

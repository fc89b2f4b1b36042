/*
 * Finds and stops other VPN clients on Windows by running tasklist and taskkill once per watched
 * image name, each under its own timeout from Limits. Detection walks the names in order and
 * returns the first name that appears in a successful listing. Termination walks the names in
 * reverse and returns false if any kill failed to run or exited non-zero for a reason other than
 * the process being absent.
 */
#include "engine/controller/road/conflict_check.h"

#include "engine/proxy/windows_tool_commands.h"

namespace tamrik::controller {

QString conflictingAppText(const QString& name) {
  return QStringLiteral("Conflicting VPN app detected: ") + name +
         QStringLiteral(". Tamrik cannot run TUN while it is active. Close it completely and retry.");
}

const QStringList& ConflictingVpnApps::names() {
  static const QStringList list = {QStringLiteral("Throne.exe"), QStringLiteral("ThroneCore.exe")};
  return list;
}

ConflictingVpnApps::ConflictingVpnApps(CommandRunner& runner, Limits limits, LogFn log, QStringList watched)
    : m_runner(runner), m_limits(limits), m_log(std::move(log)), m_names(std::move(watched)) {}

QCoro::Task<std::optional<QString>> ConflictingVpnApps::_detectConflictingWindowsVpnApp() {
  const WindowsToolset tools = WindowsToolset::forHost();
  for (const QString& name : m_names) {
    CommandSpec spec = tasklistImageCommand(tools, name);
    spec.timeout = m_limits.list;
    const CommandResult result = co_await runWindowsTool(m_runner, spec);
    if (!result.ok()) continue;
    // A case-insensitive substring match on the whole output, so the name anywhere in the listing
    // counts as found.
    if (result.stdoutText.toLower().contains(name.toLower())) {
      if (m_log) m_log(DiagnosticsLogLevel::warn, QStringLiteral("Windows runtime detected potentially conflicting app: ") + name);
      std::optional<QString> found = name;
      co_return found;
    }
  }
  co_return std::nullopt;
}

QCoro::Task<bool> ConflictingVpnApps::_terminateConflictingWindowsVpnApps() {
  const WindowsToolset tools = WindowsToolset::forHost();
  // Starts true and is only ever cleared, so one failure makes the result false while the loop
  // still tries the remaining names.
  bool stopped = true;
  for (auto it = m_names.crbegin(); it != m_names.crend(); ++it) {
    const QString name = *it;
    CommandSpec spec = taskkillImageCommand(tools, name);
    spec.timeout = m_limits.kill;
    const CommandResult result = co_await runWindowsTool(m_runner, spec);
    if (!result.started || result.timedOut || result.crashed) {
      stopped = false;
      continue;
    }
    const QString output = (result.stdoutText + u'\n' + result.stderrText).toLower();
    // English and Russian "not found" messages mean the process was already gone, so a non-zero
    // exit in that case does not count as a failure.
    const bool missing = output.contains(u"not found") || output.contains(QStringLiteral("не найден")) ||
                         output.contains(QStringLiteral("не найдены"));
    if (result.exitCode != 0 && !missing) {
      if (m_log)
        m_log(DiagnosticsLogLevel::warn, QStringLiteral("Windows runtime failed to stop conflicting app ") + name +
                                             QStringLiteral(" (exit=") + QString::number(result.exitCode) + u')');
      stopped = false;
    }
  }
  co_return stopped;
}

}  // namespace tamrik::controller

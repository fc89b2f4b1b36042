#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "platform/app_paths.h"
#include "platform/command_runner.h"
#include "platform/host_processes.h"

namespace tamrik {

// The Windows tool calls the stand-in tells apart.
enum class WindowsToolCall {
  regQuery,
  regAdd,
  regDelete,
  settingsRefresh,  // powershell with the WinINet notification script
  elevationCheck,   // powershell with the administrator check
  strayCoreQuery,   // powershell with the stray-core script
  otherPowershell,  // any other script: the stand-in does not know it and fails it
  rundll32,
  tasklist,
  taskkill,
};

QString toString(WindowsToolCall call);

// A scripted misbehaviour of one kind of call, used in place of its normal answer
// (nothing is read, written or killed).
struct WindowsToolFault {
  int exitCode = 1;
  bool failToStart = false;
  bool hang = false;  // answers only at the call's own limit, as timed out
  QString stdoutText;
  QString stderrText;
  int times = -1;  // how many calls it applies to; -1 for all
};

// One registry value as the stand-in keeps it.
struct WindowsRegistryValue {
  QString type;  // "REG_SZ", "REG_DWORD", "REG_EXPAND_SZ"
  QString data;  // the text, or the DWORD in decimal
  bool operator==(const WindowsRegistryValue&) const = default;
};

// Answers the Windows tools on hosts that lack them, behind the same runner the real
// tools go through, so the code that calls and reads them runs unchanged:
// - reg query/add/delete on the per-user Internet Settings key, kept in a JSON file
//   (so a crashed earlier run can be reproduced across processes), with reg's own
//   output layout, messages and exit codes;
// - powershell, told apart by its script: the WinINet refresh (counted), the
//   administrator check (true when the effective user is root) and the stray-core
//   query (matching host processes found through /proc, ended with their children);
// - RUNDLL32.EXE as a counted no-op;
// - tasklist and taskkill against the host's processes.
// Every other program goes to the inner runner.
class WindowsToolsStandIn final : public CommandRunner {
 public:
  WindowsToolsStandIn(std::unique_ptr<CommandRunner> inner, QString settingsFile);
  ~WindowsToolsStandIn() override;

  static QString settingsFileFor(const AppPaths& paths);

  QCoro::Task<CommandResult> run(CommandSpec spec) override;
  QCoro::Task<std::unique_ptr<ChildProcess>> start(CommandSpec spec, QString* errorText = nullptr) override;

  // Faults apply to one kind of call; for reg calls optionally only to one value name.
  void injectFault(WindowsToolCall call, WindowsToolFault fault, const QString& valueName = {});
  void clearFaults();

  int count(WindowsToolCall call) const;
  // How often the host's processes were read (one reading serves the several
  // queries of a connect).
  int processReadings() const;
  // Every tool call answered here, in order.
  const QList<CommandSpec>& calls() const { return m_calls; }

  QString settingsFile() const { return m_settingsFile; }
  std::optional<WindowsRegistryValue> value(const QString& name) const;
  void setValue(const QString& name, const WindowsRegistryValue& value);
  void removeValue(const QString& name);

 private:
  QCoro::Task<CommandResult> runOnProcesses(WindowsToolCall call, CommandSpec spec);
  struct Impl;
  std::unique_ptr<Impl> d;
  std::unique_ptr<CommandRunner> m_inner;
  QString m_settingsFile;
  QList<CommandSpec> m_calls;
};

// Which tool call a command is, or none when it is not one of the Windows tools.
std::optional<WindowsToolCall> classifyWindowsToolCall(const CommandSpec& spec);

// The runner the app uses: the given one on Windows; elsewhere wrapped in the
// stand-in, with its settings file in the application folder.
std::unique_ptr<CommandRunner> withWindowsToolsForHost(std::unique_ptr<CommandRunner> inner, const AppPaths& paths);

// The process and, when withTree, all its descendants; found before any is signalled.
QList<qint64> hostProcessTree(qint64 pid, bool withTree);

}  // namespace tamrik

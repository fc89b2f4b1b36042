#pragma once

#include <QString>
#include <chrono>
#include <optional>

#include "platform/command_runner.h"

namespace tamrik {

// Where the Windows tools are taken from. On Windows they are run by absolute path
// under the system folder: a bare "reg" would be searched for in the application's
// and the current folder first, so a planted reg.exe could run (elevated in TUN
// mode). Off Windows the bare names are kept, for the stand-in that answers them.
struct WindowsToolset {
  std::optional<QString> systemFolder;  // e.g. "C:\Windows\System32"; none: bare names

  static WindowsToolset forHost();
  static WindowsToolset bareNames() { return {}; }

  QString reg() const;
  QString powershell() const;
  QString rundll32() const;
  QString tasklist() const;
  QString taskkill() const;

 private:
  QString underSystemFolder(const QString& relative, const QString& bareName) const;
};

// The per-user Internet Settings key every reg command works on.
inline constexpr auto kInternetSettingsKey = u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Time limits of the tool calls.
inline constexpr std::chrono::milliseconds kRegCommandLimit{5'000};
inline constexpr std::chrono::milliseconds kSettingsRefreshLimit{10'000};
inline constexpr std::chrono::milliseconds kRundll32Limit{10'000};
inline constexpr std::chrono::milliseconds kStrayCoreQueryLimit{5'000};
inline constexpr std::chrono::milliseconds kTaskkillTreeLimit{4'000};
inline constexpr std::chrono::milliseconds kElevationCheckLimit{3'000};
inline constexpr std::chrono::milliseconds kTasklistLimit{3'000};
inline constexpr std::chrono::milliseconds kTaskkillImageLimit{5'000};

// The stray-core script reads the runtime root and the excluded process id from
// these environment values, never from its own text: a path holding a quote
// character cannot break out into the script.
inline constexpr auto kStrayCoreRootVariable = u"TAMRIK_CORE_ROOT";
inline constexpr auto kStrayCoreExcludePidVariable = u"TAMRIK_CORE_EXCLUDE_PID";

// The scripts, exactly as passed after "-Command".
QString winInetRefreshScript();
QString strayCoreKillScript();
QString elevationCheckScript();

CommandSpec regQueryCommand(const WindowsToolset& tools, const QString& name);
CommandSpec regAddStringCommand(const WindowsToolset& tools, const QString& name, const QString& value);
CommandSpec regAddDwordCommand(const WindowsToolset& tools, const QString& name, qint64 value);
CommandSpec regDeleteCommand(const WindowsToolset& tools, const QString& name);
CommandSpec winInetRefreshCommand(const WindowsToolset& tools);
CommandSpec rundll32RefreshCommand(const WindowsToolset& tools);
// The root is lower-cased here; pid 0 (or none) excludes nothing.
CommandSpec strayCoreKillCommand(const WindowsToolset& tools, const QString& runtimeRoot,
                                 std::optional<qint64> excludePid);
CommandSpec taskkillTreeCommand(const WindowsToolset& tools, qint64 pid);
CommandSpec elevationCheckCommand(const WindowsToolset& tools);
CommandSpec tasklistImageCommand(const WindowsToolset& tools, const QString& imageName);
CommandSpec taskkillImageCommand(const WindowsToolset& tools, const QString& imageName);

}  // namespace tamrik

namespace tamrik {

// Runs one tool call. Never throws: a runner failure reads as a command that did not
// start. Besides the child's own limit, the wait itself is bounded, so a runner that
// never answers cannot hold the caller.
QCoro::Task<CommandResult> runWindowsTool(CommandRunner& runner, CommandSpec spec);

}  // namespace tamrik

/*
 * Builds the command specs for the Windows tools the proxy and process code runs. Each tool is
 * resolved through a WindowsToolset, either as an absolute path under the system folder or as a
 * bare name. Each spec carries its program, its argument list and its own time limit. Every reg
 * command works on the one per-user Internet Settings key, and every PowerShell command is a fixed
 * prefix followed by a single script. runWindowsTool runs a spec under a second, outer wait bound
 * and turns any failure into a CommandResult rather than an exception.
 */
#include "engine/proxy/windows_tool_commands.h"

#include <QStringList>

#include "platform/host.h"

namespace tamrik {

WindowsToolset WindowsToolset::forHost() {
  // Absolute paths only when windowsSystemFolder yields a folder; otherwise every tool is started
  // by its bare name.
  if (auto folder = windowsSystemFolder()) return WindowsToolset{std::move(*folder)};
  return bareNames();
}

QString WindowsToolset::underSystemFolder(const QString& relative, const QString& bareName) const {
  if (!systemFolder) return bareName;
  // Trailing separators are stripped so the join adds exactly one backslash:
  // "C:\Windows\System32\" with "reg.exe" gives "C:\Windows\System32\reg.exe", the same as without
  // the final backslash.
  QString folder = *systemFolder;
  while (folder.endsWith(u'\\') || folder.endsWith(u'/')) folder.chop(1);
  return folder + u'\\' + relative;
}

QString WindowsToolset::reg() const { return underSystemFolder(QStringLiteral("reg.exe"), QStringLiteral("reg")); }
QString WindowsToolset::powershell() const {
  // The relative part may hold subfolders; it is appended unchanged after the single joining
  // backslash.
  return underSystemFolder(QStringLiteral("WindowsPowerShell\\v1.0\\powershell.exe"), QStringLiteral("powershell"));
}
QString WindowsToolset::rundll32() const {
  return underSystemFolder(QStringLiteral("rundll32.exe"), QStringLiteral("RUNDLL32.EXE"));
}
QString WindowsToolset::tasklist() const {
  return underSystemFolder(QStringLiteral("tasklist.exe"), QStringLiteral("tasklist"));
}
QString WindowsToolset::taskkill() const {
  return underSystemFolder(QStringLiteral("taskkill.exe"), QStringLiteral("taskkill"));
}

namespace {

// Converted once at static initialisation and shared by every reg command below.
const QString kKey = QString::fromUtf16(kInternetSettingsKey);

CommandSpec spec(QString program, QStringList arguments, std::chrono::milliseconds limit) {
  CommandSpec s;
  s.program = std::move(program);
  s.arguments = std::move(arguments);
  s.timeout = limit;
  return s;
}

// The refresh command passes false and leaves out -NonInteractive; the stray-core and elevation
// commands pass true. "-Command" must come last, because the caller appends the script as the very
// next argument.
QStringList powershellPrefix(bool nonInteractive) {
  QStringList args{QStringLiteral("-NoProfile")};
  if (nonInteractive) args << QStringLiteral("-NonInteractive");
  args << QStringLiteral("-ExecutionPolicy") << QStringLiteral("Bypass") << QStringLiteral("-Command");
  return args;
}

}  // namespace

// The script declares InternetSetOption from wininet.dll and calls it twice with a null handle and
// no buffer. Add-Type errors are silenced and both calls are cast to [void], so the script prints
// nothing and the command's outcome rests only on its exit.
QString winInetRefreshScript() {
  return QStringLiteral(
      "Add-Type -ErrorAction SilentlyContinue -TypeDefinition 'using System; using System.Runtime.InteropServices; "
      "public static class WinInetNative { [DllImport(\"wininet.dll\", SetLastError = true)] public static extern "
      "bool InternetSetOption(IntPtr hInternet, int dwOption, IntPtr lpBuffer, int dwBufferLength); }'; "
      "[void][WinInetNative]::InternetSetOption([IntPtr]::Zero, 39, [IntPtr]::Zero, 0); "
      "[void][WinInetNative]::InternetSetOption([IntPtr]::Zero, 37, [IntPtr]::Zero, 0)");
}

// %1 and %2 are replaced by the names of the environment variables, never by their values. An
// exclude value that does not parse leaves 0, and 0 excludes nothing. A failing process query
// gives an empty list, and a failure on one process moves on to the next.
QString strayCoreKillScript() {
  // An empty root would match every core on the machine, so it ends the run.
  return QStringLiteral(
      "$root = ([string]$env:%1).ToLowerInvariant(); "
      "$exclude = 0; [void][int]::TryParse([string]$env:%2, [ref]$exclude); "
      "if ([string]::IsNullOrEmpty($root)) { exit 0 }; "
      "$procs = @(); "
      "try { $procs = @(Get-CimInstance Win32_Process -Filter 'Name=''sing-box.exe''' -ErrorAction Stop) } "
      "catch { $procs = @() }; "
      "$taskkill = Join-Path ([Environment]::SystemDirectory) 'taskkill.exe'; "
      "foreach ($p in $procs) { try { "
      "$id = [int]$p.ProcessId; "
      "if ($exclude -gt 0 -and $id -eq $exclude) { continue }; "
      "$cmd = ([string]$p.CommandLine).ToLowerInvariant(); "
      "$exe = ([string]$p.ExecutablePath).ToLowerInvariant(); "
      "if ($cmd.Contains($root) -or $exe.Contains($root)) { "
      "Start-Process -FilePath $taskkill -ArgumentList '/PID', $id, '/T', '/F' -WindowStyle Hidden -Wait } "
      "} catch { } }")
      .arg(QString::fromUtf16(kStrayCoreRootVariable), QString::fromUtf16(kStrayCoreExcludePidVariable));
}

// Prints True or False for whether the current identity is in the Administrators role.
QString elevationCheckScript() {
  return QStringLiteral(
      "[bool](([Security.Principal.WindowsPrincipal] "
      "[Security.Principal.WindowsIdentity]::GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::"
      "Administrator))");
}

CommandSpec regQueryCommand(const WindowsToolset& tools, const QString& name) {
  return spec(tools.reg(), {QStringLiteral("query"), kKey, QStringLiteral("/v"), name}, kRegCommandLimit);
}

CommandSpec regAddStringCommand(const WindowsToolset& tools, const QString& name, const QString& value) {
  return spec(tools.reg(),
              {QStringLiteral("add"), kKey, QStringLiteral("/v"), name, QStringLiteral("/t"), QStringLiteral("REG_SZ"),
               QStringLiteral("/d"), value, QStringLiteral("/f")},
              kRegCommandLimit);
}

CommandSpec regAddDwordCommand(const WindowsToolset& tools, const QString& name, qint64 value) {
  return spec(tools.reg(),
              {QStringLiteral("add"), kKey, QStringLiteral("/v"), name, QStringLiteral("/t"),
               QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QString::number(value), QStringLiteral("/f")},
              kRegCommandLimit);
}

CommandSpec regDeleteCommand(const WindowsToolset& tools, const QString& name) {
  return spec(tools.reg(), {QStringLiteral("delete"), kKey, QStringLiteral("/v"), name, QStringLiteral("/f")},
              kRegCommandLimit);
}

CommandSpec winInetRefreshCommand(const WindowsToolset& tools) {
  return spec(tools.powershell(), powershellPrefix(false) << winInetRefreshScript(), kSettingsRefreshLimit);
}

CommandSpec rundll32RefreshCommand(const WindowsToolset& tools) {
  // The DLL and its entry point form one argument, with no space between them.
  return spec(tools.rundll32(), {QStringLiteral("USER32.DLL,UpdatePerUserSystemParameters")}, kRundll32Limit);
}

CommandSpec strayCoreKillCommand(const WindowsToolset& tools, const QString& runtimeRoot,
                                 std::optional<qint64> excludePid) {
  CommandSpec s = spec(tools.powershell(), powershellPrefix(true) << strayCoreKillScript(), kStrayCoreQueryLimit);
  // Lower-cased here because the script compares against lower-cased command lines and paths.
  s.environment.insert(QString::fromUtf16(kStrayCoreRootVariable), runtimeRoot.toLower());
  // A missing, zero or negative pid becomes 0: -5 gives 0, which the script's "-gt 0" test treats
  // as no exclusion.
  const qint64 exclude = excludePid.value_or(0) > 0 ? *excludePid : 0;
  s.environment.insert(QString::fromUtf16(kStrayCoreExcludePidVariable), QString::number(exclude));
  return s;
}

CommandSpec taskkillTreeCommand(const WindowsToolset& tools, qint64 pid) {
  return spec(tools.taskkill(),
              {QStringLiteral("/PID"), QString::number(pid), QStringLiteral("/T"), QStringLiteral("/F")},
              kTaskkillTreeLimit);
}

CommandSpec elevationCheckCommand(const WindowsToolset& tools) {
  return spec(tools.powershell(), powershellPrefix(true) << elevationCheckScript(), kElevationCheckLimit);
}

CommandSpec tasklistImageCommand(const WindowsToolset& tools, const QString& imageName) {
  // The filter is one argument, e.g. "IMAGENAME eq x.exe"; /NH leaves the header line out of the
  // output.
  return spec(tools.tasklist(), {QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq ") + imageName, QStringLiteral("/NH")},
              kTasklistLimit);
}

CommandSpec taskkillImageCommand(const WindowsToolset& tools, const QString& imageName) {
  return spec(tools.taskkill(), {QStringLiteral("/IM"), imageName, QStringLiteral("/T"), QStringLiteral("/F")},
              kTaskkillImageLimit);
}

}  // namespace tamrik

#include "common/async.h"

namespace tamrik {

QCoro::Task<CommandResult> runWindowsTool(CommandRunner& runner, CommandSpec spec) {
  // The outer bound is the child's limit plus two seconds: a reg call with a 5000 ms limit is
  // waited on for at most 7000 ms.
  const auto limit = spec.timeout + std::chrono::milliseconds(2'000);
  try {
    QCoro::Task<CommandResult> run = runner.run(std::move(spec));
    co_return co_await withTimeout(std::move(run), limit);
  } catch (const TimeoutError&) {
    // A wait that runs out reads as a command that started and then timed out.
    CommandResult result;
    result.started = true;
    result.timedOut = true;
    co_return result;
  } catch (...) {
    // Any other runner failure records only its error text and leaves every other field at its
    // default.
    CommandResult result;
    result.errorText = errorTextForm(std::current_exception());
    co_return result;
  }
}

}  // namespace tamrik

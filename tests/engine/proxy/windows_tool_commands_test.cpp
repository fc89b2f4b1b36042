/*
 * Checks that each command builder for the Windows proxy and process tools yields an exact
 * program, argument list and time limit. A table of cases is built twice: once from a toolset of
 * bare program names, and once from a toolset rooted at a system folder. The two tables are
 * compared entry by entry, so the arguments must match across toolsets while the program path must
 * differ. A second test passes an awkward profile path to the stray-core command and checks that
 * it travels only through environment variables. A third checks that both PowerShell scripts
 * contain the fragments they rely on.
 */
#include <gtest/gtest.h>

#include "engine/proxy/windows_tool_commands.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

// Every reg case targets this key, so writing it once keeps the expected argument lists consistent
// with one another.
const QString K = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

// One expected command: a label for SCOPED_TRACE, the spec actually built, the program expected
// under each toolset, the arguments shared by both toolsets, and the timeout.
struct CommandCase {
  const char* label;
  CommandSpec spec;
  QString bareProgram;
  QString system32Program;
  QStringList arguments;
  std::chrono::milliseconds limit;
};

QString q(const char* s) { return QString::fromUtf8(s); }

// The expected fields are the same whichever toolset is passed, so between the two calls in the
// first test only spec changes.
std::vector<CommandCase> cases(const WindowsToolset& tools) {
  // The refresh command uses the same switches minus -NonInteractive; in both lists the script
  // text is appended as the final argument.
  const QStringList psSwitches{q("-NoProfile"), q("-NonInteractive"), q("-ExecutionPolicy"), q("Bypass"), q("-Command")};
  const QStringList refreshSwitches{q("-NoProfile"), q("-ExecutionPolicy"), q("Bypass"), q("-Command")};
  return {
      {"reg query", regQueryCommand(tools, q("ProxyEnable")), q("reg"), q("C:\\Windows\\System32\\reg.exe"),
       {q("query"), K, q("/v"), q("ProxyEnable")}, 5s},
      {"reg add text", regAddStringCommand(tools, q("ProxyOverride"), q("<local>")), q("reg"),
       q("C:\\Windows\\System32\\reg.exe"),
       {q("add"), K, q("/v"), q("ProxyOverride"), q("/t"), q("REG_SZ"), q("/d"), q("<local>"), q("/f")}, 5s},
      {"reg add number", regAddDwordCommand(tools, q("ProxyEnable"), 1), q("reg"),
       q("C:\\Windows\\System32\\reg.exe"),
       {q("add"), K, q("/v"), q("ProxyEnable"), q("/t"), q("REG_DWORD"), q("/d"), q("1"), q("/f")}, 5s},
      {"reg delete", regDeleteCommand(tools, q("AutoConfigURL")), q("reg"), q("C:\\Windows\\System32\\reg.exe"),
       {q("delete"), K, q("/v"), q("AutoConfigURL"), q("/f")}, 5s},
      {"refresh", winInetRefreshCommand(tools), q("powershell"),
       q("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"),
       QStringList(refreshSwitches) << winInetRefreshScript(), 10s},
      {"rundll32", rundll32RefreshCommand(tools), q("RUNDLL32.EXE"), q("C:\\Windows\\System32\\rundll32.exe"),
       {q("USER32.DLL,UpdatePerUserSystemParameters")}, 10s},
      {"stray cores", strayCoreKillCommand(tools, q("C:\\Users\\O'Brien\\AppData\\tamrik_core"), 4321),
       q("powershell"), q("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"),
       QStringList(psSwitches) << strayCoreKillScript(), 5s},
      {"taskkill tree", taskkillTreeCommand(tools, 777), q("taskkill"), q("C:\\Windows\\System32\\taskkill.exe"),
       {q("/PID"), q("777"), q("/T"), q("/F")}, 4s},
      {"elevation", elevationCheckCommand(tools), q("powershell"),
       q("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"),
       QStringList(psSwitches) << q("[bool](([Security.Principal.WindowsPrincipal] "
                                    "[Security.Principal.WindowsIdentity]::GetCurrent()).IsInRole([Security."
                                    "Principal.WindowsBuiltInRole]::Administrator))"),
       3s},
      {"tasklist", tasklistImageCommand(tools, q("Throne.exe")), q("tasklist"),
       q("C:\\Windows\\System32\\tasklist.exe"), {q("/FI"), q("IMAGENAME eq Throne.exe"), q("/NH")}, 3s},
      {"taskkill image", taskkillImageCommand(tools, q("ThroneCore.exe")), q("taskkill"),
       q("C:\\Windows\\System32\\taskkill.exe"), {q("/IM"), q("ThroneCore.exe"), q("/T"), q("/F")}, 5s},
  };
}

}  // namespace

// Index i pairs the same builder in both tables because cases() returns entries in a fixed order,
// and the size assertion guards that pairing. For example, the prefixed toolset turns taskkill
// into C:\Windows\System32\taskkill.exe, while the bare toolset keeps "taskkill".
TEST(WindowsToolCommands, ArgumentListsProgramsAndLimitsAreExact) {
  const auto bare = cases(WindowsToolset::bareNames());
  const auto system = cases(WindowsToolset{q("C:\\Windows\\System32\\")});
  ASSERT_EQ(bare.size(), system.size());
  for (size_t i = 0; i < bare.size(); ++i) {
    SCOPED_TRACE(bare[i].label);
    EXPECT_EQ(bare[i].spec.program, bare[i].bareProgram);
    EXPECT_EQ(system[i].spec.program, system[i].system32Program);
    EXPECT_EQ(bare[i].spec.arguments, bare[i].arguments);
    // System-toolset arguments are checked against the bare expectations, which shows that the
    // prefix changes only the program.
    EXPECT_EQ(system[i].spec.arguments, bare[i].arguments);
    // Timeouts and the empty working directory are checked on the bare table only, since the
    // builders give both tables the same values.
    EXPECT_EQ(bare[i].spec.timeout, bare[i].limit);
    EXPECT_TRUE(bare[i].spec.workingDirectory.isEmpty());
  }
}

TEST(WindowsToolCommands, StrayCoreScriptTakesRootAndPidOnlyFromTheEnvironment) {
  // A quote of any kind in the profile path must not reach the script text.
  const QString root = q("C:\\Users\\O\u2019Brien';Remove-Item x;'\\AppData\\Tamrik\\tamrik_core");
  const CommandSpec spec = strayCoreKillCommand(WindowsToolset::bareNames(), root, 4321);
  EXPECT_EQ(spec.arguments.last(), strayCoreKillScript());
  // "Brien" occurs only inside the root path, so finding it in the joined arguments would mean the
  // path had leaked into the command line.
  EXPECT_FALSE(spec.arguments.join(u' ').contains(q("Brien")));
  // The root reaches the environment lowercased, while the pid is passed as its decimal text.
  EXPECT_EQ(spec.environment.value(q("TAMRIK_CORE_ROOT")), root.toLower());
  EXPECT_EQ(spec.environment.value(q("TAMRIK_CORE_EXCLUDE_PID")), q("4321"));

  // A missing, zero or negative pid all become "0", so the variable always holds a number; 4321
  // above passes through unchanged.
  for (const std::optional<qint64> none : {std::optional<qint64>{}, std::optional<qint64>{0}, std::optional<qint64>{-5}}) {
    EXPECT_EQ(strayCoreKillCommand(WindowsToolset::bareNames(), root, none).environment.value(q("TAMRIK_CORE_EXCLUDE_PID")),
              q("0"));
  }
}

TEST(WindowsToolCommands, ScriptsHoldTheirWorkingParts) {
  const QString refresh = winInetRefreshScript();
  for (const char* part : {"Add-Type", "-ErrorAction SilentlyContinue", "public static class WinInetNative",
                           "\"wininet.dll\"", "SetLastError = true", "InternetSetOption([IntPtr]::Zero, 39, [IntPtr]::Zero, 0)",
                           "InternetSetOption([IntPtr]::Zero, 37, [IntPtr]::Zero, 0)"}) {
    EXPECT_TRUE(refresh.contains(q(part))) << part;
  }
  // Option 39 must be set before option 37. The test pins this order by comparing the first
  // positions of ", 39," and ", 37,".
  EXPECT_LT(refresh.indexOf(q(", 39,")), refresh.indexOf(q(", 37,")));

  const QString stray = strayCoreKillScript();
  // Inside a single-quoted PowerShell string, '' is a literal quote, so the WMI filter arrives
  // with the executable name quoted.
  for (const char* part : {"$env:TAMRIK_CORE_ROOT", "$env:TAMRIK_CORE_EXCLUDE_PID", "Win32_Process",
                           "Name=''sing-box.exe''", "IsNullOrEmpty($root)", "'/PID', $id, '/T', '/F'",
                           "-WindowStyle Hidden -Wait", "CommandLine", "ExecutablePath"}) {
    EXPECT_TRUE(stray.contains(q(part))) << part;
  }
}

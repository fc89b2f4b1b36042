/*
 * Tests ConflictingVpnApps, which finds and stops listed conflicting executables through a
 * CommandRunner, and also tests the connect texts. Scripted runners answer each command, so the
 * tests can check the query arguments, the timeouts, the order of names, and which answers count
 * as found or stopped. Log output is captured through Logged. One test copies a real executable
 * under a generated name, runs detection and termination against it through the Windows tools
 * object, and checks that it is gone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "road_fixtures.h"
#include "engine/controller/road/conflict_check.h"
#include "engine/controller/road/connect_text.h"
#include "platform/qprocess_command_runner.h"
#include "platform/windows_tools_standin.h"
#include "support/async_test.h"
#include "../../support/scripted_runner.h"
#include "support/temp_dir.h"

namespace tamrik::controller {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::ScriptedRunner;

// Collects each log call as "<level> <message>" so tests can compare whole lines; fn() captures
// this, so a Logged must outlive the apps object that uses it.
struct Logged {
  QStringList lines;
  ConflictingVpnApps::LogFn fn() {
    return [this](DiagnosticsLogLevel level, const QString& m) { lines.append(toString(level) + u' ' + m); };
  }
};

// Finds the image name in either command form. For a filter argument it takes the text after the
// 13-character "IMAGENAME eq " prefix; otherwise it takes the argument at index 1, as in "/IM",
// name. value(1) gives an empty string when there is none.
QString imageOf(const CommandSpec& spec) {
  for (const QString& a : spec.arguments)
    if (a.startsWith(u"IMAGENAME eq ")) return a.mid(13);
  return spec.arguments.value(1);
}

// The first name's query times out and is skipped. The second answers with a process row, and
// detection stops there: two calls, the row's first column as the result, and one warning.
TEST(ConflictCheck, DetectsInOrderAndSkipsFailingQueries) {
  ScriptedRunner runner([](const CommandSpec& spec) -> std::optional<CommandResult> {
    if (imageOf(spec) == u"Throne.exe") {
      CommandResult hung;
      hung.started = true;
      hung.timedOut = true;
      return hung;
    }
    // Every query other than the hung one gets this row, so the found name comes from the row's
    // text, not from the query.
    return ScriptedRunner::exited(0, "ThroneCore.exe   4242 Console  1  10,000 K\r\n");
  });
  Logged log;
  ConflictingVpnApps apps(runner, {}, log.fn());
  EXPECT_EQ(runTask(apps._detectConflictingWindowsVpnApp()), QString("ThroneCore.exe"));
  ASSERT_EQ(runner.calls().size(), 2);
  EXPECT_EQ(runner.calls()[0].arguments,
            (QStringList{"/FI", "IMAGENAME eq Throne.exe", "/NH"}));
  EXPECT_EQ(runner.calls()[0].timeout, 3000ms);
  EXPECT_EQ(log.lines, QStringList{"warn Windows runtime detected potentially conflicting app: ThroneCore.exe"});
}

// A zero exit code whose output is only the notice line still counts as no match.
TEST(ConflictCheck, NoticeTextMeansNothingFound) {
  ScriptedRunner runner([](const CommandSpec&) -> std::optional<CommandResult> {
    return ScriptedRunner::exited(0, "INFO: No tasks are running which match the specified criteria.\r\n");
  });
  ConflictingVpnApps apps(runner, {}, {});
  EXPECT_EQ(runTask(apps._detectConflictingWindowsVpnApp()), std::nullopt);
}

// Each case answers both termination commands alike. A not-found error, in Russian or English,
// counts as already stopped. Access denied fails and warns once per name, two warnings in all. A
// timeout, or a command that never started, fails without a warning.
TEST(ConflictCheck, TerminationCountsMissingProcessesAsStopped) {
  struct Case {
    const char* name;
    CommandResult answer;
    bool stopped;
    int warnings;
  };
  CommandResult missingRu = ScriptedRunner::exited(128);
  missingRu.stderrText = QStringLiteral("ОШИБКА: процесс \"Throne.exe\" не найден.");
  CommandResult missingEn = ScriptedRunner::exited(128, "ERROR: The process \"x\" not found.");
  CommandResult denied = ScriptedRunner::exited(1, "ERROR: Access is denied.");
  CommandResult hung;
  hung.started = true;
  hung.timedOut = true;
  const Case cases[] = {{"killed", ScriptedRunner::exited(0, "SUCCESS"), true, 0},
                        {"missing (ru)", missingRu, true, 0},
                        {"missing (en)", missingEn, true, 0},
                        {"denied", denied, false, 2},
                        {"hung", hung, false, 0},
                        {"no start", CommandResult{}, false, 0}};
  for (const Case& c : cases) {
    // A fresh runner and log for each case keep the call counts and lines of earlier cases out of
    // the checks.
    ScriptedRunner runner([&](const CommandSpec&) -> std::optional<CommandResult> { return c.answer; });
    Logged log;
    ConflictingVpnApps apps(runner, {}, log.fn());
    EXPECT_EQ(runTask(apps._terminateConflictingWindowsVpnApps()), c.stopped) << c.name;
    EXPECT_EQ(log.lines.size(), c.warnings) << c.name;
    // Both names are tried even after one fails, each with /T /F and a 5000 ms limit.
    ASSERT_EQ(runner.calls().size(), 2);
    EXPECT_EQ(runner.calls()[0].arguments, (QStringList{"/IM", "ThroneCore.exe", "/T", "/F"})) << c.name;
    EXPECT_EQ(runner.calls()[1].arguments[1], "Throne.exe");
    EXPECT_EQ(runner.calls()[0].timeout, 5000ms);
    if (c.warnings) {
      EXPECT_EQ(log.lines[0], "warn Windows runtime failed to stop conflicting app ThroneCore.exe (exit=1)");
    }
  }
}

// Through the stand-in tools against a real process. Its name is this test's
// own: other tests connect at the same time and stop the product's names.
TEST(ConflictCheck, FindsAndEndsARealProcessThroughTheWindowsTools) {
  test::TempDir dir;
  // The pid modulo 100000 keeps the name short and distinct per test process; for example, pid
  // 123456 gives Thr23456.exe.
  const QString name = QStringLiteral("Thr%1.exe").arg(QCoreApplication::applicationPid() % 100000);
  const QString exe = QDir(dir.path()).filePath(name);
  // Copying the system sleep binary gives a process whose executable carries the generated name.
  ASSERT_TRUE(QFile::copy("/bin/sleep", exe));
  QProcess child;
  child.start(exe, {"30"});
  ASSERT_TRUE(child.waitForStarted(tamrik::test::kHangLimitMs));

  // Real processes are queried here, with the tools' settings file kept in the temporary folder.
  WindowsToolsStandIn tools(std::make_unique<QProcessCommandRunner>(), QDir(dir.path()).filePath("settings.json"));
  Logged log;
  // The explicit list replaces the default names, and its first entry matches no process, so
  // detection must move past it.
  ConflictingVpnApps apps(tools, {}, log.fn(), {"Other.exe", name});
  EXPECT_EQ(runTask(apps._detectConflictingWindowsVpnApp()), name);
  EXPECT_TRUE(runTask(apps._terminateConflictingWindowsVpnApps()));
  // The child may already have been reaped, or may need a moment to exit after the kill.
  EXPECT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(tamrik::test::kHangLimitMs));
  EXPECT_EQ(runTask(apps._detectConflictingWindowsVpnApp()), std::nullopt);
}

TEST(ConnectText, FormatsErrorsAndLabels) {
  // The leading "exception:" marker is dropped in any letter case, along with the spaces after it.
  // An empty remainder gives the generic failure text, and a text without the marker passes
  // through unchanged.
  EXPECT_EQ(_formatConnectError("EXCEPTION:  sing-box exited"), "sing-box exited");
  EXPECT_EQ(_formatConnectError("exception: x"), "x");
  EXPECT_EQ(_formatConnectError("Exception: "), connect_text::kConnectFailed);
  EXPECT_EQ(_formatConnectError("TimeoutException after 0:01:15.000000: Future not completed"),
            "TimeoutException after 0:01:15.000000: Future not completed");
  EXPECT_EQ(conflictingAppText("Throne.exe"),
            "Conflicting VPN app detected: Throne.exe. Tamrik cannot run TUN while it is active. Close it completely "
            "and retry.");
  // Proxy mode gets the default label whatever the flag says; tun mode picks one of two labels by
  // the flag.
  EXPECT_EQ(tuningProfileLabel(DesktopRuntimeMode::proxy, true), "default");
  EXPECT_EQ(tuningProfileLabel(DesktopRuntimeMode::tun, true), "gaming-low-latency");
  EXPECT_EQ(tuningProfileLabel(DesktopRuntimeMode::tun, false), "speed-throughput");
}

}  // namespace
}  // namespace tamrik::controller

/*
 * Exercises CoreProcessCleanup against real host processes through a WindowsToolsStandIn that
 * wraps a QProcessCommandRunner and keeps registry values in a settings file under the temporary
 * app paths. The fixture builds one standin and shares it between a WindowsSystemProxy and the
 * cleanup. Proxy writes made in a test are therefore visible to the cleanup, and the standin's
 * call counts cover both. Tests copy /bin/sleep under the core's file name into and outside the
 * runtime folder, then check which processes get ended. They also check how a tree is ended when
 * the polite request is ignored, and how the elevation answer is read from command output.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <unistd.h>

#include "engine/runtime/core_process_cleanup.h"
#include "engine/runtime/core_runtime_folder.h"
#include "platform/qprocess_command_runner.h"
#include "platform/windows_tools_standin.h"
#include "support/async_test.h"
#include "support/temp_dir.h"
#include "../support/scripted_runner.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// The host's processes as the stand-in sees them.
bool hostHasProcess(qint64 pid) {
  // Lists every host process on each call; the grandchild test polls this until the pid is gone.
  const auto all = listHostProcesses();
  return std::any_of(all.begin(), all.end(), [&](const auto& p) { return p.pid == pid; });
}

class CoreProcessCleanupTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so dir exists before paths is derived from it, and
  // standin is built before proxy and cleanup, which are both constructed from it.
  CoreProcessCleanupTest()
      : paths(AppPaths::underRoot(dir.path())),
        standin(std::make_unique<QProcessCommandRunner>(), WindowsToolsStandIn::settingsFileFor(paths)),
        proxy(standin, WindowsToolset::bareNames()),
        cleanup(standin, &proxy, WindowsToolset::bareNames(), CoreTerminationLimits{200ms, 600ms}) {}

  // Any earlier copy is removed first because QFile::copy fails when the target exists, and owner
  // execute is added so the copy can be started.
  QString helperCopy(const QString& folder) {
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(q("sing-box.exe"));
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(q("/bin/sleep"), target));
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    return target;
  }

  // Starts the program through the standin with a 5 s timeout. On failure the error text is
  // reported and the empty pointer is still returned, so callers ASSERT on it.
  std::unique_ptr<ChildProcess> startChild(const QString& program, QStringList args) {
    CommandSpec spec;
    spec.program = program;
    spec.arguments = std::move(args);
    spec.timeout = 5s;
    QString error;
    auto child = test::runTask(standin.start(spec, &error));
    EXPECT_TRUE(child) << error.toStdString();
    return child;
  }

  test::TempDir dir;
  AppPaths paths;
  WindowsToolsStandIn standin;
  WindowsSystemProxy proxy;
  CoreProcessCleanup cleanup;
};

}  // namespace

// Two copies with the same file name run at once, and only the one under runtimeDir/bin may be
// ended. The same call also clears the proxy that enable set.
TEST_F(CoreProcessCleanupTest, StrayCleanupEndsOnlyCoresFromTheRuntimeFolder) {
  const QString runtimeDir = CoreRuntimeFolder(paths).ensureRuntimeDir();
  QProcess managed, elsewhere;
  managed.start(helperCopy(runtimeDir + q("/bin")), {q("30")});
  elsewhere.start(helperCopy(dir.file(q("Downloads/other"))), {q("30")});
  ASSERT_TRUE(managed.waitForStarted() && elsewhere.waitForStarted());
  // A system proxy of ours goes in the same clean-up.
  test::runTask(proxy.enable(10808));
  ASSERT_EQ(standin.value(q("ProxyServer"))->data, q("http=127.0.0.1:10808;https=127.0.0.1:10808;socks=127.0.0.1:10808"));

  test::runTask(cleanup.cleanupManagedState(runtimeDir));
  EXPECT_TRUE(test::processEnded(managed));
  EXPECT_EQ(elsewhere.state(), QProcess::Running);
  EXPECT_EQ(standin.value(q("ProxyEnable")), (WindowsRegistryValue{q("REG_DWORD"), q("0")}));
  EXPECT_FALSE(standin.value(q("ProxyServer")));
  // One cleanup call issues exactly one stray-core query.
  EXPECT_EQ(standin.count(WindowsToolCall::strayCoreQuery), 1);
  // One of the same form that we did not write is another program's: it stays.
  standin.setValue(q("ProxyEnable"), {q("REG_DWORD"), q("1")});
  standin.setValue(q("ProxyServer"), {q("REG_SZ"), q("http=127.0.0.1:7890;https=127.0.0.1:7890;socks=127.0.0.1:7890")});
  test::runTask(cleanup.cleanupManagedState(runtimeDir));
  EXPECT_EQ(standin.value(q("ProxyEnable")), (WindowsRegistryValue{q("REG_DWORD"), q("1")}));
  EXPECT_EQ(standin.value(q("ProxyServer"))->data, q("http=127.0.0.1:7890;https=127.0.0.1:7890;socks=127.0.0.1:7890"));
  // The spared process is still running, so it is ended here to keep it from outliving the test.
  elsewhere.kill();
  elsewhere.waitForFinished(tamrik::test::kHangLimitMs);
}

// Both processes run the same executable from the runtime folder and differ only by argument.
// Passing current's pid leaves it running while the other is ended.
TEST_F(CoreProcessCleanupTest, TheJustEndedCoreIsExcluded) {
  const QString runtimeDir = CoreRuntimeFolder(paths).ensureRuntimeDir();
  const QString core = helperCopy(runtimeDir + q("/bin"));
  QProcess current, stray;
  current.start(core, {q("30")});
  stray.start(core, {q("31")});
  ASSERT_TRUE(current.waitForStarted() && stray.waitForStarted());
  test::runTask(cleanup.killManagedSingBoxProcesses(runtimeDir, current.processId()));
  EXPECT_TRUE(test::processEnded(stray));
  EXPECT_EQ(current.state(), QProcess::Running);
  current.kill();
  current.waitForFinished(tamrik::test::kHangLimitMs);
}

// Plain sleep ends on the first request, so no taskkill call ever reaches the standin.
TEST_F(CoreProcessCleanupTest, APoliteCoreEndsOnTheRequest) {
  auto child = startChild(q("/bin/sleep"), {q("30")});
  ASSERT_TRUE(child);
  test::runTask(cleanup.terminateProcessTree(*child));
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(standin.count(WindowsToolCall::taskkill), 0);
}

TEST_F(CoreProcessCleanupTest, ACoreThatIgnoresTheRequestIsEndedWithItsTree) {
  // The shell ignores TERM and keeps a sleep child, so the request fails and the tree kill must
  // end both processes.
  auto child = startChild(q("/bin/sh"), {q("-c"), q("trap '' TERM; /bin/sleep 30; :")});
  ASSERT_TRUE(child);
  qint64 grandchild = 0;
  // Waits for the sleep grandchild to appear so that its pid can be checked after the kill.
  ASSERT_TRUE(test::spinUntil([&] {
    for (const auto& p : listHostProcesses()) {
      if (p.parentPid == child->pid()) grandchild = p.pid;
    }
    return grandchild > 0;
  }));
  test::runTask(cleanup.terminateProcessTree(*child));
  EXPECT_FALSE(child->isRunning());
  ASSERT_EQ(standin.count(WindowsToolCall::taskkill), 1);
  // The single taskkill call targets the child's pid, with /T for the whole tree and /F to force
  // it.
  EXPECT_EQ(standin.calls().last().arguments,
            (QStringList{q("/PID"), QString::number(child->pid()), q("/T"), q("/F")}));
  EXPECT_TRUE(test::spinUntil([&] { return !hostHasProcess(grandchild); }));
}

// Only exit code 0 with True or False as whole words gives an answer, and output holding both
// words gives true. Partial words, other text, a nonzero exit, a time-out or a run that never
// starts all give nullopt. Every case makes exactly one call, with a 3 s timeout.
TEST(CoreElevation, OutputIsReadWordForWord) {
  struct Case {
    const char* label;
    std::optional<CommandResult> answer;
    std::optional<bool> expected;
  };
  // Marks the result as a run that started and was then cut off by its timeout.
  CommandResult timedOut;
  timedOut.started = true;
  timedOut.timedOut = true;
  const Case cases[] = {
      {"True", test::ScriptedRunner::exited(0, q("True\r\n")), true},
      {"false", test::ScriptedRunner::exited(0, q("false\r\n")), false},
      {"both words", test::ScriptedRunner::exited(0, q("False\r\nTrue\r\n")), true},
      {"not a whole word", test::ScriptedRunner::exited(0, q("untrue falsehood")), std::nullopt},
      {"garbage", test::ScriptedRunner::exited(0, q("Access is denied.")), std::nullopt},
      {"exit not 0", test::ScriptedRunner::exited(1, q("True")), std::nullopt},
      {"time-out", timedOut, std::nullopt},
      {"not started", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each call returns the case's answer; the empty optional models a run that never started.
    test::ScriptedRunner runner([&](const CommandSpec&) { return c.answer; });
    CoreProcessCleanup cleanup(runner, nullptr, WindowsToolset::bareNames());
    EXPECT_EQ(test::runTask(cleanup.isWindowsElevated()), c.expected);
    ASSERT_EQ(runner.calls().size(), 1);
    EXPECT_EQ(runner.calls().first().timeout, 3s);
  }
}

// The standin must report elevation exactly when the effective user id is 0.
TEST(CoreElevation, StandInAnswersForTheEffectiveUser) {
  test::TempDir dir;
  WindowsToolsStandIn standin(std::make_unique<test::ScriptedRunner>(), dir.file(q("settings.json")));
  CoreProcessCleanup cleanup(standin, nullptr, WindowsToolset::bareNames());
  EXPECT_EQ(test::runTask(cleanup.isWindowsElevated()), std::optional<bool>(::geteuid() == 0));
}

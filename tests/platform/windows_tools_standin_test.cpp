/*
 * Tests WindowsToolsStandIn, which answers runs of reg, powershell, rundll32, tasklist and
 * taskkill in those tools' own text formats, keeps registry values in a JSON settings file, and
 * hands every other program to the CommandRunner it wraps. Each test's fixture builds a fresh
 * instance over an InnerRunner that only records programs, so a test can check both the answer and
 * what passed through. The process tests start copies of /bin/sleep under Windows-style image
 * names and watch real host processes end. The reading tests use processReadings() to see when one
 * snapshot of the host's processes is reused and when a new one is taken.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <unistd.h>

#include "platform/windows_tools_standin.h"
#include "support/async_test.h"
#include "support/temp_dir.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

// Shortens the many UTF-8 literal conversions in the tests below.
QString q(const char* s) { return QString::fromUtf8(s); }
// The one registry key these tests expect the standin to keep; a query on another key fails, as
// RegAnswersInRegsOwnFormats checks.
const QString K = q("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

// Stands for the real process runner: records what reaches it.
class InnerRunner final : public CommandRunner {
 public:
  // Every run reports started with exit code 42, a code no handled tool returns in these tests, so
  // a 42 shows the call passed through.
  QCoro::Task<CommandResult> run(CommandSpec spec) override {
    programs.append(spec.program);
    CommandResult r;
    r.started = true;
    r.exitCode = 42;
    co_return r;
  }
  // Records the program and yields an empty process pointer; the unnamed error argument is
  // ignored, since the tests only check that the call arrived.
  QCoro::Task<std::unique_ptr<ChildProcess>> start(CommandSpec spec, QString*) override {
    programs.append(spec.program);
    co_return std::unique_ptr<ChildProcess>{};
  }
  // Programs in arrival order; stays empty when the standin handles a call itself.
  QStringList programs;
};

class StandInTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before ownership moves into the standin, which then owns the runner;
  // the settings file lives under the fixture's temp dir, so each test has its own file.
  StandInTest() {
    auto owned = std::make_unique<InnerRunner>();
    inner = owned.get();
    standin = std::make_unique<WindowsToolsStandIn>(std::move(owned), dir.file(q("settings/internet.json")));
  }

  // Every spec gets a 2s timeout, and test::runTask drives the coroutine to its end so results can
  // be checked in line; env reaches the standin, where the core queries read TAMRIK_CORE_ROOT from
  // it.
  CommandResult run(const QString& program, QStringList args, QMap<QString, QString> env = {}) {
    CommandSpec spec;
    spec.program = program;
    spec.arguments = std::move(args);
    spec.environment = std::move(env);
    spec.timeout = 2s;
    return test::runTask(standin->run(spec));
  }
  CommandResult reg(QStringList args) { return run(q("reg"), std::move(args)); }

  // A copy of a long-sleeping program under a name of our choosing.
  QString helperCopy(const QString& folder, const QString& name) {
    // The folder is made first because QFile::copy does not create parent directories; the owner
    // execute bit lets QProcess start the copy.
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(name);
    EXPECT_TRUE(QFile::copy(q("/bin/sleep"), target));
    QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    return target;
  }

  // Declared first, so it exists when the constructor names the settings file and is destroyed
  // after the standin.
  test::TempDir dir;
  // Non-owning; points into the runner the standin owns and is valid only while standin lives.
  InnerRunner* inner = nullptr;
  std::unique_ptr<WindowsToolsStandIn> standin;
};

}  // namespace

TEST_F(StandInTest, RegAnswersInRegsOwnFormats) {
  // With no file yet, ProxyEnable answers a default of 0.
  auto r = reg({q("query"), K, q("/v"), q("ProxyEnable")});  // a fresh user: proxy off
  EXPECT_EQ(r.exitCode, 0);
  // The output keeps reg's CRLF line ends, spells HKCU out as HKEY_CURRENT_USER, uses four-space
  // column gaps and prints DWORDs in hex.
  EXPECT_EQ(r.stdoutText, q("\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
                            "    ProxyEnable    REG_DWORD    0x0\r\n\r\n"));

  // ProxyServer has no default, so it answers exit 1 with reg's not-found message on stderr and
  // nothing on stdout.
  r = reg({q("query"), K, q("/v"), q("ProxyServer")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.stdoutText.isEmpty());
  EXPECT_EQ(r.stderrText, q("ERROR: The system was unable to find the specified registry key or value.\r\n"));

  // An empty /d still stores a REG_SZ, which a query prints with nothing after the type column.
  r = reg({q("add"), K, q("/v"), q("ProxyOverride"), q("/t"), q("REG_SZ"), q("/d"), q(""), q("/f")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stdoutText, q("The operation completed successfully.\r\n"));
  r = reg({q("query"), K, q("/v"), q("proxyoverride")});  // names ignore case
  EXPECT_TRUE(r.stdoutText.contains(q("\r\n    ProxyOverride    REG_SZ    \r\n")));

  // Decimal 26 is stored and read back as 0x1a; a non-number such as many is refused with exit 1.
  EXPECT_EQ(reg({q("add"), K, q("/v"), q("AutoDetect"), q("/t"), q("REG_DWORD"), q("/d"), q("26"), q("/f")}).exitCode, 0);
  EXPECT_TRUE(reg({q("query"), K, q("/v"), q("AutoDetect")}).stdoutText.contains(q("AutoDetect    REG_DWORD    0x1a")));
  EXPECT_EQ(reg({q("add"), K, q("/v"), q("AutoDetect"), q("/t"), q("REG_DWORD"), q("/d"), q("many"), q("/f")}).exitCode, 1);

  EXPECT_EQ(reg({q("delete"), K, q("/v"), q("AutoDetect"), q("/f")}).exitCode, 0);
  // A second delete of the same value fails, so callers cannot treat delete as always succeeding.
  EXPECT_EQ(reg({q("delete"), K, q("/v"), q("AutoDetect"), q("/f")}).exitCode, 1);  // already gone
  EXPECT_EQ(reg({q("query"), q("HKLM\\Software"), q("/v"), q("ProxyEnable")}).exitCode, 1);  // other keys are not kept
  // export is not handled and answers exit 1.
  EXPECT_EQ(reg({q("export"), K}).exitCode, 1);
}

TEST_F(StandInTest, SettingsLiveInTheFileAcrossInstances) {
  reg({q("add"), K, q("/v"), q("ProxyServer"), q("/t"), q("REG_SZ"), q("/d"), q("proxy.corp:8080"), q("/f")});
  ASSERT_TRUE(QFile::exists(standin->settingsFile()));
  // A later process (a second instance) sees what an earlier one left.
  WindowsToolsStandIn later(std::make_unique<InnerRunner>(), standin->settingsFile());
  // The second instance reads the same file, and a lowercase name finds the value.
  EXPECT_EQ(later.value(q("proxyserver")), (WindowsRegistryValue{q("REG_SZ"), q("proxy.corp:8080")}));

  QFile::remove(standin->settingsFile());
  // A corrupt file reads as empty: ProxyEnable falls back to REG_DWORD 0 and the ProxyServer
  // written earlier is gone.
  test::writeAll(standin->settingsFile(), "{ not json");
  EXPECT_EQ(standin->value(q("ProxyEnable")), (WindowsRegistryValue{q("REG_DWORD"), q("0")}));
  EXPECT_FALSE(standin->value(q("ProxyServer")));
}

// The tool is picked by program name regardless of path or case; a powershell call is classed by
// what its script contains, not by its flags.
TEST_F(StandInTest, PowershellIsToldApartByItsScript) {
  const QStringList prefix{q("-NoProfile"), q("-NonInteractive"), q("-ExecutionPolicy"), q("Bypass"), q("-Command")};
  EXPECT_EQ(run(q("powershell"), QStringList(prefix) << q("... InternetSetOption(0, 39, 0, 0) ...")).exitCode, 0);
  EXPECT_EQ(standin->count(WindowsToolCall::settingsRefresh), 1);

  const auto admin = run(q("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"),
                         QStringList(prefix) << q("[bool](... IsInRole(...Administrator))"));
  EXPECT_EQ(admin.exitCode, 0);
  // The administrator check answers from the host's effective uid: root prints True.
  EXPECT_EQ(admin.stdoutText, ::geteuid() == 0 ? q("True\r\n") : q("False\r\n"));

  // An unrecognised script fails with exit 1 and is counted as otherPowershell.
  EXPECT_EQ(run(q("powershell"), QStringList(prefix) << q("Get-Date")).exitCode, 1);
  EXPECT_EQ(standin->count(WindowsToolCall::otherPowershell), 1);

  EXPECT_EQ(run(q("RUNDLL32.EXE"), {q("USER32.DLL,UpdatePerUserSystemParameters")}).exitCode, 0);
  EXPECT_EQ(standin->count(WindowsToolCall::rundll32), 1);
  // None of the handled calls reached the inner runner.
  EXPECT_TRUE(inner->programs.isEmpty());
}

// A program outside the handled tools passes through, by full path or by .exe name, and leaves
// calls() empty.
TEST_F(StandInTest, OtherProgramsGoToTheInnerRunner) {
  EXPECT_EQ(run(q("/opt/core/sing-box"), {q("run")}).exitCode, 42);
  test::runTask(standin->start(CommandSpec{q("sing-box.exe")}));
  EXPECT_EQ(inner->programs, (QStringList{q("/opt/core/sing-box"), q("sing-box.exe")}));
  EXPECT_TRUE(standin->calls().isEmpty());
}

TEST_F(StandInTest, FaultsReplaceTheAnswerForTheirCallsOnly) {
  // A fault can be narrowed to one value name and limited by times; other adds, and adds after it
  // is used up, answer normally.
  standin->injectFault(WindowsToolCall::regAdd, {.exitCode = 5, .stderrText = q("ERROR: Access is denied.\r\n"), .times = 1},
                       q("ProxyServer"));
  const QStringList addServer{q("add"), K, q("/v"), q("ProxyServer"), q("/t"), q("REG_SZ"), q("/d"), q("x"), q("/f")};
  const QStringList addOverride{q("add"), K, q("/v"), q("ProxyOverride"), q("/t"), q("REG_SZ"), q("/d"), q("x"), q("/f")};
  EXPECT_EQ(reg(addOverride).exitCode, 0);
  const auto denied = reg(addServer);
  EXPECT_EQ(denied.exitCode, 5);
  EXPECT_EQ(denied.stderrText, q("ERROR: Access is denied.\r\n"));
  // The refused add leaves the store untouched.
  EXPECT_FALSE(standin->value(q("ProxyServer")));  // nothing written
  EXPECT_EQ(reg(addServer).exitCode, 0);            // the fault was for one call

  standin->injectFault(WindowsToolCall::settingsRefresh, {.hang = true});
  CommandSpec refresh{q("powershell"), {q("-Command"), q("InternetSetOption")}};
  // A hang fault makes the call wait until the spec's timeout, so the short 20ms keeps the test
  // quick; the result is timedOut and not ok.
  refresh.timeout = 20ms;
  const auto hung = test::runTask(standin->run(refresh));
  EXPECT_TRUE(hung.timedOut);
  EXPECT_FALSE(hung.ok());

  // failToStart reports started false; after clearFaults the same tool runs again.
  standin->injectFault(WindowsToolCall::tasklist, {.failToStart = true});
  EXPECT_FALSE(run(q("tasklist"), {}).started);
  standin->clearFaults();
  EXPECT_TRUE(run(q("tasklist"), {q("/FI"), q("IMAGENAME eq no-such-image.exe"), q("/NH")}).started);
}

TEST_F(StandInTest, TasklistAndTaskkillWorkOnHostProcesses) {
  // The image name carries the test's pid so concurrent runs do not see each other's helpers; the
  // filter below is sent in upper case to check that matching ignores case.
  const QString image = QStringLiteral("tamrik-standin-%1.exe").arg(QCoreApplication::applicationPid());
  const QString program = helperCopy(dir.file(q("helpers")), image);
  QProcess first, second;
  first.start(program, {q("30")});
  second.start(program, {q("30")});
  ASSERT_TRUE(first.waitForStarted() && second.waitForStarted());

  const auto listed = run(q("tasklist"), {q("/FI"), q("IMAGENAME eq ") + image.toUpper(), q("/NH")});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_TRUE(listed.stdoutText.contains(QString::number(first.processId())));
  EXPECT_TRUE(listed.stdoutText.contains(image));
  // When nothing matches, tasklist answers its INFO line on stdout.
  EXPECT_EQ(run(q("tasklist"), {q("/FI"), q("IMAGENAME eq none-") + image, q("/NH")}).stdoutText,
            q("INFO: No tasks are running which match the specified criteria.\r\n"));

  // /PID ends only that one process; the other copy keeps running.
  const auto byPid = run(q("taskkill"), {q("/PID"), QString::number(first.processId()), q("/T"), q("/F")});
  EXPECT_EQ(byPid.exitCode, 0);
  EXPECT_TRUE(test::processEnded(first));
  EXPECT_EQ(second.state(), QProcess::Running);

  const auto byImage = run(q("taskkill"), {q("/IM"), image, q("/T"), q("/F")});
  EXPECT_EQ(byImage.exitCode, 0);
  EXPECT_TRUE(test::processEnded(second));

  const auto gone = run(q("taskkill"), {q("/IM"), image, q("/T"), q("/F")});
  // With no copy left, taskkill answers 128 with the not-found message naming the image.
  EXPECT_EQ(gone.exitCode, 128);
  EXPECT_EQ(gone.stderrText, QStringLiteral("ERROR: The process \"%1\" not found.\r\n").arg(image));
  // The test's own pid also answers 128 and the test process keeps running.
  EXPECT_EQ(run(q("taskkill"), {q("/PID"), QString::number(QCoreApplication::applicationPid()), q("/F")}).exitCode, 128);
}

TEST_F(StandInTest, OneReadingOfTheProcessesServesTheQueriesOfAConnect) {
  // A connect asks about each of its names once: one reading of the host's
  // processes answers them all. Asking about a name again (the next connect)
  // reads afresh and sees what started meanwhile; a stop reads afresh and lets
  // its reading go.
  const QString image = QStringLiteral("tamrik-readings-%1.exe").arg(QCoreApplication::applicationPid());
  const QString program = helperCopy(dir.file(q("helpers")), image);
  const auto listed = [&](const QString& name) {
    return run(q("tasklist"), {q("/FI"), q("IMAGENAME eq ") + name, q("/NH")}).stdoutText;
  };
  QProcess first, second;
  first.start(program, {q("30")});
  ASSERT_TRUE(first.waitForStarted());
  EXPECT_TRUE(listed(image).contains(QString::number(first.processId())));
  EXPECT_FALSE(listed(q("other-") + image).contains(image));
  // Two different names are answered from one reading.
  EXPECT_EQ(standin->processReadings(), 1);

  second.start(program, {q("30")});
  ASSERT_TRUE(second.waitForStarted());
  EXPECT_TRUE(listed(image).contains(QString::number(second.processId())));
  // The same name asked again counts as a new connect and reads afresh, which is how the second
  // copy shows up.
  EXPECT_EQ(standin->processReadings(), 2);

  EXPECT_EQ(run(q("taskkill"), {q("/IM"), image, q("/T"), q("/F")}).exitCode, 0);
  // taskkill reads afresh and then lets its reading go, so the next query below takes reading 4.
  EXPECT_EQ(standin->processReadings(), 3);
  EXPECT_TRUE(test::processEnded(first));
  EXPECT_TRUE(test::processEnded(second));
  EXPECT_FALSE(listed(q("other-") + image).contains(image));
  EXPECT_EQ(standin->processReadings(), 4);
  EXPECT_FALSE(listed(image).contains(image));
}

// The stray-core queries of a connect answer at once from the reading its
// tasklist queries made: the processes are read once. A query that finds no
// core under its root leaves that reading for the next; one that finds a core
// (ended, or the excluded one) lets it go, and the next query reads afresh.
TEST_F(StandInTest, StrayCoreQueriesOfAConnectAnswerFromItsReading) {
  const QString root = dir.file(q("Support/tamrik_core"));
  const QString core = helperCopy(root + q("/bin"), q("sing-box.exe"));
  const auto stray = [&](qint64 exclude) {
    return run(q("powershell"), {q("-NoProfile"), q("-Command"), q("... Win32_Process ...")},
               {{q("TAMRIK_CORE_ROOT"), root}, {q("TAMRIK_CORE_EXCLUDE_PID"), QString::number(exclude)}});
  };
  const auto listed = [&] { run(q("tasklist"), {q("/FI"), q("IMAGENAME eq sing-box.exe"), q("/NH")}); };

  listed();
  ASSERT_EQ(standin->processReadings(), 1);
  // Neither query finds a core under the root, so the second reuses the reading too.
  EXPECT_EQ(stray(0).exitCode, 0);
  EXPECT_EQ(stray(0).exitCode, 0);
  EXPECT_EQ(standin->processReadings(), 1);

  // Cores under the root, read by the next connect's tasklist query (the same
  // question again).
  QProcess kept, ended;
  kept.start(core, {q("30")});
  ended.start(core, {q("31")});
  ASSERT_TRUE(kept.waitForStarted() && ended.waitForStarted());
  listed();
  EXPECT_EQ(standin->processReadings(), 2);
  // The excluded pid is spared and the other core is ended.
  EXPECT_EQ(stray(kept.processId()).exitCode, 0);  // from that reading
  EXPECT_EQ(standin->processReadings(), 2);
  EXPECT_TRUE(test::processEnded(ended));
  // Waits so that a kill sent to the kept core would have landed before its state is checked.
  test::spinFor(50ms);
  EXPECT_EQ(kept.state(), QProcess::Running);
  // It found cores: the next query reads afresh, and ends the one excluded before.
  EXPECT_EQ(stray(0).exitCode, 0);
  EXPECT_EQ(standin->processReadings(), 3);
  EXPECT_TRUE(test::processEnded(kept));
}

TEST_F(StandInTest, TaskkillTreeEndsDescendantsToo) {
  // A shell that ignores polite requests, with a child that ignores them too.
  QProcess shell;
  // trap '' TERM makes the shell ignore SIGTERM, and the trailing : stops sh from exec'ing sleep
  // in its place, so a separate child exists; that child inherits the ignored TERM.
  shell.start(q("/bin/sh"), {q("-c"), q("trap '' TERM; /bin/sleep 30; :")});
  ASSERT_TRUE(shell.waitForStarted());
  qint64 child = 0;
  // Polls the host's process list until a process whose parent is the shell appears.
  ASSERT_TRUE(test::spinUntil([&] {
    for (const auto& p : listHostProcesses()) {
      if (p.parentPid == shell.processId()) child = p.pid;
    }
    return child > 0;
  }));
  // The tree lists the root first, then its child.
  EXPECT_EQ(hostProcessTree(shell.processId(), true), (QList<qint64>{shell.processId(), child}));

  // Both ignore TERM, so they end only if the /T /F kill reaches the child through the tree.
  run(q("taskkill"), {q("/PID"), QString::number(shell.processId()), q("/T"), q("/F")});
  EXPECT_TRUE(test::processEnded(shell));
  EXPECT_TRUE(test::spinUntil([&] {
    const auto all = listHostProcesses();
    return std::none_of(all.begin(), all.end(), [&](const auto& p) { return p.pid == child; });
  }));
}

// Only a core whose executable sits under TAMRIK_CORE_ROOT and is not the excluded pid is ended;
// the same image name elsewhere survives.
TEST_F(StandInTest, StrayCoreQueryEndsOnlyCoresUnderTheRoot) {
  const QString root = dir.file(q("Support/tamrik_core"));
  const QString managed = helperCopy(root + q("/bin"), q("sing-box.exe"));
  const QString elsewhere = helperCopy(dir.file(q("elsewhere")), q("sing-box.exe"));
  QProcess a, b, excluded;
  a.start(managed, {q("30")});
  b.start(elsewhere, {q("30")});
  excluded.start(managed, {q("31")});
  ASSERT_TRUE(a.waitForStarted() && b.waitForStarted() && excluded.waitForStarted());

  const QStringList args{q("-NoProfile"), q("-NonInteractive"), q("-ExecutionPolicy"), q("Bypass"), q("-Command"),
                         q("... Get-CimInstance Win32_Process ...")};
  // The root arrives in upper case here: matching ignores case, as on Windows.
  const auto r = run(q("powershell"), args,
                     {{q("TAMRIK_CORE_ROOT"), root.toUpper()},
                      {q("TAMRIK_CORE_EXCLUDE_PID"), QString::number(excluded.processId())}});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(test::processEnded(a));
  test::spinFor(50ms);
  EXPECT_EQ(b.state(), QProcess::Running);
  EXPECT_EQ(excluded.state(), QProcess::Running);

  // Without a root nothing is touched.
  run(q("powershell"), args, {{q("TAMRIK_CORE_EXCLUDE_PID"), q("0")}});
  test::spinFor(50ms);
  EXPECT_EQ(excluded.state(), QProcess::Running);
  // Ends the survivors here, waiting no longer than kHangLimitMs for each.
  for (QProcess* p : {&b, &excluded}) {
    p->kill();
    p->waitForFinished(tamrik::test::kHangLimitMs);
  }
}

/*
 * Tests WindowsSystemProxy against WindowsToolsStandIn, which holds the registry values in a
 * settings file in a temporary folder and counts each call by its WindowsToolCall kind. Tests can
 * seed values, inject faults and check every write. The static helpers come first: parsing of reg
 * query output and DWORD text, and the matchers that decide whether a server or override string
 * has the managed form or points at loopback. The fixture tests drive enable, prepareForTunMode,
 * restore and forceDisableManagedProxy through an in-memory snapshot. SystemProxySnapshotFileTest
 * adds a snapshot file and checks that it exists before any registry write, is owner-only, and
 * lets recoverFromEarlierRun undo a killed run only while that run's values are unchanged.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/errors.h"
#include "engine/proxy/windows_system_proxy.h"
#include "platform/windows_tools_standin.h"
#include "support/async_test.h"
#include "support/temp_dir.h"
#include "../support/scripted_runner.h"

using namespace tamrik;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }
// Values are compared as a type name plus text, so what the proxy writes must read back in exactly
// this form; dword keeps decimal text, so dword(1) is {"REG_DWORD", "1"}.
WindowsRegistryValue sz(const char* s) { return {q("REG_SZ"), q(s)}; }
WindowsRegistryValue dword(int v) { return {q("REG_DWORD"), QString::number(v)}; }

class WindowsSystemProxyTest : public ::testing::Test {
 protected:
  // Members start in declaration order, and standin needs dir's file path, so dir must stay
  // declared first; this proxy gets no snapshot file path, so its snapshot lives only in memory,
  // and bareNames runs the tools without a folder prefix.
  WindowsSystemProxyTest()
      : standin(std::make_unique<test::ScriptedRunner>(), dir.file(q("windows_internet_settings.json"))),
        proxy(standin, WindowsToolset::bareNames()) {}

  // Returns nullopt when the value is absent, which every EXPECT_FALSE(v(...)) below relies on.
  std::optional<WindowsRegistryValue> v(const char* name) const { return standin.value(q(name)); }

  // Passes only when the task throws an AppError with exactly this message; a task that completes
  // adds a failure, and any other exception type escapes and fails the test.
  void expectFailure(QCoro::Task<> task, const char* message) {
    try {
      test::runTask(std::move(task));
      ADD_FAILURE() << "expected: " << message;
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), q(message));
    }
  }

  test::TempDir dir;
  WindowsToolsStandIn standin;
  WindowsSystemProxy proxy;
};

}  // namespace

TEST(WindowsProxyReading, QueryOutputOfReg) {
  // The key header line that reg query prints before the values, with CRLF line ends as on
  // Windows.
  const QString key = q("\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n");
  struct Case {
    QString output;
    const char* name;
    std::optional<QString> expected;
  } cases[] = {
      {key + q("    ProxyEnable    REG_DWORD    0x1\r\n\r\n"), "ProxyEnable", q("0x1")},
      {key + q("    proxyserver    REG_SZ    http=127.0.0.1:10809;https=127.0.0.1:10809\r\n\r\n"), "ProxyServer",
       q("http=127.0.0.1:10809;https=127.0.0.1:10809")},
      {key + q("    ProxyOverride    REG_SZ    \r\n\r\n"), "ProxyOverride", q("")},  // an empty text
      {key + q("    ProxyOverride    REG_SZ    *.corp;  <local>   \r\n"), "ProxyOverride", q("*.corp;  <local>")},
      {key + q("    AutoDetect    REG_DWORD    0x0\r\n"), "ProxyEnable", std::nullopt},
      {key + q("    ProxyEnable    REG_DWORD    0x1\r\n"), "Proxy.nable", std::nullopt},  // the name is literal
      {q(""), "ProxyEnable", std::nullopt},
  };
  // The cases show the rules: the name matches case-insensitively (proxyserver finds ProxyServer),
  // blanks around the value are dropped but inner ones kept, an empty REG_SZ gives an empty string
  // rather than nullopt, the name is not a pattern, and empty output gives nullopt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WindowsSystemProxy::parseQueryOutput(c.output, q(c.name)), c.expected);
  }

  const std::pair<const char*, std::optional<qint64>> dwords[] = {
      {"0x1", 1}, {" 0X1A ", 26}, {"12", 12}, {"0x", std::nullopt}, {"yes", std::nullopt}, {"", std::nullopt}};
  // Hex needs a 0x or 0X prefix and at least one digit; blanks are trimmed, so " 0X1A " gives 26;
  // digits without a prefix are decimal, so "12" gives 12.
  for (const auto& [text, expected] : dwords) EXPECT_EQ(WindowsSystemProxy::parseDword(q(text)), expected) << text;
}

TEST(WindowsProxyReading, Matchers) {
  EXPECT_EQ(WindowsSystemProxy::managedProxyServer(10809),
            q("http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:10809"));

  const std::pair<const char*, bool> managed[] = {
      {"http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:10809", true},
      {"HTTP=127.0.0.1:1;HTTPS=127.0.0.1:1;SOCKS=127.0.0.1:1", true},
      {"http=127.0.0.1:10809;https=127.0.0.1:10809", false},  // no socks part: not ours
      {"127.0.0.1:7890", false},
      {"", false},
  };
  // Matching ignores case and port but needs all three parts, so a plain host:port or an
  // http/https pair alone is not managed.
  for (const auto& [text, expected] : managed) EXPECT_EQ(WindowsSystemProxy::looksLikeManagedProxy(q(text)), expected) << text;

  const std::pair<const char*, bool> overrides[] = {
      {"<local>", true},
      {" <LOCAL> ", true},
      {"<local>;127.0.0.1", true},
      {"<local>;localhost;127.0.0.1", true},
      {"<local>; localhost;127.0.0.1", true},
      // "<local>", a blank, "localhost", ";", "127.0.0.1": without the ";" before
      // localhost there is no ";localhost" to remove, so it is not ours.
      {"<local> localhost;127.0.0.1", false},
      {"*.corp;<local>", false},
      {"", false},
  };
  for (const auto& [text, expected] : overrides) {
    EXPECT_EQ(WindowsSystemProxy::looksLikeManagedOverride(q(text)), expected) << text;
  }

  const std::pair<const char*, bool> loopback[] = {
      {"127.0.0.1:7890", true}, {"http=LOCALHOST:8080", true}, {"proxy.corp:8080", false}, {"127.0.0.1", false}};
  for (const auto& [text, expected] : loopback) EXPECT_EQ(WindowsSystemProxy::looksLikeLoopbackProxy(q(text)), expected) << text;
}

TEST_F(WindowsSystemProxyTest, EnableAndRestoreFromNoProxyLeavesNoTrace) {
  test::runTask(proxy.enable(10809));
  // From an empty state, enable writes four values and deletes AutoConfigURL, so automatic
  // configuration cannot bypass the managed server.
  EXPECT_EQ(v("ProxyEnable"), dword(1));
  EXPECT_EQ(v("ProxyServer"), sz("http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:10809"));
  EXPECT_EQ(v("ProxyOverride"), sz("<local>"));
  EXPECT_EQ(v("AutoDetect"), dword(0));
  EXPECT_FALSE(v("AutoConfigURL"));
  // One settings refresh follows each successful change: one after enable here, a second after
  // restore.
  EXPECT_EQ(standin.count(WindowsToolCall::settingsRefresh), 1);
  EXPECT_TRUE(proxy.hasSnapshot());

  test::runTask(proxy.restore());
  EXPECT_EQ(v("ProxyEnable"), dword(0));
  EXPECT_FALSE(v("ProxyServer"));
  EXPECT_FALSE(v("ProxyOverride"));
  EXPECT_FALSE(v("AutoDetect"));
  EXPECT_FALSE(proxy.hasSnapshot());
  EXPECT_EQ(standin.count(WindowsToolCall::settingsRefresh), 2);
  // No rundll32 call, because the fallback runs only when the refresh fails.
  EXPECT_EQ(standin.count(WindowsToolCall::rundll32), 0);
}

TEST_F(WindowsSystemProxyTest, UsersOwnProxyComesBackExactlyAndTheirOverrideStaysMeanwhile) {
  standin.setValue(q("ProxyEnable"), dword(1));
  standin.setValue(q("ProxyServer"), sz("proxy.corp:8080"));
  standin.setValue(q("ProxyOverride"), sz("*.corp;<local>"));
  standin.setValue(q("AutoDetect"), dword(1));
  standin.setValue(q("AutoConfigURL"), sz("http://wpad.corp/proxy.pac"));

  test::runTask(proxy.enable(10809));
  // The user's own override stays in place while ours is applied instead of being replaced by
  // <local>.
  EXPECT_EQ(v("ProxyOverride"), sz("*.corp;<local>"));
  EXPECT_EQ(v("AutoDetect"), dword(0));
  EXPECT_FALSE(v("AutoConfigURL"));

  // A second enable (another port) keeps the snapshot from before the first.
  test::runTask(proxy.enable(10810));
  EXPECT_EQ(v("ProxyServer"), sz("http=127.0.0.1:10810;https=127.0.0.1:10810;socks=127.0.0.1:10810"));

  // All five values come back as they were before the first enable, including the deleted
  // AutoConfigURL and the AutoDetect that enable set to 0.
  test::runTask(proxy.restore());
  EXPECT_EQ(v("ProxyEnable"), dword(1));
  EXPECT_EQ(v("ProxyServer"), sz("proxy.corp:8080"));
  EXPECT_EQ(v("ProxyOverride"), sz("*.corp;<local>"));
  EXPECT_EQ(v("AutoDetect"), dword(1));
  EXPECT_EQ(v("AutoConfigURL"), sz("http://wpad.corp/proxy.pac"));
}

// Our form with another port, and no record of ours: another program's (or a run
// this one cannot prove was ours), kept in the snapshot and given back.
TEST_F(WindowsSystemProxyTest, AProxyOfOurFormWithoutOurRecordIsTheUsersAndComesBack) {
  standin.setValue(q("ProxyEnable"), dword(1));
  standin.setValue(q("ProxyServer"), sz("http=127.0.0.1:10808;https=127.0.0.1:10808;socks=127.0.0.1:10808"));
  standin.setValue(q("ProxyOverride"), sz("<local>;localhost;127.0.0.1"));

  // Port 10808 was never written by this object, so the managed-looking server counts as the
  // user's and goes into the snapshot.
  test::runTask(proxy.enable(10809));
  test::runTask(proxy.restore());
  EXPECT_EQ(v("ProxyEnable"), dword(1));
  EXPECT_EQ(v("ProxyServer"), sz("http=127.0.0.1:10808;https=127.0.0.1:10808;socks=127.0.0.1:10808"));
  EXPECT_EQ(v("ProxyOverride"), sz("<local>;localhost;127.0.0.1"));
}

// Values the user set while ours were applied are theirs: the restore writes nothing.
TEST_F(WindowsSystemProxyTest, RestoreLeavesValuesTheUserSetMeanwhile) {
  standin.setValue(q("ProxyEnable"), dword(0));
  // Both passes use the same proxy object, so the TUN pass starts from the values the first pass
  // left, then seeds a loopback server that TUN mode acts on.
  for (const bool tun : {false, true}) {
    SCOPED_TRACE(tun ? "TUN" : "proxy");
    if (tun) {
      standin.setValue(q("ProxyEnable"), dword(1));
      standin.setValue(q("ProxyServer"), sz("127.0.0.1:7890"));
    }
    test::runTask(tun ? proxy.prepareForTunMode() : proxy.enable(10809));
    standin.setValue(q("ProxyEnable"), dword(1));
    standin.setValue(q("ProxyServer"), sz("proxy2.corp:3128"));
    // Writes are counted just before restore, so the check below covers only what restore does.
    const int writes = standin.count(WindowsToolCall::regAdd) + standin.count(WindowsToolCall::regDelete);
    test::runTask(proxy.restore());
    // The snapshot is dropped even though nothing was written back.
    EXPECT_FALSE(proxy.hasSnapshot());
    EXPECT_EQ(standin.count(WindowsToolCall::regAdd) + standin.count(WindowsToolCall::regDelete), writes);
    EXPECT_EQ(v("ProxyServer"), sz("proxy2.corp:3128"));
    EXPECT_EQ(v("ProxyEnable"), dword(1));
  }
}

TEST_F(WindowsSystemProxyTest, RestoreWithoutSnapshotTouchesOnlyOurOwnValues) {
  // Loopback, but without the socks part: another program's.
  standin.setValue(q("ProxyEnable"), dword(1));
  standin.setValue(q("ProxyServer"), sz("http=127.0.0.1:8888;https=127.0.0.1:8888"));
  // No snapshot and no managed form: restore leaves the values alone.
  test::runTask(proxy.restore());
  EXPECT_EQ(v("ProxyEnable"), dword(1));
  EXPECT_EQ(v("ProxyServer"), sz("http=127.0.0.1:8888;https=127.0.0.1:8888"));
  EXPECT_EQ(standin.count(WindowsToolCall::regAdd) + standin.count(WindowsToolCall::regDelete), 0);

  // Our form with a port this run never used: not ours either.
  standin.setValue(q("ProxyServer"), sz("http=127.0.0.1:1;https=127.0.0.1:1;socks=127.0.0.1:1"));
  // forceDisableManagedProxy, like restore without a snapshot, removes a managed server only for a
  // port this object itself wrote.
  test::runTask(proxy.forceDisableManagedProxy());
  EXPECT_EQ(v("ProxyServer"), sz("http=127.0.0.1:1;https=127.0.0.1:1;socks=127.0.0.1:1"));
  EXPECT_EQ(standin.count(WindowsToolCall::regAdd) + standin.count(WindowsToolCall::regDelete), 0);

  // Ours (this run wrote it), with the user's own override next to it: the server
  // goes, the override stays.
  standin.setValue(q("ProxyServer"), sz("proxy.corp:8080"));
  standin.setValue(q("ProxyOverride"), sz("*.corp"));
  // Port 1 is now this object's own, so forceDisableManagedProxy sets ProxyEnable to 0 and deletes
  // the server, but the user's *.corp override, which enable kept, stays.
  test::runTask(proxy.enable(1));
  test::runTask(proxy.forceDisableManagedProxy());
  EXPECT_EQ(v("ProxyEnable"), dword(0));
  EXPECT_FALSE(v("ProxyServer"));
  EXPECT_EQ(v("ProxyOverride"), sz("*.corp"));
}

TEST_F(WindowsSystemProxyTest, FailedRefreshFallsBackToRundll32) {
  // Only the refresh exits with 1; enable still completes, after exactly one rundll32 call with
  // the argument checked below.
  standin.injectFault(WindowsToolCall::settingsRefresh, {.exitCode = 1});
  test::runTask(proxy.enable(10809));
  EXPECT_EQ(standin.count(WindowsToolCall::settingsRefresh), 1);
  EXPECT_EQ(standin.count(WindowsToolCall::rundll32), 1);
  EXPECT_EQ(standin.calls().last().arguments, QStringList{q("USER32.DLL,UpdatePerUserSystemParameters")});
}

TEST_F(WindowsSystemProxyTest, FirstFailingWriteEndsEnableAndEarlierWritesStay) {
  standin.injectFault(WindowsToolCall::regAdd, {.exitCode = 1, .stderrText = q("ERROR: Access is denied.\r\n")},
                      q("ProxyServer"));
  // The third injectFault argument limits the fault to writes of that value name.
  expectFailure(proxy.enable(10809), "Failed to set Windows proxy registry value: ProxyServer");
  // ProxyEnable is written before ProxyServer, so it stays at 1 after the failure; nothing is
  // rolled back and no refresh is run.
  EXPECT_EQ(v("ProxyEnable"), dword(1));
  EXPECT_FALSE(v("ProxyServer"));
  EXPECT_EQ(standin.count(WindowsToolCall::settingsRefresh), 0);
}

TEST_F(WindowsSystemProxyTest, DeleteAcceptsAMissingValueButNotOtherFailures) {
  // Exit 1 (the value did not exist) is fine: AutoConfigURL is absent here.
  test::runTask(proxy.enable(10809));
  test::runTask(proxy.restore());

  standin.injectFault(WindowsToolCall::regDelete, {.exitCode = 5}, q("AutoConfigURL"));
  // Any other delete exit code, here 5, fails enable with a message that names the value.
  expectFailure(proxy.enable(10809), "Failed to delete Windows proxy registry value: AutoConfigURL");

  standin.clearFaults();
  // A tool that cannot start fails the same way as a nonzero exit.
  standin.injectFault(WindowsToolCall::regAdd, {.failToStart = true}, q("AutoDetect"));
  expectFailure(proxy.enable(10809), "Failed to set Windows proxy registry value: AutoDetect");
}

TEST_F(WindowsSystemProxyTest, FailedRestoreCleansUpAndForgetsTheSnapshot) {
  standin.setValue(q("ProxyServer"), sz("proxy.corp:8080"));
  test::runTask(proxy.enable(10809));
  // The fault fires once, on restore's write of the user's ProxyServer back.
  standin.injectFault(WindowsToolCall::regAdd, {.exitCode = 1, .times = 1}, q("ProxyServer"));
  expectFailure(proxy.restore(), "Failed to set Windows proxy registry value: ProxyServer");
  // Even after a failed restore the in-memory snapshot is gone, and the clean-up has still
  // switched the proxy off and removed the managed server.
  EXPECT_FALSE(proxy.hasSnapshot());
  EXPECT_EQ(v("ProxyEnable"), dword(0));
  EXPECT_FALSE(v("ProxyServer"));  // ours removed; the user's could not be written back

  // When the clean-up fails too, its failure is the one reported.
  test::runTask(proxy.enable(10809));
  standin.injectFault(WindowsToolCall::regAdd, {.exitCode = 1, .times = 1}, q("ProxyServer"));
  standin.injectFault(WindowsToolCall::regDelete, {.exitCode = 5}, q("ProxyServer"));
  expectFailure(proxy.restore(), "Failed to delete Windows proxy registry value: ProxyServer");
  EXPECT_FALSE(proxy.hasSnapshot());
}

TEST_F(WindowsSystemProxyTest, TunModeSwitchesOffAnotherProgramsLoopbackProxyAndRestoreBringsItBack) {
  standin.setValue(q("ProxyEnable"), dword(1));
  // The blanks around the value are kept when seeding, so the restore must write it back trimmed.
  standin.setValue(q("ProxyServer"), sz(" 127.0.0.1:7890 "));
  test::runTask(proxy.prepareForTunMode());
  // TUN mode switches off another program's loopback proxy by setting ProxyEnable to 0, then
  // refreshes once.
  EXPECT_EQ(v("ProxyEnable"), dword(0));
  EXPECT_EQ(standin.count(WindowsToolCall::settingsRefresh), 1);
  test::runTask(proxy.restore());
  EXPECT_EQ(v("ProxyEnable"), dword(1));
  EXPECT_EQ(v("ProxyServer"), sz("127.0.0.1:7890"));  // restored trimmed
}

TEST_F(WindowsSystemProxyTest, TunModeLeavesARemoteProxyAlone) {
  standin.setValue(q("ProxyEnable"), dword(1));
  standin.setValue(q("ProxyServer"), sz("proxy.corp:8080"));
  // A remote server is left running: no writes and no refresh, but a snapshot is still taken for
  // restore.
  test::runTask(proxy.prepareForTunMode());
  EXPECT_EQ(v("ProxyEnable"), dword(1));
  EXPECT_EQ(standin.count(WindowsToolCall::settingsRefresh), 0);
  EXPECT_EQ(standin.count(WindowsToolCall::regAdd), 0);
  EXPECT_TRUE(proxy.hasSnapshot());
}

TEST_F(WindowsSystemProxyTest, UnreadableValuesCountAsAbsent) {
  // Text that parseDword rejects cannot be read as ProxyEnable.
  standin.setValue(q("ProxyEnable"), sz("not a number"));
  // The single faulted query leaves ProxyServer unreadable when enable takes its snapshot.
  standin.injectFault(WindowsToolCall::regQuery, {.hang = false, .times = 1}, q("ProxyServer"));
  test::runTask(proxy.enable(10809));
  test::runTask(proxy.restore());
  // Neither could be read, so both were absent in the snapshot and are deleted now.
  EXPECT_FALSE(v("ProxyEnable"));
  EXPECT_FALSE(v("ProxyServer"));
}

TEST_F(WindowsSystemProxyTest, OnWindowsTheToolsRunFromTheSystemFolder) {
  // reg query exits with 1, so every value reads as absent; each other call succeeds.
  test::ScriptedRunner runner([](const CommandSpec& spec) -> std::optional<CommandResult> {
    return spec.arguments.value(0) == u"query" ? test::ScriptedRunner::exited(1) : test::ScriptedRunner::exited(0);
  });
  WindowsSystemProxy windows(runner, WindowsToolset{q("C:\\Windows\\System32")});
  test::runTask(windows.enable(10809));
  ASSERT_FALSE(runner.calls().isEmpty());
  for (const auto& call : runner.calls()) {
    // With a toolset folder, every program path starts with that folder and a backslash, and each
    // call has a positive timeout.
    EXPECT_TRUE(call.program.startsWith(q("C:\\Windows\\System32\\"))) << call.program.toStdString();
    EXPECT_GT(call.timeout.count(), 0);
  }
}

// Without a snapshot file a crashed run leaves no record of what it wrote, and a
// later run cannot tell its values from another program's: it leaves them alone.
TEST_F(WindowsSystemProxyTest, WithoutARecordALaterRunLeavesACrashedRunsValuesAlone) {
  standin.setValue(q("ProxyOverride"), sz("*.corp"));
  {
    WindowsToolsStandIn crashedRun(std::make_unique<test::ScriptedRunner>(), standin.settingsFile());
    WindowsSystemProxy crashed(crashedRun, WindowsToolset::bareNames());
    test::runTask(crashed.enable(10809));
  }  // ends without restore
  EXPECT_EQ(v("ProxyEnable"), dword(1));

  // This proxy never enabled port 10809 and has no snapshot, so the managed server looks like
  // another program's and stays.
  test::runTask(proxy.restore());  // the next run holds no snapshot
  EXPECT_EQ(v("ProxyEnable"), dword(1));
  EXPECT_EQ(v("ProxyServer"), sz("http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:10809"));
  EXPECT_EQ(standin.count(WindowsToolCall::regAdd) + standin.count(WindowsToolCall::regDelete), 0);
}

// ---- the user's values on disk while ours are applied -----------------------------

namespace {

// Passes every call to the stand-in and notes, at each registry write, whether the
// snapshot file was already there.
class WriteWatchingRunner final : public CommandRunner {
 public:
  // Forwards every call to the inner runner unchanged; keeps the runner by reference, so it must
  // not outlive it.
  WriteWatchingRunner(CommandRunner& inner, QString file) : m_inner(inner), m_file(std::move(file)) {}
  // One entry for each reg add or reg delete, in call order: true when the snapshot file existed
  // at that moment.
  QList<bool> fileAtWrites;
  QCoro::Task<CommandResult> run(CommandSpec spec) override {
    const auto call = classifyWindowsToolCall(spec);
    // Checked before the call runs, so a true entry means the file was there before that write
    // changed anything.
    if (call == WindowsToolCall::regAdd || call == WindowsToolCall::regDelete) fileAtWrites.append(QFile::exists(m_file));
    CommandResult result = co_await m_inner.run(std::move(spec));
    co_return result;
  }
  QCoro::Task<std::unique_ptr<ChildProcess>> start(CommandSpec spec, QString* errorText) override {
    std::unique_ptr<ChildProcess> child = co_await m_inner.start(std::move(spec), errorText);
    co_return child;
  }

 private:
  CommandRunner& m_inner;
  QString m_file;
};

class SystemProxySnapshotFileTest : public WindowsSystemProxyTest {
 protected:
  // Starts after the base members, so it wraps the base fixture's standin and sees every call the
  // runs below make.
  SystemProxySnapshotFileTest() : watcher(standin, snapshotFile()) {}

  QString snapshotFile() const { return dir.file(q("support/system_proxy_snapshot.json")); }
  // One run of the application: a proxy switcher of its own over the same settings.
  std::unique_ptr<WindowsSystemProxy> run() {
    // Each call builds a new WindowsSystemProxy over the same runner and snapshot path, modelling
    // a new process that sees the earlier one's file.
    return std::make_unique<WindowsSystemProxy>(watcher, WindowsToolset::bareNames(), snapshotFile());
  }
  void setUsersOwnProxy() {
    standin.setValue(q("ProxyEnable"), dword(1));
    standin.setValue(q("ProxyServer"), sz("proxy.corp:8080"));
    standin.setValue(q("ProxyOverride"), sz("*.corp;<local>"));
    standin.setValue(q("AutoDetect"), dword(1));
    standin.setValue(q("AutoConfigURL"), sz("http://wpad.corp/proxy.pac"));
  }
  void expectUsersOwnProxy() {
    EXPECT_EQ(v("ProxyEnable"), dword(1));
    EXPECT_EQ(v("ProxyServer"), sz("proxy.corp:8080"));
    EXPECT_EQ(v("ProxyOverride"), sz("*.corp;<local>"));
    EXPECT_EQ(v("AutoDetect"), dword(1));
    EXPECT_EQ(v("AutoConfigURL"), sz("http://wpad.corp/proxy.pac"));
  }

  WriteWatchingRunner watcher;
};

}  // namespace

TEST_F(SystemProxySnapshotFileTest, TheUsersValuesAreOnDiskOwnerOnlyBeforeTheFirstChangeAndGoneAfterTheRestore) {
  auto proxy = run();
  for (bool tun : {false, true}) {
    SCOPED_TRACE(tun ? "TUN" : "proxy");
    setUsersOwnProxy();
    // TUN mode changes only another program's loopback proxy.
    if (tun) standin.setValue(q("ProxyServer"), sz("127.0.0.1:7890"));
    watcher.fileAtWrites.clear();
    test::runTask(tun ? proxy->prepareForTunMode() : proxy->enable(10809));
    // Without any write the check for a false entry would pass trivially.
    ASSERT_FALSE(watcher.fileAtWrites.isEmpty());
    EXPECT_FALSE(watcher.fileAtWrites.contains(false));
    EXPECT_TRUE(proxy->hasSnapshotFile());
    // The user bits are masked off and the rest must be exactly owner read and write: no group,
    // other or execute bits.
    EXPECT_EQ(QFile::permissions(snapshotFile()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    test::runTask(proxy->restore());
    EXPECT_EQ(v("ProxyServer"), sz(tun ? "127.0.0.1:7890" : "proxy.corp:8080"));
    // In TUN mode restore gives back the loopback server; putting proxy.corp back lets the shared
    // check cover the other four values.
    if (tun) standin.setValue(q("ProxyServer"), sz("proxy.corp:8080"));
    expectUsersOwnProxy();
    EXPECT_FALSE(QFile::exists(snapshotFile()));
  }
}

// A run killed while connected (its object simply goes): the next run's start-up,
// or failing that its next connect, brings every value back, not only ours away.
TEST_F(SystemProxySnapshotFileTest, AfterAKilledRunEveryValueComesBack) {
  for (bool byStartUp : {true, false}) {
    SCOPED_TRACE(byStartUp ? "start-up clean-up" : "next connect");
    setUsersOwnProxy();
    {
      // The object is destroyed without restore, so its snapshot file stays on disk.
      auto killed = run();
      test::runTask(killed->enable(10809));
    }
    ASSERT_EQ(v("ProxyServer"), sz("http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:10809"));
    ASSERT_FALSE(v("AutoConfigURL"));

    auto next = run();
    if (byStartUp) {
      test::runTask(next->recoverFromEarlierRun());
    } else {
      // The file left by the killed run supplies the snapshot, so restore returns the user's
      // values rather than the killed run's managed ones.
      test::runTask(next->enable(10810));
      test::runTask(next->restore());
    }
    expectUsersOwnProxy();
    EXPECT_FALSE(QFile::exists(snapshotFile()));
  }
}

TEST_F(SystemProxySnapshotFileTest, AFailedRestoreKeepsTheFileForTheNextStart) {
  setUsersOwnProxy();
  auto proxy = run();
  test::runTask(proxy->enable(10809));
  standin.injectFault(WindowsToolCall::regAdd, {.exitCode = 1, .times = 1}, q("ProxyServer"));
  expectFailure(proxy->restore(), "Failed to set Windows proxy registry value: ProxyServer");
  // Unlike the in-memory snapshot, the file outlives a failed restore.
  EXPECT_FALSE(v("ProxyServer"));  // ours went at least
  EXPECT_TRUE(QFile::exists(snapshotFile()));

  // A new run's start-up recovery then puts back every value, including the ProxyServer that the
  // clean-up deleted, and removes the file.
  test::runTask(run()->recoverFromEarlierRun());
  expectUsersOwnProxy();
  EXPECT_FALSE(QFile::exists(snapshotFile()));
}

TEST_F(SystemProxySnapshotFileTest, WithoutAWritableFileNothingIsChanged) {
  setUsersOwnProxy();
  // A folder where the file should go: it cannot be written.
  QDir().mkpath(snapshotFile());
  auto proxy = run();
  expectFailure(proxy->enable(10809), "Failed to save the Windows proxy settings before changing them");
  expectUsersOwnProxy();
  EXPECT_EQ(standin.count(WindowsToolCall::regAdd) + standin.count(WindowsToolCall::regDelete), 0);
}

// The start-up clean-up acts only on what it can prove is ours: the file of a run
// killed while connected, with the settings still as that run left them. Anything
// else (no file, a file without a record, values changed since, another
// program's proxy in our form) is left as it is, and the file goes.
TEST_F(SystemProxySnapshotFileTest, TheStartUpCleanUpPutsBackOnlyWhatIsProvablyOurs) {
  struct Case {
    const char* name;
    bool tun;                   // the killed run was in TUN mode
    const char* file;           // written as the file instead of a killed run's; nullptr: a killed run's
    const char* changedServer;  // set after the killed run; nullptr: nothing changed
    bool restored;
  };
  const Case cases[] = {
      {"killed in proxy mode, untouched since", false, nullptr, nullptr, true},
      {"killed in TUN mode, untouched since", true, nullptr, nullptr, true},
      {"the user changed the server since", false, nullptr, "proxy2.corp:3128", false},
      {"another program took over, in our form", false, nullptr,
       "http=127.0.0.1:7890;https=127.0.0.1:7890;socks=127.0.0.1:7890", false},
      {"the user changed the TUN run's value since", true, nullptr, "127.0.0.1:8118", false},
      {"a file without a record of ours", false, R"({"ProxyEnable": 0, "ProxyServer": null})", nullptr, false},
      {"an unreadable file", false, "{not json", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUsersOwnProxy();
    if (c.tun) standin.setValue(q("ProxyServer"), sz("127.0.0.1:7890"));
    // A hand-written file plus a managed server on port 10809 tests recovery against a file that
    // no run of this object wrote.
    if (c.file) {
      standin.setValue(q("ProxyServer"), sz("http=127.0.0.1:10809;https=127.0.0.1:10809;socks=127.0.0.1:10809"));
      // The folder of the file is created here, because writeAll is given the full path.
      QDir().mkpath(QFileInfo(snapshotFile()).absolutePath());
      test::writeAll(snapshotFile(), c.file);
    } else {
      auto killed = run();
      test::runTask(c.tun ? killed->prepareForTunMode() : killed->enable(10809));
      ASSERT_TRUE(QFile::exists(snapshotFile()));
      // In proxy mode the file records the port that the run wrote, the record recovery uses to
      // prove the server is its own.
      if (!c.tun) EXPECT_TRUE(test::readAll(snapshotFile()).contains(R"("port": 10809)"));
    }
    if (c.changedServer) standin.setValue(q("ProxyServer"), sz(c.changedServer));
    // Every value is captured, so a case that must not be restored can be checked for no change at
    // all.
    QMap<QString, std::optional<WindowsRegistryValue>> before;
    for (const char* name : {"ProxyEnable", "ProxyServer", "ProxyOverride", "AutoDetect", "AutoConfigURL"}) {
      before.insert(q(name), v(name));
    }
    const int writes = standin.count(WindowsToolCall::regAdd) + standin.count(WindowsToolCall::regDelete);

    // Whether or not it restores anything, recovery always deletes the file.
    test::runTask(run()->recoverFromEarlierRun());
    EXPECT_FALSE(QFile::exists(snapshotFile()));
    if (c.restored) {
      if (c.tun) {
        // A recovered TUN run gives back the loopback server; proxy.corp is put back so the shared
        // check covers the other values.
        EXPECT_EQ(v("ProxyServer"), sz("127.0.0.1:7890"));
        standin.setValue(q("ProxyServer"), sz("proxy.corp:8080"));
      }
      expectUsersOwnProxy();
    } else {
      // Not restored means no reg add or reg delete and all five values exactly as captured above.
      EXPECT_EQ(standin.count(WindowsToolCall::regAdd) + standin.count(WindowsToolCall::regDelete), writes);
      for (auto it = before.cbegin(); it != before.cend(); ++it) EXPECT_EQ(v(qPrintable(it.key())), it.value());
    }
  }
}

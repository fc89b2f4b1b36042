/*
 * Tests the QProcess-based command runner against real system programs. run is exercised for
 * one-shot commands with their streams, exit code, working folder, environment and time limit, and
 * start for long-lived children whose output arrives as signals. LineSplitter is tested on its own
 * for turning raw reads into lines. The helpers build a runner per call and drive its task to
 * completion, while Recorder attaches to a child's signals to capture lines and endings. The later
 * tests cover termination, bounded waits, an end racing a wait's limit, and children that must not
 * outlive their owner or their parent.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <thread>

#include "platform/qprocess_command_runner.h"
#include "support/async_test.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tamrik {
namespace {

// Wraps a script in /bin/sh -c with a 10 s default limit, so a shell is involved only where a test
// asks for one.
CommandSpec sh(const QString& script, std::chrono::milliseconds timeout = 10s) {
  return CommandSpec{.program = QStringLiteral("/bin/sh"),
                     .arguments = {QStringLiteral("-c"), script},
                     .timeout = timeout};
}

// Builds a fresh runner for each call and blocks until its task finishes.
CommandResult runSpec(CommandSpec spec) {
  QProcessCommandRunner runner;
  return test::runTask(runner.run(std::move(spec)));
}

// Collects everything a long-running child says.
struct Recorder {
  QStringList out;
  QStringList err;
  // Each finished signal as (exit code, crashed), so a test can check it fires exactly once.
  QList<std::pair<int, bool>> ends;

  void attach(ChildProcess& child) {
    QObject::connect(&child, &ChildProcess::stdoutLine, [this](const QString& l) { out << l; });
    QObject::connect(&child, &ChildProcess::stderrLine, [this](const QString& l) { err << l; });
    QObject::connect(&child, &ChildProcess::finished, [this](int code, bool crashed) { ends.append({code, crashed}); });
  }
};

// The returned child is used after this runner is destroyed, which these tests rely on.
std::unique_ptr<ChildProcess> startSpec(CommandSpec spec, QString* error = nullptr) {
  QProcessCommandRunner runner;
  return test::runTask(runner.start(std::move(spec), error));
}

// Spaces, shell metacharacters and quotes come back literally from echo, showing that nothing
// expands the arguments.
TEST(QProcessCommandRunnerRun, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  const auto result = runSpec({.program = QStringLiteral("/bin/echo"),
                               .arguments = {QStringLiteral("two words"), QStringLiteral("$HOME;`id`"),
                                             QStringLiteral("ä\"'")}});
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.stdoutText, QStringLiteral("two words $HOME;`id` ä\"'\n"));
  EXPECT_EQ(result.stdoutLines(), QStringList{QStringLiteral("two words $HOME;`id` ä\"'")});
}

TEST(QProcessCommandRunnerRun, ReportsExitCodeAndBothStreams) {
  // A started, uncrashed run that exits 3 is still not ok(), so ok() also needs exit code 0.
  const auto result = runSpec(sh(QStringLiteral("echo out; echo err >&2; exit 3")));
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.timedOut);
  EXPECT_FALSE(result.crashed);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.stdoutText, QStringLiteral("out\n"));
  EXPECT_EQ(result.stderrText, QStringLiteral("err\n"));
}

TEST(QProcessCommandRunnerRun, UsesTheWorkingFolderAndAddsToTheEnvironment) {
  test::TempDir dir;
  // ${PATH:+inherited} prints "inherited" only if PATH reached the child, showing that added
  // variables extend the inherited environment instead of replacing it.
  auto spec = sh(QStringLiteral("pwd; printf '%s|%s' \"$TAMRIK_PROBE\" \"${PATH:+inherited}\""));
  spec.workingDirectory = dir.path();
  spec.environment = {{QStringLiteral("TAMRIK_PROBE"), QStringLiteral("a b=c")}};
  const auto result = runSpec(spec);
  ASSERT_TRUE(result.ok()) << result.stderrText.toStdString();
  const auto lines = result.stdoutLines();
  ASSERT_EQ(lines.size(), 2);
  // Both sides are canonicalised so a temporary folder reached through a symlink still compares
  // equal.
  EXPECT_EQ(QFileInfo(lines[0]).canonicalFilePath(), QFileInfo(dir.path()).canonicalFilePath());
  EXPECT_EQ(lines[1], QStringLiteral("a b=c|inherited"));
}

TEST(QProcessCommandRunnerRun, ChildReadingInputSeesItsEnd) {
  // cat with no arguments reads standard input until end of file, so finishing well inside 5 s
  // shows that the runner closes the child's input.
  const auto result = runSpec({.program = QStringLiteral("/bin/cat"), .timeout = 5s});
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(result.timedOut);
  EXPECT_TRUE(result.stdoutText.isEmpty());
}

TEST(QProcessCommandRunnerRun, ProgramsThatCannotStart) {
  struct Case {
    const char* name;
    CommandSpec spec;
  };
  // Each case fails before any program runs: started stays false, exitCode is -1 and errorText is
  // filled.
  const Case cases[] = {
      {"missing program", {.program = QStringLiteral("/nonexistent/tamrik-no-such-program")}},
      {"missing program on the path", {.program = QStringLiteral("tamrik-no-such-program-anywhere")}},
      {"empty program", {.program = QString()}},
      {"missing working folder",
       {.program = QStringLiteral("/bin/echo"), .workingDirectory = QStringLiteral("/nonexistent/tamrik-folder")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = runSpec(c.spec);
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_FALSE(result.errorText.isEmpty());
  }
}

TEST(QProcessCommandRunnerRun, KillsAChildPastItsLimitAndKeepsWhatItSaid) {
  // exec makes sleep replace the shell, so the kill at 300 ms hits the sleeping process itself;
  // output written before the limit is still returned.
  const auto result = runSpec(sh(QStringLiteral("echo begun; exec sleep 30"), 300ms));
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.exitCode, -1);
  EXPECT_EQ(result.stdoutText, QStringLiteral("begun\n"));
}

TEST(QProcessCommandRunnerRun, ReportsAChildEndedByASignal) {
  // The shell kills itself with SIGKILL, which is reported as crashed with exitCode -1, not as a
  // timeout.
  const auto result = runSpec(sh(QStringLiteral("kill -9 $$")));
  EXPECT_TRUE(result.started);
  EXPECT_TRUE(result.crashed);
  EXPECT_FALSE(result.timedOut);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.exitCode, -1);
}

TEST(LineSplitter, SplitsAcrossReadsAndKeepsUtf8Whole) {
  // Lines that are still unfinished may grow to at most 16 bytes.
  LineSplitter splitter(16);
  EXPECT_TRUE(splitter.feed("ab").isEmpty());
  // CR LF counts as one line end, the empty line between two LFs is kept, and "e" waits for its
  // end.
  EXPECT_EQ(splitter.feed("c\r\nd\n\ne"), (QStringList{"abc", "d", ""}));
  // "ä" is two bytes; the first arrives alone.
  EXPECT_TRUE(splitter.feed("\xc3").isEmpty());
  EXPECT_EQ(splitter.feed("\xa4\n"), QStringList{QStringLiteral("eä")});
  // Nothing is pending after "eä\n", so finish returns nullopt.
  EXPECT_EQ(splitter.finish(), std::nullopt);
  // A line without an end that outgrows the cap is handed out as it stands.
  EXPECT_EQ(splitter.feed(QByteArray(20, 'x')), QStringList{QString(20, u'x')});
  // A trailing CR is held back because an LF may follow; finish drops it and hands out "tail".
  EXPECT_EQ(splitter.feed("tail\r"), QStringList{});
  EXPECT_EQ(splitter.finish(), QStringLiteral("tail"));
}

TEST(QProcessChildProcess, DeliversOutputLineByLineThenTheEnd) {
  // 'thr' and 'ee' arrive in two reads 50 ms apart and must join into the single line "three",
  // which has no newline and is delivered at the end.
  auto child = startSpec(sh(QStringLiteral("echo one; echo two >&2; printf 'thr'; sleep 0.05; printf 'ee'")));
  ASSERT_TRUE(child);
  EXPECT_GT(child->pid(), 0);
  Recorder rec;
  rec.attach(*child);
  EXPECT_EQ(test::runTask(child->waitForExit(5s)), 0);
  EXPECT_EQ(rec.out, (QStringList{"one", "three"}));
  EXPECT_EQ(rec.err, QStringList{"two"});
  ASSERT_EQ(rec.ends.size(), 1);
  EXPECT_EQ(rec.ends[0], std::make_pair(0, false));
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(child->exitCode(), 0);
  // Asking again after the end answers at once.
  EXPECT_EQ(test::runTask(child->waitForExit(1ms)), 0);
}

// The 100 ms spin lets the child finish before anything is connected, so its output and its end
// must still reach the listener that connects late.
TEST(QProcessChildProcess, OutputOfAQuickChildIsNotLostBeforeTheOwnerConnects) {
  auto child = startSpec({.program = QStringLiteral("/bin/sh"), .arguments = {"-c", "echo early; exit 4"}});
  ASSERT_TRUE(child);
  // Let the child finish before anyone listens.
  test::spinFor(100ms);
  Recorder rec;
  rec.attach(*child);
  EXPECT_EQ(test::runTask(child->waitForExit(5s)), 4);
  EXPECT_EQ(rec.out, QStringList{"early"});
  EXPECT_EQ(rec.ends.size(), 1);
}

TEST(QProcessChildProcess, StartFailsCleanlyForAMissingProgram) {
  QString error;
  // A missing program yields a null child, with the reason written through the error pointer.
  auto child = startSpec({.program = QStringLiteral("/nonexistent/tamrik-core")}, &error);
  EXPECT_FALSE(child);
  EXPECT_FALSE(error.isEmpty());
}

TEST(QProcessChildProcess, TerminateEndsAPoliteChild) {
  auto child = startSpec({.program = QStringLiteral("/bin/sleep"), .arguments = {"30"}});
  ASSERT_TRUE(child);
  Recorder rec;
  rec.attach(*child);
  EXPECT_TRUE(child->isRunning());
  // sleep honours SIGTERM and ends within the 5 s grace; that end is reported as crashed with code
  // -1.
  child->terminate(5s);
  EXPECT_EQ(test::runTask(child->waitForExit(5s)), -1);
  ASSERT_EQ(rec.ends.size(), 1);
  EXPECT_TRUE(rec.ends[0].second);
}

TEST(QProcessChildProcess, TerminateKillsAChildThatIgnoresItAfterTheGrace) {
  // The trap makes the shell ignore TERM, and waiting for "ready" ensures the trap is in place
  // before terminate; after the 100 ms grace the child is killed.
  auto child = startSpec(sh(QStringLiteral("trap '' TERM; echo ready; while :; do sleep 0.05; done")));
  ASSERT_TRUE(child);
  Recorder rec;
  rec.attach(*child);
  ASSERT_TRUE(test::spinUntil([&] { return rec.out.contains("ready"); }));
  child->terminate(100ms);
  EXPECT_EQ(test::runTask(child->waitForExit(5s)), -1);
  EXPECT_FALSE(child->isRunning());
  EXPECT_EQ(child->exitCode(), -1);
}

TEST(QProcessChildProcess, WaitingIsBoundedAndKillEndsTheChild) {
  auto child = startSpec({.program = QStringLiteral("/bin/sleep"), .arguments = {"30"}});
  ASSERT_TRUE(child);
  // A wait past its limit throws TimeoutError but leaves the child running.
  EXPECT_THROW(test::runTask(child->waitForExit(50ms)), TimeoutError);
  EXPECT_TRUE(child->isRunning());
  child->kill();
  EXPECT_EQ(test::runTask(child->waitForExit(5s)), -1);
}

// The end and the wait's limit can fall due in the same turn of the event loop
// (a loaded machine): the wait gives up, and the wake-up the end queued for it
// must not resume a wait that is already over.
TEST(QProcessChildProcess, AnEndDueTogetherWithTheWaitLimitIsHarmless) {
  auto child = startSpec({.program = QStringLiteral("/bin/sleep"), .arguments = {"30"}});
  ASSERT_TRUE(child);
  // Created first, so it fires first once both are due.
  QTimer::singleShot(1ms, Qt::PreciseTimer, child.get(), [&child] { emit child->finished(0, false); });
  // The fake finished signal and the 1 ms wait limit both fall due during the 20 ms sleep; the
  // wait must end by reporting the timeout.
  auto waited = [](ChildProcess& c) -> QCoro::Task<bool> {
    try {
      co_await c.waitForExit(1ms);
    } catch (const TimeoutError&) {
      co_return false;
    }
    co_return true;
  }(*child);
  // Keep the loop away until both timers are due.
  std::this_thread::sleep_for(20ms);
  test::runTask(std::move(waited));
  // Delivers any events still posted, including the wake-up the fake end queued, so a wait wrongly
  // resumed would run here.
  QCoreApplication::sendPostedEvents();
  test::spinFor(10ms);
  // The fake signal ended nothing real: sleep is still running and has to be killed explicitly.
  EXPECT_TRUE(child->isRunning());
  child->kill();
  EXPECT_EQ(test::runTask(child->waitForExit(5s)), -1);
}

TEST(QProcessChildProcess, DroppingARunningChildKillsIt) {
  auto child = startSpec({.program = QStringLiteral("/bin/sleep"), .arguments = {"30"}});
  ASSERT_TRUE(child);
  // kill with signal 0 only checks that the process exists.
  const auto pid = static_cast<pid_t>(child->pid());
  ASSERT_EQ(::kill(pid, 0), 0);
  EXPECT_FALSE(processHasEnded(pid));
  // Destroying the child object kills the process and reaps it, since a process that has ended but
  // not been reaped would still answer kill(pid, 0).
  child.reset();
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(processHasEnded(pid));
}

// A real parent (the helper) starts the stand-in core through this runner and is
// killed outright, with no chance to end its child: the child must end with it.
TEST(QProcessChildProcess, AChildEndsWhenItsParentIsKilled) {
  test::TempDir dir;
  const QString config = dir.file(QStringLiteral("config.json"));
  test::writeAll(config, "{}");
  QProcess parent;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("FAKE_SING_BOX_MODE"), QStringLiteral("never-listen"));
  env.insert(QStringLiteral("ENABLE_DEPRECATED_LEGACY_DNS_SERVERS"), QStringLiteral("true"));
  env.insert(QStringLiteral("ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER"), QStringLiteral("true"));
  parent.setProcessEnvironment(env);
  parent.start(QStringLiteral(TAMRIK_CORE_RUNNER_PARENT),
               {QStringLiteral(TAMRIK_STANDIN_CORE), QStringLiteral("run"), QStringLiteral("-c"), config});
  ASSERT_TRUE(parent.waitForStarted(20'000));
  // Waits up to 20 s per read for the helper's first line, which names the child's pid after
  // "child ".
  while (!parent.canReadLine() && parent.waitForReadyRead(20'000)) {
  }
  const QByteArray line = parent.readLine().trimmed();
  ASSERT_TRUE(line.startsWith("child ")) << line.toStdString() << parent.readAllStandardError().toStdString();
  // mid(6) skips the six characters of "child ".
  const qint64 child = line.mid(6).toLongLong();
  ASSERT_GT(child, 0);
  ASSERT_FALSE(processHasEnded(child));

  // SIGKILL gives the helper no chance to end its child, so only something arranged when the child
  // started can stop it.
  ASSERT_EQ(::kill(static_cast<pid_t>(parent.processId()), SIGKILL), 0);
  ASSERT_TRUE(parent.waitForFinished(20'000));
  // Polls for up to 20 s for the child to end on its own.
  const bool gone = test::spinUntil([&] { return processHasEnded(child); }, 20s);
  if (!gone) ::kill(static_cast<pid_t>(child), SIGKILL);  // ours to end: the helper started it for us
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace tamrik

/*
 * Tests the probe's task command, which test::runProbe runs as a child process with "task" put
 * first in its arguments. The first test runs the subscription sync task against a local HTTP
 * server with a data folder of its own. The second runs three tasks in turn over a fresh home
 * stripped of session bus and display variables. The third checks that unclear argument lists end
 * with exit code 2 and the usage text.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "common/json.h"
#include "support/async_test.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "tools/probe_runner.h"

using namespace tamrik;
using namespace std::chrono_literals;
using tamrik::test::HttpTestServer;
using tamrik::test::ScriptedResponse;

namespace {

// The probe's task command.
test::ProbeRun runProbe(const QStringList& arguments) { return test::runProbe(QStringList{QStringLiteral("task")} + arguments); }

TEST(TaskProbeTest, RunsATaskOnAFolderOfItsOwn) {
  HttpTestServer server;
  // The userinfo header adds up to 1 + 2 = 3 used bytes, which the check on
  // subscription_used_bytes later expects.
  ScriptedResponse answer = ScriptedResponse::text(200, "vless://u@127.0.0.1:443?type=tcp&security=none#A\n");
  answer.headers.append(qMakePair(QByteArray("subscription-userinfo"), QByteArray("upload=1; download=2; total=9")));
  server.route(QStringLiteral("/sub/private"), answer);
  test::TempDir dir;

  // --data-dir keeps all state under the temporary folder, which the checks below read from its
  // support subfolder.
  const test::ProbeRun run = runProbe({QStringLiteral("subscription_sync_worker"), QStringLiteral("--data-dir"), dir.path(),
                                 QStringLiteral("--subscription"), server.url(QStringLiteral("/sub/private"))});

  EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains(QStringLiteral("Periodic sync complete, refreshed 1/1 subscriptions")))
      << run.output.toStdString();
  EXPECT_TRUE(run.output.contains(QStringLiteral("subscription_sync_worker: success=true")));
  // The subscription path must not appear in the output.
  EXPECT_FALSE(run.output.contains(QStringLiteral("/sub/private")));  // addresses are logged redacted
  // Exactly one fetch, so the task does not retry after a success.
  EXPECT_EQ(server.hits(QStringLiteral("/sub/private")), 1);

  // Everything stayed in the folder: the settings, the secrets and the log.
  const QDir support(QDir(dir.path()).filePath(QStringLiteral("support")));
  const auto settings = parseJson(test::readAll(support.filePath(QStringLiteral("settings.json"))));
  ASSERT_TRUE(settings && settings->is_object());
  EXPECT_EQ(settings->value("subscription_used_bytes", Json()), Json(3));
  EXPECT_TRUE(QFile::exists(support.filePath(QStringLiteral("secure-store.json"))));
  EXPECT_TRUE(QFile::exists(support.filePath(QStringLiteral("diagnostics.log.enc"))));
}

// Over the application's own folder (a fresh home, no session bus, so the
// keychain does not answer and the run keeps its secrets in the owner-only file)
// every task ends within its limit and prints its answer.
TEST(TaskProbeTest, OverTheApplicationsOwnFolderEveryTaskEndsWithItsAnswer) {
  test::TempDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Removing the display variables as well as the bus address keeps the run headless.
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"})
    env.remove(QString::fromLatin1(name));
  // Every XDG base folder points inside the temporary home, so the tasks write nothing to the real
  // user's folders. The data path checked at the end follows from XDG_DATA_HOME.
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.file(QStringLiteral(".config")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.file(QStringLiteral(".local/share")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.file(QStringLiteral(".cache")));
  env.insert(QStringLiteral("XDG_STATE_HOME"), home.file(QStringLiteral(".local/state")));
  // The tasks run one after another with the same environment, so later tasks find the files the
  // earlier ones left in the home.
  for (const QStringList& arguments :
       {QStringList{QStringLiteral("subscription_sync_worker"), QStringLiteral("--limit"), QStringLiteral("10")},
        QStringList{QStringLiteral("ping_sweep_worker"), QStringLiteral("--limit"), QStringLiteral("3")},
        QStringList{QStringLiteral("latency_sync_worker")}}) {
    SCOPED_TRACE(arguments.join(u' ').toStdString());
    const test::ProbeRun run = test::runProbe(QStringList{QStringLiteral("task")} + arguments, env);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // The probe's own result line and the background-task log line must both appear for each task.
    EXPECT_TRUE(run.output.contains(arguments.first() + QStringLiteral(": success=true"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("|BackgroundTasks|Task ") + arguments.first() +
                                    QStringLiteral(" finished (success=true)")))
        << run.output.toStdString();
  }
  const QDir data(home.file(QStringLiteral(".local/share/Tamrik/Tamrik")));
  EXPECT_TRUE(QFile::exists(data.filePath(QStringLiteral("secure-store.json"))));
  EXPECT_TRUE(QFile::exists(data.filePath(QStringLiteral("diagnostics.log.enc"))));
}

TEST(TaskProbeTest, RefusesUnclearArguments) {
  // The cases are no task, a flag with no task, --limit without a value, --subscription given to a
  // task that takes none, and an unknown task with and without a flag.
  for (const QStringList& arguments :
       {QStringList{}, QStringList{QStringLiteral("--temp")},
        QStringList{QStringLiteral("latency_sync_worker"), QStringLiteral("--limit")},
        QStringList{QStringLiteral("latency_sync_worker"), QStringLiteral("--subscription"),
                    QStringLiteral("https://sub.test/x")},
        QStringList{QStringLiteral("no_such_task")}, QStringList{QStringLiteral("no_such_task"), QStringLiteral("--temp")}}) {
    SCOPED_TRACE(arguments.join(u' ').toStdString());
    const test::ProbeRun run = runProbe(arguments);
    // Exit code 2 separates a refusal of the arguments from a task that ran and failed.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.output.contains(QStringLiteral("usage: tamrik-probe task")));
  }
}

}  // namespace

// The real executable, started as a user starts it but on the tests' display
// (offscreen, or the virtual X display of scripts/frame-screens.sh) and with a
// home of its own: it comes up through the whole start-up, shows no QML error and
// keeps running until it is asked to end, and then ends cleanly. This is what catches a fault in the app's
// own wiring that the view tests, which assemble the views themselves, cannot.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>
#include <vector>

#include "app/instance/single_instance.h"

#include "support/app_home.h"
#include "support/async_test.h"
#include "support/temp_dir.h"
#include "ui/support/x11_client.h"

namespace {

using namespace std::chrono_literals;

// The lines of the app's error output that come from QML (a failed binding, a
// missing property, a script error).
QStringList qmlProblems(const QString& errorOutput) {
  QStringList found;
  for (const QString& line : errorOutput.split(u'\n')) {
    if (line.contains(QLatin1String("qrc:/")) || line.contains(QLatin1String(".qml:")) ||
        line.contains(QLatin1String("QQmlApplicationEngine")) || line.contains(QLatin1String("Error:"))) {
      found << line;
    }
  }
  return found;
}

using tamrik::test::kHangLimit;
using tamrik::test::kHangLimitMs;

// The app as a user starts it, in that home.
void startApp(QProcess& app, const tamrik::test::TempDir& home) {
  app.setProcessEnvironment(tamrik::test::appHomeEnvironment(home));
  app.setWorkingDirectory(home.path());
  app.setProgram(QStringLiteral(TAMRIK_APP_EXECUTABLE));
  app.start();
}

// Whether an app in that home listens for later starts: it then holds the data
// folder and has passed its one-instance check.
bool holdsTheFolder(const tamrik::test::TempDir& home) {
  const QString name = tamrik::SingleInstance::serverNameFor(tamrik::test::appHomeSupportFolder(home));
  QLocalSocket socket;
  socket.connectToServer(QDir(home.file(QStringLiteral("runtime"))).filePath(name));
  const bool connected = socket.waitForConnected(kHangLimitMs);
  socket.abort();
  return connected;
}

// The app's settings file in that home.
QString settingsFileOf(const tamrik::test::TempDir& home) {
  return QDir(tamrik::test::appHomeSupportFolder(home)).filePath(QStringLiteral("settings.json"));
}

// Until the app has come through its start-up (its foreground marker and the
// controller's one-time migrations are stored) and holds the folder, or ended.
bool comesUp(const QProcess& app, const tamrik::test::TempDir& home) {
  return tamrik::test::spinUntil(
             [&] {
               if (app.state() != QProcess::Running) return true;
               const QByteArray stored = tamrik::test::readAll(settingsFileOf(home));
               return stored.contains("app_foreground_marker") && stored.contains("tamrik_privacy_sanitized_v1") &&
                      holdsTheFolder(home);
             },
             kHangLimit) &&
         app.state() == QProcess::Running;
}

// Asked to end as at log-out; true when it ended with success.
bool endsCleanly(QProcess& app) {
  app.terminate();
  const bool ended = app.waitForFinished(kHangLimitMs);
  if (!ended) app.kill();
  app.waitForFinished(kHangLimitMs);
  return ended && app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0;
}

TEST(AppExecutable, StartsThroughTheStartUpWithoutQmlErrors) {
  tamrik::test::TempDir home;
  const QProcessEnvironment env = tamrik::test::appHomeEnvironment(home);

  QProcess app;
  app.setProcessEnvironment(env);
  app.setWorkingDirectory(home.path());
  app.setProgram(QStringLiteral(TAMRIK_APP_EXECUTABLE));
  app.start();
  ASSERT_TRUE(app.waitForStarted(kHangLimitMs)) << app.errorString().toStdString();

  // Up: the start-up has stored its foreground marker and the controller its
  // one-time migrations, both in the app's own settings file.
  const QString settingsFile = QDir(tamrik::test::appHomeSupportFolder(home)).filePath(QStringLiteral("settings.json"));
  const bool up = tamrik::test::spinUntil(
      [&] {
        if (app.state() != QProcess::Running) return true;
        const QByteArray stored = tamrik::test::readAll(settingsFile);
        return stored.contains("app_foreground_marker") && stored.contains("tamrik_privacy_sanitized_v1");
      },
      30s);
  ASSERT_TRUE(up);
  // Time for the shell and its first page to be built after the start-up.
  tamrik::test::spinFor(1500ms);
  const bool running = app.state() == QProcess::Running;

  // Asked to end as at log-out: the run ends as a quit does, through the whole
  // tear-down, with success.
  app.terminate();
  const bool ended = app.waitForFinished(kHangLimitMs);
  if (!ended) app.kill();
  app.waitForFinished(kHangLimitMs);
  const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
  EXPECT_TRUE(running) << "exit code " << app.exitCode() << "\n" << errors.toStdString();
  EXPECT_TRUE(ended);
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors.toStdString();
  EXPECT_EQ(app.exitCode(), 0) << errors.toStdString();
  EXPECT_EQ(qmlProblems(errors), QStringList()) << errors.toStdString();
}

// A window close that arrives while the start-up still runs (its spinner up)
// ends the process through the quit sequence when the desktop has no
// notification area to hide the window to, as a plain X display has none. The
// start-up is held at its update check: the update address points at a
// loopback listener that takes the connection and never answers.
TEST(AppExecutable, ACloseDuringStartUpEndsTheProcessWhenThereIsNoNotificationArea) {
  if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb")) {
    GTEST_SKIP() << "needs an X display: scripts/frame-screens.sh runs it on a virtual one";
  }
  tamrik::test::X11Client display;
  ASSERT_TRUE(display.connected());

  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  std::vector<std::unique_ptr<QTcpSocket>> held;
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = silent.nextPendingConnection()) held.emplace_back(socket);
  });

  tamrik::test::TempDir home;
  const QString folder = tamrik::test::appHomeSupportFolder(home);
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile settings(QDir(folder).filePath(QStringLiteral("settings.json")));
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write(QStringLiteral(R"({"forced_update_manifest_url": "https://127.0.0.1:%1/manifest.json"})")
                     .arg(silent.serverPort())
                     .toUtf8());
  settings.close();

  QProcess app;
  app.setProcessEnvironment(tamrik::test::appHomeEnvironment(home));
  app.setWorkingDirectory(home.path());
  app.setProgram(QStringLiteral(TAMRIK_APP_EXECUTABLE));
  app.start();
  ASSERT_TRUE(app.waitForStarted(kHangLimitMs)) << app.errorString().toStdString();

  // The window is on screen and the start-up waits on the update check.
  QList<std::uint32_t> windows;
  const bool waiting = tamrik::test::spinUntil(
      [&] {
        if (app.state() != QProcess::Running) return true;
        windows = display.shownWindowsOf(app.processId());
        return !windows.isEmpty() && !held.empty();
      },
      30s);
  ASSERT_TRUE(waiting);
  ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();
  ASSERT_EQ(windows.size(), 1);
  // Still waiting: the update check has not given up on its connection.
  QCoreApplication::processEvents();
  ASSERT_EQ(held.back()->state(), QAbstractSocket::ConnectedState);
  ASSERT_TRUE(display.requestClose(windows.first()));

  const bool ended = app.waitForFinished(kHangLimitMs);
  if (!ended) {
    app.kill();
    app.waitForFinished(kHangLimitMs);
  }
  const QString errors = QString::fromLocal8Bit(app.readAllStandardError());
  EXPECT_TRUE(ended) << errors.toStdString();
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors.toStdString();
  EXPECT_EQ(app.exitCode(), 0) << errors.toStdString();
  EXPECT_EQ(qmlProblems(errors), QStringList()) << errors.toStdString();
}

// A second start in the same home brings the running app's window forward and
// ends with success; the first one keeps running.
TEST(AppExecutable, ASecondStartInTheSameHomeHandsOverToTheRunningOne) {
  tamrik::test::TempDir home;
  QProcess first;
  startApp(first, home);
  ASSERT_TRUE(first.waitForStarted(kHangLimitMs)) << first.errorString().toStdString();
  ASSERT_TRUE(comesUp(first, home)) << first.readAllStandardError().toStdString();

  QProcess second;
  startApp(second, home);
  ASSERT_TRUE(second.waitForStarted(kHangLimitMs)) << second.errorString().toStdString();
  const bool secondEnded = second.waitForFinished(kHangLimitMs);
  if (!secondEnded) second.kill();
  const QString secondErrors = QString::fromLocal8Bit(second.readAllStandardError());
  EXPECT_TRUE(secondEnded) << secondErrors.toStdString();
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << secondErrors.toStdString();
  EXPECT_EQ(second.exitCode(), 0) << secondErrors.toStdString();

  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_TRUE(holdsTheFolder(home));
  EXPECT_TRUE(endsCleanly(first)) << first.readAllStandardError().toStdString();
}

// An app killed outright leaves its lock and socket behind; the next start in
// that home still comes up and holds the folder.
TEST(AppExecutable, AStartAfterAKilledOneComesUp) {
  tamrik::test::TempDir home;
  QProcess killed;
  startApp(killed, home);
  ASSERT_TRUE(killed.waitForStarted(kHangLimitMs)) << killed.errorString().toStdString();
  ASSERT_TRUE(comesUp(killed, home)) << killed.readAllStandardError().toStdString();
  killed.kill();
  ASSERT_TRUE(killed.waitForFinished(kHangLimitMs));
  ASSERT_FALSE(holdsTheFolder(home));
  // So that the next start's own start-up can be told from the killed one's.
  ASSERT_TRUE(QFile::remove(settingsFileOf(home)));

  QProcess next;
  startApp(next, home);
  ASSERT_TRUE(next.waitForStarted(kHangLimitMs)) << next.errorString().toStdString();
  ASSERT_TRUE(comesUp(next, home)) << next.readAllStandardError().toStdString();
  EXPECT_TRUE(endsCleanly(next)) << next.readAllStandardError().toStdString();
}

}  // namespace

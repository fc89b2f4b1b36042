// The real executable started in a home of its own on a desktop with no session
// bus at all (so no keychain): what it leaves in its data folder is for its user
// alone, and its diagnostics log opens with the key kept in the owner-only
// secret file, read by an independent decryptor.

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "common/json.h"
#include "support/app_home.h"
#include "support/async_test.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

QString storedLogKey(const QString& secretFile) {
  const auto json = tamrik::parseJson(tamrik::test::readAll(secretFile));
  if (!json || !json->is_object() || !json->contains("tamrik_diagnostics_aes_key")) return {};
  return QString::fromStdString(json->at("tamrik_diagnostics_aes_key").get<std::string>());
}

TEST(AppFiles, WithoutASessionBusTheLogOpensWithTheStoredKeyAndEveryFileIsOwnerOnly) {
  tamrik::test::TempDir home;
  const QProcessEnvironment env = tamrik::test::appHomeEnvironment(home);
  ASSERT_FALSE(env.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
  const QString folder = tamrik::test::appHomeSupportFolder(home);
  const QString log = QDir(folder).filePath(QStringLiteral("diagnostics.log.enc"));
  const QString secrets = QDir(folder).filePath(QStringLiteral("secure-store.json"));

  QProcess app;
  app.setProcessEnvironment(env);
  app.setWorkingDirectory(home.path());
  app.setProgram(QStringLiteral(TAMRIK_APP_EXECUTABLE));
  app.start();
  ASSERT_TRUE(app.waitForStarted(10'000)) << app.errorString().toStdString();
  // Up far enough that the start-up has logged and the settings are written.
  const bool logged = tamrik::test::spinUntil(
      [&] {
        if (app.state() != QProcess::Running) return true;
        return QFile::exists(log) && !storedLogKey(secrets).isEmpty() &&
               tamrik::test::readAll(QDir(folder).filePath(QStringLiteral("settings.json")))
                   .contains("app_foreground_marker");
      },
      60s);
  const bool running = app.state() == QProcess::Running;
  app.terminate();
  if (!app.waitForFinished(20'000)) app.kill();
  app.waitForFinished(5'000);
  const std::string errors = app.readAllStandardError().toStdString();
  ASSERT_TRUE(logged && running) << errors;

  QProcess python;
  const QString interpreter =
      QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
  python.start(interpreter, {QStringLiteral(TAMRIK_TEST_DATA_DIR "/decrypt_diagnostics_log.py"), storedLogKey(secrets), log});
  ASSERT_TRUE(python.waitForFinished(20'000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QString plain = QString::fromUtf8(python.readAllStandardOutput());
  // Lines as the log writes them: time, level, tag, message.
  EXPECT_EQ(plain.split(u'\n').first().count(u'|'), 3) << plain.toStdString();

  EXPECT_EQ(tamrik::test::modeOf(folder), 0700u);
  int seen = 0;
  EXPECT_EQ(tamrik::test::notOwnerOnly(folder, &seen), QStringList());
  EXPECT_GE(seen, 3);
}

}  // namespace

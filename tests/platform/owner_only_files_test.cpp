#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/file_secure_store.h"
#include "platform/json_file_key_value_store.h"
#include "platform/owner_only_files.h"
#include "platform/qprocess_command_runner.h"
#include "platform/windows_tools_standin.h"
#include "support/async_test.h"
#include "support/temp_dir.h"

namespace tamrik {
namespace {

using test::modeOf;

TEST(OwnerOnlyFiles, TheDataFolderIsMadeOrNarrowedToItsOwner) {
  test::TempDir dir;
  struct Case {
    const char* name;
    QString path;
    mode_t before;  // 0: missing
  };
  const Case cases[] = {
      {"missing, with missing parents", dir.file(QStringLiteral("data/Tamrik/Tamrik")), 0},
      {"found open to every user", dir.file(QStringLiteral("open")), 0755},
      {"found writable by the group", dir.file(QStringLiteral("group")), 0770},
      {"already owner-only", dir.file(QStringLiteral("own")), 0700},
  };
  for (const auto& c : cases) {
    // Only cases with a starting mode are made first, so ensureOwnerOnlyFolder must create the
    // missing case's folder and its parents itself.
    if (c.before) {
      ASSERT_TRUE(QDir().mkpath(c.path));
      // chmod sets the exact starting mode, which mkpath alone would reduce by the process umask.
      ASSERT_EQ(::chmod(QFile::encodeName(c.path).constData(), c.before), 0);
    }
    EXPECT_TRUE(ensureOwnerOnlyFolder(c.path)) << c.name;
    EXPECT_EQ(modeOf(c.path), 0700u) << c.name;
  }
  EXPECT_FALSE(ensureOwnerOnlyFolder(QString()));
}

// With the process set up as main sets it up, whatever the app's stores write in
// its folder is for the user alone, from the first write on.
TEST(OwnerOnlyFiles, EverythingTheStoresWriteInTheDataFolderIsOwnerOnly) {
  // Called before the temporary folder and paths exist, so every folder and file below is made
  // after it.
  createFilesOwnerOnly();
  test::TempDir dir;
  const AppPaths paths = AppPaths::underRoot(dir.path());
  EXPECT_EQ(modeOf(paths.appSupportDir), 0700u);

  FileSecureStore secrets(paths.supportFile(FileSecureStore::defaultFileName()));
  ASSERT_TRUE(secrets.writeNow(QStringLiteral("k"), QStringLiteral("v")));
  auto settings = JsonFileKeyValueStore::open(paths);
  ASSERT_TRUE(settings->setString(QStringLiteral("k"), QStringLiteral("v")));
  ASSERT_TRUE(writeFileAtomically(paths.supportFile(QStringLiteral("crash_reports/latest_crash.txt")), "x"));
  // The stand-in for the system-proxy settings keeps them in a file of the folder.
  WindowsToolsStandIn systemProxy(std::make_unique<QProcessCommandRunner>(), WindowsToolsStandIn::settingsFileFor(paths));
  CommandSpec reg;
  reg.program = QStringLiteral("reg");
  reg.arguments = {QStringLiteral("add"),
                   QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"),
                   QStringLiteral("/v"), QStringLiteral("ProxyEnable"), QStringLiteral("/t"), QStringLiteral("REG_DWORD"),
                   QStringLiteral("/d"), QStringLiteral("1"), QStringLiteral("/f")};
  ASSERT_EQ(test::runTask(systemProxy.run(reg)).exitCode, 0);
  ASSERT_TRUE(QFile::exists(systemProxy.settingsFile()));
  // A plain QFile write with no store's help shows the mode comes from the process setup.
  QFile plain(paths.supportFile(QStringLiteral("logs/run.txt")));
  ASSERT_TRUE(QDir().mkpath(paths.supportFile(QStringLiteral("logs"))));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.write("x");
  plain.close();

  int seen = 0;
  EXPECT_EQ(test::notOwnerOnly(paths.appSupportDir, &seen), QStringList());
  // A floor on the entries checked, so an empty result cannot come from a walk that found nothing.
  EXPECT_GE(seen, 7);
}

}  // namespace
}  // namespace tamrik

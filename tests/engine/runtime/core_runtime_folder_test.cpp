/*
 * Tests CoreRuntimeFolder, which copies the core executable and its companion library from folders
 * shipped beside the application's executable into tamrik_core/bin under the app support folder.
 * The fixture roots AppPaths in a temporary folder. ship() places a file in a shipped folder, and
 * bin() gives the path where its installed copy belongs. The tests cover the static path helpers,
 * the search order of shipped folders, when copies are made or replaced, and the install record
 * that lets a later connect skip reading files. They also cover refusal of files planted in the
 * working folder, failed copies, and owner-only permissions on the runtime folder.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <optional>
#include <utility>
#include <sys/stat.h>

#include "common/errors.h"
#include "engine/runtime/core_runtime_folder.h"
#include "support/temp_dir.h"

using namespace tamrik;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

class CoreRuntimeFolderTest : public ::testing::Test {
 protected:
  CoreRuntimeFolderTest() : paths(AppPaths::underRoot(dir.path())), folder(paths) {}

  // Creates the folder under executableDir if needed; calling again with the same name overwrites
  // the file, which later tests use to model an update.
  void ship(const QString& relativeFolder, const char* name, const QByteArray& bytes) {
    const QString target = QDir(paths.executableDir).filePath(relativeFolder);
    QDir().mkpath(target);
    test::writeAll(QDir(target).filePath(q(name)), bytes);
  }
  // Installed copies live in tamrik_core/bin under appSupportDir; expectations for
  // installedFiles() and file contents use this path.
  QString bin(const char* name) const {
    return QDir(paths.appSupportDir).filePath(q("tamrik_core/bin/") + q(name));
  }

  test::TempDir dir;
  AppPaths paths;
  CoreRuntimeFolder folder;
};

}  // namespace

TEST(CoreRuntimePaths, JoinAndDuplicates) {
  EXPECT_EQ(CoreRuntimeFolder::joinWindowsPath(q("C:\\Users\\a\\AppData"), q("tamrik_core")),
            q("C:\\Users\\a\\AppData\\tamrik_core"));
  EXPECT_EQ(CoreRuntimeFolder::joinWindowsPath(q("C:\\x\\"), q("bin")), q("C:\\x\\bin"));
  EXPECT_EQ(CoreRuntimeFolder::joinWindowsPath(q("C:/x/"), q("bin")), q("C:/x/bin"));
  EXPECT_EQ(CoreRuntimeFolder::join(q("/home/a/.local/share/Tamrik"), q("tamrik_core")),
            q("/home/a/.local/share/Tamrik/tamrik_core"));

  EXPECT_EQ(CoreRuntimeFolder::withoutDuplicateFolders(
                {q("C:\\App\\core"), q("c:/app/CORE"), q("C:\\App\\data\\core"), q("C:\\App/Core"), q("D:\\core")}),
            (QStringList{q("C:\\App\\core"), q("C:\\App\\data\\core"), q("D:\\core")}));
}

// The four shipped folders are listed in a fixed order, all relative to executableDir, and an
// empty executableDir yields an empty list.
TEST_F(CoreRuntimeFolderTest, ShippedFoldersAreOnlyUnderTheExecutablesFolder) {
  const QDir exe(paths.executableDir);
  EXPECT_EQ(folder.bundledCoreDirectories(),
            (QStringList{exe.filePath(q("core")), exe.filePath(q("data/core")),
                         exe.filePath(q("data/app_assets/assets/core")),
                         exe.filePath(q("data/app_assets/assets/windows/core"))}));
  AppPaths unknownExe = paths;
  unknownExe.executableDir.clear();
  EXPECT_TRUE(CoreRuntimeFolder(unknownExe).bundledCoreDirectories().isEmpty());
}

// The first call copies both files and returns the installed executable path. installedFiles()
// records each copy, so a count that stays at 2 after the second call shows nothing was copied
// again. No .part file may remain beside the executable.
TEST_F(CoreRuntimeFolderTest, FreshInstallCopiesBothFilesAndALaterCallCopiesNothing) {
  ship(q("core"), "sing-box.exe", "core v1");
  ship(q("core"), "wintun.dll", "driver");
  const QString executable = folder.ensureSingBoxBinary();
  EXPECT_EQ(executable, bin("sing-box.exe"));
  EXPECT_EQ(test::readAll(executable), QByteArray("core v1"));
  EXPECT_EQ(test::readAll(bin("wintun.dll")), QByteArray("driver"));
  EXPECT_TRUE(QFileInfo(executable).isExecutable());
  EXPECT_EQ(folder.installedFiles(), (QStringList{bin("sing-box.exe"), bin("wintun.dll")}));
  EXPECT_FALSE(QFileInfo::exists(executable + q(".part")));

  folder.ensureSingBoxBinary();
  EXPECT_EQ(folder.installedFiles().size(), 2);
}

// Of several shipped cores, the one in the earliest folder of bundledCoreDirectories wins, and
// data/core comes before the windows path. An absent library is simply not installed.
TEST_F(CoreRuntimeFolderTest, FirstShippedFolderWinsAndAMissingLibraryIsSilent) {
  ship(q("data/app_assets/assets/windows/core"), "sing-box.exe", "last");
  ship(q("data/core"), "sing-box.exe", "second");
  folder.ensureSingBoxBinary();
  EXPECT_EQ(test::readAll(bin("sing-box.exe")), QByteArray("second"));
  EXPECT_FALSE(QFileInfo::exists(bin("wintun.dll")));
}

// A library shipped after the core is installed gets copied on its own, so the core appears only
// once in installedFiles.
TEST_F(CoreRuntimeFolderTest, OnlyTheMissingLibraryIsCopiedNextToAnInstalledCore) {
  ship(q("core"), "sing-box.exe", "core v1");
  folder.ensureSingBoxBinary();
  ship(q("core"), "wintun.dll", "driver");
  folder.ensureSingBoxBinary();
  EXPECT_EQ(folder.installedFiles(), (QStringList{bin("sing-box.exe"), bin("wintun.dll")}));
}

// "core v1" and "core v2" are both 7 bytes, so replacing the core shows that comparison goes
// beyond size; the library changes size. Each file is copied again, so installedFiles grows from 2
// to 4.
TEST_F(CoreRuntimeFolderTest, AnInstalledCopyThatDiffersIsReplaced) {
  ship(q("core"), "sing-box.exe", "core v1");
  ship(q("core"), "wintun.dll", "driver 1");
  folder.ensureSingBoxBinary();
  ship(q("core"), "sing-box.exe", "core v2");   // same size, other bytes
  ship(q("core"), "wintun.dll", "driver 1.1");  // other size
  folder.ensureSingBoxBinary();
  EXPECT_EQ(test::readAll(bin("sing-box.exe")), QByteArray("core v2"));
  EXPECT_EQ(test::readAll(bin("wintun.dll")), QByteArray("driver 1.1"));
  EXPECT_EQ(folder.installedFiles().size(), 4);

  // Nothing shipped any more: the installed core stays in use.
  QDir(QDir(paths.executableDir).filePath(q("core"))).removeRecursively();
  // With no shipped folder left, the call returns the already installed core instead of failing.
  EXPECT_EQ(folder.ensureSingBoxBinary(), bin("sing-box.exe"));
}

namespace {

// The file is opened read-write because QFileDevice::setFileTime works only on an open file.
// ASSERT here returns from this helper, not from the test.
void setModified(const QString& path, const QDateTime& when) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

}  // namespace

// A connect with the core in place reads neither file: the install record says
// both still look as they did. Only a file that looks otherwise is compared by
// content, and a copy that differs is replaced.
TEST_F(CoreRuntimeFolderTest, TheInstallRecordSparesReadingTheCoreUntilAFileLooksChanged) {
  // Set an hour back, so the later touches at +60 s and +120 s each give a distinct modification
  // time.
  const QDateTime shippedAt = QDateTime::currentDateTime().addSecs(-3600);
  const QString shippedCore = QDir(paths.executableDir).filePath(q("core/sing-box.exe"));
  const QString shippedWintun = QDir(paths.executableDir).filePath(q("core/wintun.dll"));
  const auto shipAll = [&](const QByteArray& core, const QDateTime& when) {
    ship(q("core"), "sing-box.exe", core);
    ship(q("core"), "wintun.dll", "driver");
    setModified(shippedCore, when);
    setModified(shippedWintun, when);
  };
  // A later connect: a new runtime folder object over the same folders.
  const auto connect = [&] {
    CoreRuntimeFolder later(paths);
    later.ensureSingBoxBinary();
    return std::pair{later.contentComparisons(), later.installedFiles()};
  };
  shipAll("core v1", shippedAt);
  folder.ensureSingBoxBinary();
  EXPECT_EQ(folder.installedFiles(), (QStringList{bin("sing-box.exe"), bin("wintun.dll")}));
  EXPECT_TRUE(QFileInfo::exists(bin("install-record.json")));

  // Cases run in order, each building on the state the previous one left. comparisons counts files
  // read by content in that connect, and installed lists the copies it made. An in-place edit of
  // the installed core costs one comparison and one copy back to "core v1". Touching the shipped
  // core with unchanged bytes costs one comparison and no copy. shipAll at +120 s touches both
  // files, so it costs two comparisons but copies only the core. A removed record forces two
  // comparisons with no copy, and the next connect reads nothing.
  const struct {
    const char* name;
    std::function<void()> change;
    int comparisons;
    QStringList installed;
    QByteArray core;
  } cases[] = {
      {"nothing changed", [] {}, 0, {}, "core v1"},
      {"the installed copy changed in place, same size", [&] { test::writeAll(bin("sing-box.exe"), "core vX"); },
       1, {bin("sing-box.exe")}, "core v1"},
      {"the shipped core touched, same bytes", [&] { setModified(shippedCore, shippedAt.addSecs(60)); }, 1, {},
       "core v1"},
      {"after that check, nothing changed", [] {}, 0, {}, "core v1"},
      {"an update ships another core of the same size", [&] { shipAll("core v2", shippedAt.addSecs(120)); }, 2,
       {bin("sing-box.exe")}, "core v2"},
      {"the install record is gone", [&] { QFile::remove(bin("install-record.json")); }, 2, {}, "core v2"},
      {"and is back after that check", [] {}, 0, {}, "core v2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const auto [comparisons, installed] = connect();
    EXPECT_EQ(comparisons, c.comparisons);
    EXPECT_EQ(installed, c.installed);
    EXPECT_EQ(test::readAll(bin("sing-box.exe")), c.core);
    EXPECT_EQ(test::readAll(bin("wintun.dll")), QByteArray("driver"));
  }
}

// Cores and libraries planted in working-folder subfolders, or in the working folder itself, are
// never used. With nothing under executableDir the call throws AppError, still creates the bin
// folder, and copies nothing into it.
TEST_F(CoreRuntimeFolderTest, ACoreInTheWorkingFolderIsNeverTaken) {
  for (const char* sub : {"core", "windows/core"}) {
    QDir().mkpath(QDir(paths.workingDir).filePath(q(sub)));
    test::writeAll(QDir(paths.workingDir).filePath(q(sub) + q("/sing-box.exe")), "planted");
    test::writeAll(QDir(paths.workingDir).filePath(q(sub) + q("/wintun.dll")), "planted");
  }
  test::writeAll(QDir(paths.workingDir).filePath(q("wintun.dll")), "planted");
  try {
    folder.ensureSingBoxBinary();
    ADD_FAILURE() << "expected the missing-binaries failure";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), q("Desktop core binaries are missing. Runtime download is disabled for release builds to "
                             "reduce antivirus detections. Bundle sing-box.exe (+wintun.dll) into windows/core before "
                             "building."));
  }
  EXPECT_TRUE(QFileInfo(QDir(paths.appSupportDir).filePath(q("tamrik_core/bin"))).isDir());  // made anyway
  EXPECT_FALSE(QFileInfo::exists(bin("sing-box.exe")));
  EXPECT_FALSE(QFileInfo::exists(bin("wintun.dll")));
}

// A folder occupying the target path makes the install fail with an AppError naming the file, and
// no .part file is left behind.
TEST_F(CoreRuntimeFolderTest, AFailedCopyPropagates) {
  ship(q("core"), "sing-box.exe", "core v1");
  // A folder where the executable should go cannot be replaced by a file.
  QDir().mkpath(bin("sing-box.exe") + q("/blocker"));
  try {
    folder.ensureSingBoxBinary();
    ADD_FAILURE() << "expected a copy failure";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), q("Failed to install sing-box.exe into the core folder."));
  }
  EXPECT_FALSE(QFileInfo::exists(bin("sing-box.exe.part")));
}

namespace {

// The permission bits of a path as the host keeps them.
mode_t modeOf(const QString& path) {
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits. A failed stat returns
  // 07777, which never equals 0700, so a missing folder fails the check.
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

}  // namespace

// The folder holds the configuration with the server's credentials: only its
// owner may list or enter it, whether this run creates it or finds it wider.
TEST_F(CoreRuntimeFolderTest, TheRuntimeFolderIsOwnerOnly) {
  const QString runtime = QDir(paths.appSupportDir).filePath(q("tamrik_core"));
  struct Case {
    const char* name;
    std::optional<QFileDevice::Permissions> before;  // none: absent
  } cases[] = {
      {"created", std::nullopt},
      {"found world-readable", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                   QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                   QFileDevice::ExeOther},
  };
  // Each case starts from a removed folder; the second widens it to 0755 first. ensureRuntimeDir
  // must return the folder path and leave its mode at 0700 either way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(runtime).removeRecursively();
    if (c.before) {
      ASSERT_TRUE(QDir().mkpath(runtime));
      ASSERT_TRUE(QFile::setPermissions(runtime, *c.before));
    }
    EXPECT_EQ(folder.ensureRuntimeDir(), runtime);
    EXPECT_EQ(modeOf(runtime), mode_t(0700));
  }
}

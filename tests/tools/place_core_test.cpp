// The run command's placing of the core: where the app looks for sing-box and
// finds none, the stand-in goes there; a real core there (or one the app has
// already installed) is left as it is and never overwritten. The script runs as
// a real child process on real files in a temporary folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>

#include "support/temp_dir.h"

namespace {

const QByteArray kStandin = "#!/bin/sh\necho stand-in core\n";
const QByteArray kRebuiltStandin = "#!/bin/sh\necho stand-in core, rebuilt\n";
const QByteArray kRealCore = "real sing-box 1.13 executable";

struct Layout {
  tamrik::test::TempDir root;
  QString app() const { return root.file(QStringLiteral("app")); }
  QString data() const { return root.file(QStringLiteral("data")); }
  QString standin() const { return root.file(QStringLiteral("sing-box")); }
  QString shipped() const { return app() + QStringLiteral("/core/sing-box.exe"); }
  QString installed() const { return data() + QStringLiteral("/tamrik_core/bin/sing-box.exe"); }

  void put(const QString& path, const QByteArray& bytes) const {
    QDir().mkpath(QFileInfo(path).path());
    tamrik::test::writeAll(path, bytes);
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
  }
  // Runs the script; its exit code.
  int place() const {
    QProcess run;
    run.start(QStringLiteral("sh"), {QStringLiteral(TAMRIK_SOURCE_DIR_AT_BUILD "/scripts/place-core.sh"), app(),
                                     standin(), data()});
    if (!run.waitForFinished(30'000)) return -1;
    return run.exitCode();
  }
};

TEST(PlaceCore, TheStandInGoesOnlyWhereNoRealCoreIs) {
  struct Case {
    const char* name;
    std::function<void(const Layout&)> before;
    QByteArray shippedAfter;    // empty: no file there
    QByteArray installedAfter;  // empty: no file there
  };
  const Case cases[] = {
      {"nothing anywhere: the stand-in is placed", [](const Layout&) {}, kStandin, {}},
      {"a real core beside the app is used and kept",
       [](const Layout& l) { l.put(l.shipped(), kRealCore); }, kRealCore, {}},
      {"a real core the app installed is kept (and nothing is shipped over it)",
       [](const Layout& l) { l.put(l.installed(), kRealCore); }, {}, kRealCore},
      {"a real core in the app's data core folder is used",
       [](const Layout& l) { l.put(l.app() + "/data/core/sing-box.exe", kRealCore); }, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    l.put(l.standin(), kStandin);
    c.before(l);
    ASSERT_EQ(l.place(), 0);
    EXPECT_EQ(QFileInfo::exists(l.shipped()) ? tamrik::test::readAll(l.shipped()) : QByteArray(), c.shippedAfter);
    EXPECT_EQ(QFileInfo::exists(l.installed()) ? tamrik::test::readAll(l.installed()) : QByteArray(),
              c.installedAfter);
    if (!c.shippedAfter.isEmpty()) EXPECT_TRUE(QFileInfo(l.shipped()).isExecutable());
  }
}

TEST(PlaceCore, AStandInPlacedEarlierIsRefreshedButARealOneLaterIsKept) {
  Layout l;
  l.put(l.standin(), kStandin);
  ASSERT_EQ(l.place(), 0);
  ASSERT_EQ(tamrik::test::readAll(l.shipped()), kStandin);
  // The app copies it into its runtime folder; then the stand-in is rebuilt.
  l.put(l.installed(), kStandin);
  l.put(l.standin(), kRebuiltStandin);
  ASSERT_EQ(l.place(), 0);
  EXPECT_EQ(tamrik::test::readAll(l.shipped()), kRebuiltStandin);
  // The user puts a real core in its place: runs after that leave it.
  l.put(l.shipped(), kRealCore);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(l.place(), 0);
    EXPECT_EQ(tamrik::test::readAll(l.shipped()), kRealCore);
  }
  // A real core installed by hand into the runtime folder: the shipped stand-in
  // goes, so the app does not copy it over that core.
  Layout m;
  m.put(m.standin(), kStandin);
  ASSERT_EQ(m.place(), 0);
  m.put(m.installed(), kRealCore);
  ASSERT_EQ(m.place(), 0);
  EXPECT_FALSE(QFileInfo::exists(m.shipped()));
  EXPECT_EQ(tamrik::test::readAll(m.installed()), kRealCore);
}

}  // namespace

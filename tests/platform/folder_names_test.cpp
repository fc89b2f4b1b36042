/*
 * Checks that namesIn, given a prefix, a suffix and an optional exact middle length, lists what
 * QDir::entryList finds with the wildcard filter each case stands for, in the same order. The
 * folder holds near misses (upper-case variants, an empty or wrong-length middle, trailing text, a
 * dot-file, a folder named like an entry), so differences in case, hidden-file or Dirs handling
 * would show.
 */
#include "platform/folder_names.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/temp_dir.h"

namespace tamrik {
namespace {

// The listings that match names themselves find what the name filter they
// replace finds, in the same order: one folder of near misses, each pattern
// listed both ways.
TEST(FolderNames, FindWhatTheNameFilterTheyReplaceFinds) {
  test::TempDir dir;
  const QStringList names{
      "diagnostics-20260101-000000-ab.log.enc", "DIAGNOSTICS-20260101-000001-cd.LOG.ENC", "diagnostics-.log.enc",
      "diagnostics.log.enc", "diagnostics-x.log.enc.bad", "xdiagnostics-y.log.enc", "settings.json",
      "settings.json.tmp-a1B2c3", "settings.json.tmp-a1B2c", "settings.json.tmp-a1B2c3d", "SETTINGS.JSON.TMP-zzzzzz",
      ".settings.json.tmp-aaaaaa", "app.desktop", "App.DESKTOP", "app.desktop~", ".desktop", "desktop"};
  for (const QString& name : names) test::writeAll(dir.file(name), QByteArray("x"));
  // A folder whose name ends in .desktop is found only in the case whose filters include
  // QDir::Dirs.
  QDir().mkpath(dir.file("folder.desktop"));
  const QDir folder(dir.path());

  struct Case {
    QString prefix, suffix;
    std::optional<qsizetype> middle;
    QString filter;
    QDir::Filters filters;
  };
  const Case cases[] = {
      {"diagnostics-", ".log.enc", std::nullopt, "diagnostics-*.log.enc", QDir::Files},
      {"settings.json.tmp-", "", 6, "settings.json.tmp-??????", QDir::Files | QDir::Hidden},
      {"", ".desktop", std::nullopt, "*.desktop", QDir::Files},
      {"", ".desktop", std::nullopt, "*.desktop", QDir::Files | QDir::Dirs | QDir::Hidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.toStdString());
    const QStringList expected = folder.entryList({c.filter}, c.filters, QDir::Name);
    // Each case must find something, so two empty lists cannot pass as agreement.
    EXPECT_FALSE(expected.isEmpty());
    EXPECT_EQ(namesIn(folder, c.prefix, c.suffix, c.filters, QDir::Name, c.middle), expected);
  }
}

}  // namespace
}  // namespace tamrik

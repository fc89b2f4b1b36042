#include "platform/write_refusals.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/json_file_key_value_store.h"
#include "support/async_test.h"
#include "support/temp_dir.h"

using namespace tamrik;

// However many writes are refused, the run hears of it once, and one caller
// takes the one notice.
TEST(WriteRefusals, ManyRefusalsMakeOneWordAndOneNotice) {
  WriteRefusals refusals;
  int words = 0;
  QObject::connect(&refusals, &WriteRefusals::firstRefused, [&] { ++words; });
  EXPECT_FALSE(refusals.any());
  EXPECT_FALSE(refusals.takeNotice());  // nothing refused yet
  refusals.report(QStringLiteral("subscription_urls"));
  refusals.report(QStringLiteral("subscription_meta"));
  EXPECT_TRUE(refusals.any());
  EXPECT_TRUE(test::spinUntil([&] { return words == 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(words, 1);
  EXPECT_TRUE(refusals.takeNotice());
  EXPECT_FALSE(refusals.takeNotice());
}

// The settings file whose folder has become a plain file (no write can land,
// whoever runs the test): the write fails, the value in memory stays as it was,
// and the process hears of it.
TEST(WriteRefusals, TheSettingsFileReportsAWriteItCouldNotMake) {
  test::TempDir dir;
  const AppPaths paths = AppPaths::underRoot(dir.path());
  auto store = JsonFileKeyValueStore::open(paths);
  ASSERT_TRUE(store->setString(QStringLiteral("kept"), QStringLiteral("1")));
  ASSERT_TRUE(QDir(paths.appSupportDir).removeRecursively());
  QFile blocker(paths.appSupportDir);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_FALSE(store->setString(QStringLiteral("kept"), QStringLiteral("2")));
  EXPECT_EQ(store->getString(QStringLiteral("kept")), QStringLiteral("1"));
  EXPECT_TRUE(WriteRefusals::instance().any());
}

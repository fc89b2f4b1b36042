#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <memory>

#include "platform/app_paths.h"
#include "platform/json_file_key_value_store.h"
#include "support/temp_dir.h"

namespace tamrik {
namespace {

// The typed-value rules hold for both stores.
class KeyValueStoreKinds : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "file") {
      store = std::make_unique<JsonFileKeyValueStore>(dir.file(QStringLiteral("settings.json")));
    } else {
      store = std::make_unique<InMemoryKeyValueStore>();
    }
  }
  test::TempDir dir;
  std::unique_ptr<KeyValueStore> store;
};

TEST_P(KeyValueStoreKinds, AValueOfAnotherKindReadsAsAbsent) {
  ASSERT_TRUE(store->setString(QStringLiteral("text"), QStringLiteral("12")));
  ASSERT_TRUE(store->setInt(QStringLiteral("number"), 5'000'000'000LL));
  ASSERT_TRUE(store->setBool(QStringLiteral("flag"), false));

  EXPECT_EQ(store->getString(QStringLiteral("text")), QStringLiteral("12"));
  EXPECT_EQ(store->getInt(QStringLiteral("text")), std::nullopt);
  EXPECT_EQ(store->getBool(QStringLiteral("text")), std::nullopt);

  EXPECT_EQ(store->getInt(QStringLiteral("number")), 5'000'000'000LL);
  EXPECT_EQ(store->getString(QStringLiteral("number")), std::nullopt);
  EXPECT_EQ(store->getBool(QStringLiteral("number")), std::nullopt);

  EXPECT_EQ(store->getBool(QStringLiteral("flag")), false);
  EXPECT_EQ(store->getInt(QStringLiteral("flag")), std::nullopt);
  EXPECT_EQ(store->getString(QStringLiteral("flag")), std::nullopt);

  EXPECT_EQ(store->keys(), (QStringList{"text", "number", "flag"}));
  EXPECT_EQ(store->getString(QStringLiteral("missing")), std::nullopt);
}

TEST_P(KeyValueStoreKinds, KeysAreCaseSensitiveAndRemovable) {
  ASSERT_TRUE(store->setString(QStringLiteral("subscriptionUrls"), QStringLiteral("a")));
  ASSERT_TRUE(store->setString(QStringLiteral("subscription_urls"), QStringLiteral("b")));
  EXPECT_EQ(store->getString(QStringLiteral("subscriptionUrls")), QStringLiteral("a"));
  EXPECT_TRUE(store->remove(QStringLiteral("subscriptionUrls")));
  EXPECT_FALSE(store->contains(QStringLiteral("subscriptionUrls")));
  EXPECT_TRUE(store->contains(QStringLiteral("subscription_urls")));
  EXPECT_TRUE(store->remove(QStringLiteral("never-there")));
  // Writing another kind replaces the value.
  ASSERT_TRUE(store->setInt(QStringLiteral("subscription_urls"), 3));
  EXPECT_EQ(store->getString(QStringLiteral("subscription_urls")), std::nullopt);
  EXPECT_EQ(store->getInt(QStringLiteral("subscription_urls")), 3);
}

INSTANTIATE_TEST_SUITE_P(Stores, KeyValueStoreKinds, ::testing::Values("file", "memory"));

TEST(JsonFileKeyValueStore, LivesInTheApplicationFolderAndSurvivesReopening) {
  test::TempDir dir;
  const AppPaths paths = AppPaths::underRoot(dir.path());
  {
    auto store = JsonFileKeyValueStore::open(paths);
    EXPECT_EQ(store->filePath(), QDir(paths.appSupportDir).filePath(QStringLiteral("settings.json")));
    ASSERT_TRUE(store->setString(QStringLiteral("name"), QStringLiteral("ä b")));
    ASSERT_TRUE(store->setInt(QStringLiteral("count"), -7));
    ASSERT_TRUE(store->setBool(QStringLiteral("on"), true));
  }
  auto again = JsonFileKeyValueStore::open(paths);
  EXPECT_EQ(again->getString(QStringLiteral("name")), QStringLiteral("ä b"));
  EXPECT_EQ(again->getInt(QStringLiteral("count")), -7);
  EXPECT_EQ(again->getBool(QStringLiteral("on")), true);
}

TEST(JsonFileKeyValueStore, MalformedFilesAndValuesReadAsAbsent) {
  struct Case {
    const char* name;
    QByteArray file;
    std::function<void(const KeyValueStore&)> check;
  };
  const Case cases[] = {
      {"not JSON", "{\"a\": \"x\"", [](const KeyValueStore& s) { EXPECT_TRUE(s.keys().isEmpty()); }},
      {"not an object", "[1,2]", [](const KeyValueStore& s) { EXPECT_TRUE(s.keys().isEmpty()); }},
      {"empty file", "", [](const KeyValueStore& s) { EXPECT_TRUE(s.keys().isEmpty()); }},
      {"fraction as a whole number", "{\"n\": 1.5}",
       [](const KeyValueStore& s) { EXPECT_EQ(s.getInt(QStringLiteral("n")), std::nullopt); }},
      {"number beyond 64 bits", "{\"n\": 18446744073709551615}",
       [](const KeyValueStore& s) { EXPECT_EQ(s.getInt(QStringLiteral("n")), std::nullopt); }},
      {"text as a flag", "{\"b\": \"true\"}",
       [](const KeyValueStore& s) { EXPECT_EQ(s.getBool(QStringLiteral("b")), std::nullopt); }},
      {"null", "{\"s\": null}",
       [](const KeyValueStore& s) { EXPECT_EQ(s.getString(QStringLiteral("s")), std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral("settings.json"));
    test::writeAll(path, c.file);
    JsonFileKeyValueStore store(path);
    c.check(store);
    // The next write gives a good file again.
    ASSERT_TRUE(store.setInt(QStringLiteral("after"), 1));
    EXPECT_EQ(JsonFileKeyValueStore(path).getInt(QStringLiteral("after")), 1);
  }
}

TEST(JsonFileKeyValueStore, AWriteInterruptedBeforeTheRenameKeepsTheOldFile) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("settings.json"));
  JsonFileKeyValueStore store(path);
  ASSERT_TRUE(store.setString(QStringLiteral("k"), QStringLiteral("old")));
  store.setBeforeRenameHook([] { return false; });
  EXPECT_FALSE(store.setString(QStringLiteral("k"), QStringLiteral("new")));
  // Memory does not run ahead of the file.
  EXPECT_EQ(store.getString(QStringLiteral("k")), QStringLiteral("old"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // the file and the stray temporary

  JsonFileKeyValueStore reopened(path);
  EXPECT_EQ(reopened.getString(QStringLiteral("k")), QStringLiteral("old"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"settings.json"});
}

TEST(JsonFileKeyValueStore, AnUnwritableFolderMakesWritesFail) {
  test::TempDir dir;
  // A plain file where the folder should be: nothing can be created under it.
  test::writeAll(dir.file(QStringLiteral("blocked")), "x");
  JsonFileKeyValueStore store(dir.file(QStringLiteral("blocked/settings.json")));
  EXPECT_FALSE(store.setBool(QStringLiteral("on"), true));
  EXPECT_FALSE(store.contains(QStringLiteral("on")));
}

TEST(InMemoryKeyValueStore, WritesCanBeToldToFail) {
  InMemoryKeyValueStore store;
  ASSERT_TRUE(store.setInt(QStringLiteral("n"), 1));
  store.setFailWrites(true);
  EXPECT_FALSE(store.setInt(QStringLiteral("n"), 2));
  EXPECT_FALSE(store.remove(QStringLiteral("n")));
  EXPECT_EQ(store.getInt(QStringLiteral("n")), 1);
}

}  // namespace
}  // namespace tamrik

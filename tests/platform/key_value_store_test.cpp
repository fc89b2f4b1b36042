#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "common/json.h"
#include "platform/app_paths.h"
#include "platform/json_file_key_value_store.h"
#include "platform/write_refusals.h"
#include "support/async_test.h"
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

// Values set in the background, as the window thread sets them: each write is
// held at its last step until the test lets it go, so what is set meanwhile
// is known to wait for it.
class BackgroundWrites : public ::testing::Test {
 public:
  // The next `count` writes may end, each with the outcome `lands` says then.
  void letGo(int count) { proceed.release(count); }
  // A write has reached its last step (the event loop turns meanwhile: the
  // next write starts from there).
  bool writeEntered() {
    return test::spinUntil([this] { return entered.tryAcquire(); });
  }
  std::function<void(bool)> answer(const QString& name) {
    return [this, name](bool ok) { answered.push_back(name + (ok ? QStringLiteral("+") : QStringLiteral("-"))); };
  }
  bool answeredAll(std::size_t count) {
    return test::spinUntil([this, count] { return answered.size() == count; });
  }
  // The file as a later start reads it (read as bytes: a second store on the
  // file would clear the temporary file of a write on its way).
  std::optional<Json> onDisk(const QString& key) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const std::optional<Json> all = parseJson(file.readAll());
    if (!all || !all->contains(key.toStdString())) return std::nullopt;
    return all->at(key.toStdString());
  }

  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("settings.json"));
  QSemaphore entered;
  QSemaphore proceed;
  std::atomic<int> writes{0};
  std::atomic<bool> lands{true};
  std::vector<QString> answered;
  std::unique_ptr<JsonFileKeyValueStore> store = [this] {
    auto made = std::make_unique<JsonFileKeyValueStore>(path);
    made->setBeforeRenameHook([this] {
      ++writes;
      entered.release();
      proceed.acquire();
      return lands.load();
    });
    return made;
  }();

  void TearDown() override {
    // Whatever is still on its way may end.
    letGo(16);
    store.reset();
  }
};

TEST_F(BackgroundWrites, ThoseMadeWhileOneIsOnItsWayGoTogetherAndTheLatestLands) {
  store->setStringInBackground(QStringLiteral("k"), QStringLiteral("1"), answer(QStringLiteral("1")));
  ASSERT_TRUE(writeEntered());
  store->setStringInBackground(QStringLiteral("k"), QStringLiteral("2"), answer(QStringLiteral("2")));
  store->setStringInBackground(QStringLiteral("other"), QStringLiteral("x"), answer(QStringLiteral("x")));
  store->setStringInBackground(QStringLiteral("k"), QStringLiteral("3"), answer(QStringLiteral("3")));
  // Readers see the latest value at once; the file still has none.
  EXPECT_EQ(store->getString(QStringLiteral("k")), QStringLiteral("3"));
  EXPECT_EQ(onDisk(QStringLiteral("k")), std::nullopt);
  letGo(1);
  ASSERT_TRUE(writeEntered());
  letGo(1);
  ASSERT_TRUE(answeredAll(4));
  EXPECT_EQ(writes.load(), 2);
  EXPECT_EQ(answered, (std::vector<QString>{"1+", "2+", "x+", "3+"}));
  EXPECT_EQ(onDisk(QStringLiteral("k")), Json("3"));
  EXPECT_EQ(onDisk(QStringLiteral("other")), Json("x"));
  // The same value again writes nothing and is answered at once.
  store->setStringInBackground(QStringLiteral("k"), QStringLiteral("3"), answer(QStringLiteral("3 again")));
  EXPECT_EQ(answered.back(), QStringLiteral("3 again+"));
  EXPECT_EQ(writes.load(), 2);
}

// A plain write waits for the background one on its way: the file holds both,
// and the background write's late word changes nothing.
TEST_F(BackgroundWrites, APlainWriteNeverPutsTheFileBackToAnOlderContent) {
  store->setStringInBackground(QStringLiteral("k"), QStringLiteral("1"), answer(QStringLiteral("1")));
  ASSERT_TRUE(writeEntered());
  letGo(2);
  ASSERT_TRUE(store->setInt(QStringLiteral("n"), 7));
  EXPECT_EQ(answered, (std::vector<QString>{"1+"}));
  QCoreApplication::processEvents();
  EXPECT_EQ(store->getString(QStringLiteral("k")), QStringLiteral("1"));
  EXPECT_EQ(onDisk(QStringLiteral("k")), Json("1"));
  EXPECT_EQ(onDisk(QStringLiteral("n")), Json(7));
}

// A write the disk refuses, off the window thread: its callers hear no, what
// it carried reads as the file holds it, and the process is told (the notice).
// A value set again while it was on its way is not undone, and lands next.
TEST_F(BackgroundWrites, ARefusedWriteIsToldAndUndoesOnlyWhatNothingReplaced) {
  store->setStringInBackground(QStringLiteral("a"), QStringLiteral("1"), answer(QStringLiteral("a")));
  ASSERT_TRUE(writeEntered());
  store->setStringInBackground(QStringLiteral("c"), QStringLiteral("new"), answer(QStringLiteral("c")));
  store->setStringInBackground(QStringLiteral("d"), QStringLiteral("new"), answer(QStringLiteral("d")));
  letGo(1);
  ASSERT_TRUE(writeEntered());  // the write of c and d
  EXPECT_EQ(answered, (std::vector<QString>{"a+"}));
  store->setStringInBackground(QStringLiteral("d"), QStringLiteral("newer"), answer(QStringLiteral("d newer")));
  lands = false;
  letGo(1);
  ASSERT_TRUE(answeredAll(3));
  EXPECT_EQ(answered, (std::vector<QString>{"a+", "c-", "d-"}));
  EXPECT_TRUE(WriteRefusals::instance().any());
  EXPECT_EQ(store->getString(QStringLiteral("a")), QStringLiteral("1"));
  EXPECT_EQ(store->getString(QStringLiteral("c")), std::nullopt);
  EXPECT_EQ(store->getString(QStringLiteral("d")), QStringLiteral("newer"));
  ASSERT_TRUE(writeEntered());
  lands = true;
  letGo(1);
  ASSERT_TRUE(answeredAll(4));
  EXPECT_EQ(answered.back(), QStringLiteral("d newer+"));
  EXPECT_EQ(onDisk(QStringLiteral("a")), Json("1"));
  EXPECT_EQ(onDisk(QStringLiteral("c")), std::nullopt);
  EXPECT_EQ(onDisk(QStringLiteral("d")), Json("newer"));
}

// At quit: the end of the store, or a flush of every settings file, writes
// what is still on its way (one write running, a later value waiting) without
// the event loop turning again, and answers its callers.
TEST_F(BackgroundWrites, TheLastValueReachesTheDiskAtQuit) {
  const struct {
    const char* name;
    std::function<void(BackgroundWrites&)> quit;
  } cases[] = {
      {"the store ends", [](BackgroundWrites& t) { t.store.reset(); }},
      {"every settings file is flushed", [](BackgroundWrites&) { JsonFileKeyValueStore::flushAll(); }},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!store) store = std::make_unique<JsonFileKeyValueStore>(path);
    answered.clear();
    const QString first = QString::number(++round * 10);
    const QString last = QString::number(round * 10 + 1);
    store->setStringInBackground(QStringLiteral("k"), first, answer(first));
    store->setStringInBackground(QStringLiteral("k"), last, answer(last));
    letGo(16);
    c.quit(*this);
    EXPECT_EQ(onDisk(QStringLiteral("k")), Json(last.toStdString()));
    EXPECT_EQ(answered, (std::vector<QString>{first + "+", last + "+"}));
  }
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

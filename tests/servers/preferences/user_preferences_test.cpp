/*
 * Checks how UserPreferences splits values between a plain key-value store and a secure store.
 * Fakes in these checks can refuse, hang or corrupt reads and writes per key, so each case drives
 * a coroutine to its end with test::runTask and then inspects both stores directly. The fixture
 * shares one in-memory plain store, one fake secure store and one recording logger between the
 * preferences it builds; cases that need a fresh refusal state build their own UserPreferences
 * over the same stores. The disk and across-start cases use real files under temporary folders,
 * and StartSecureStore picks the keychain fake or the owner-only file at each start.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "platform/app_paths.h"
#include "support/fake_secure_store.h"
#include "platform/file_secure_store.h"
#include "platform/json_file_key_value_store.h"
#include "platform/start_secure_store.h"
#include "platform/write_refusals.h"
#include "servers/preferences/user_preferences.h"
#include "support/async_test.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace tamrik {
namespace {

// Keeps each log call as one line of level, source and message and drops the two optional
// arguments, so a check can search a line for a key name or a secret.
struct RecordingLogger final : Logger {
  QStringList lines;
  void log(DiagnosticsLogLevel level, const QString& message, const QString& source, const std::optional<QString>&,
           const std::optional<QString>&) override {
    lines << QStringLiteral("%1 %2 %3").arg(toString(level), source, message);
  }
};

class UserPreferencesTest : public ::testing::Test {
 protected:
  // Every fixture-built UserPreferences gets these options: the portal host is what the auth
  // refresh endpoint is built from, and the short secure limit bounds how long a hung secure call
  // is waited on, which the hang cases rely on to finish.
  PreferenceStores::Options options() {
    auto o = PreferenceStores::defaultOptions();
    o.portalHost = QStringLiteral("portal.example");
    o.secureLimit = 100ms;
    return o;
  }
  // These members are initialised in declaration order, so plain, secure and logger exist before
  // prefs is built from them below.
  std::shared_ptr<InMemoryKeyValueStore> plain = std::make_shared<InMemoryKeyValueStore>();
  std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
  RecordingLogger logger;
  UserPreferences prefs{plain, secure, &logger, options()};
};

// A value found only in the plain store is returned and, when the secure write succeeds, copied to
// the secure store and deleted from the plain one.
TEST_F(UserPreferencesTest, AValueOnlyInThePlainStoreMovesToTheSecureStoreWhenRead) {
  plain->setString(prefs_keys::vlessLastPayload, QStringLiteral("body"));
  EXPECT_EQ(test::runTask(prefs.getLastVlessPayload()), QStringLiteral("body"));
  EXPECT_EQ(secure->value(prefs_keys::vlessLastPayload), QStringLiteral("body"));
  EXPECT_FALSE(plain->contains(prefs_keys::vlessLastPayload));

  // When the secure store refuses the move, the value stays where it was.
  plain->setString(prefs_keys::crashUploadUrl, QStringLiteral("https://crash.example/u"));
  // From here every secure write fails; the read must still return the plain value and leave it in
  // place.
  secure->setWriteBehaviour(FakeSecureStore::Behaviour::fail);
  EXPECT_EQ(test::runTask(prefs.getCrashUploadUrl()), QStringLiteral("https://crash.example/u"));
  EXPECT_TRUE(plain->contains(prefs_keys::crashUploadUrl));
  EXPECT_FALSE(secure->has(prefs_keys::crashUploadUrl));
}

TEST_F(UserPreferencesTest, ARefusedSecureWriteNeverReachesThePlainStore) {
  // Both a failing and a hanging secure store must give the same outcome: a thrown
  // WriteRefusedError and nothing written to the plain store.
  for (auto behaviour : {FakeSecureStore::Behaviour::fail, FakeSecureStore::Behaviour::hang}) {
    SCOPED_TRACE(static_cast<int>(behaviour));
    // A new UserPreferences each round, so what one round keeps pending does not carry into the
    // next.
    UserPreferences p{plain, secure, &logger, options()};
    logger.lines.clear();
    secure->setWriteBehaviour(behaviour);
    // The save fails, so whoever made it tells the user.
    EXPECT_THROW(test::runTask(p.saveLastVlessUrl(QStringLiteral("https://sub.example/token-1"))), WriteRefusedError);
    // The second refused save replaces the pending value; the check below expects token-2, not
    // token-1.
    EXPECT_THROW(test::runTask(p.saveLastVlessUrl(QStringLiteral("https://sub.example/token-2"))), WriteRefusedError);
    EXPECT_FALSE(plain->contains(prefs_keys::vlessLastUrl));
    // No key at all, not only the refused one, may reach the plain store as a fallback.
    EXPECT_TRUE(plain->keys().isEmpty());
    // Still there for the rest of the run.
    EXPECT_EQ(test::runTask(p._getSecureString(prefs_keys::vlessLastUrl)), QStringLiteral("https://sub.example/token-2"));
    // One warning, naming the key and not the value.
    ASSERT_EQ(logger.lines.size(), 1);
    // The warning names the key but must not leak any part of the refused URL.
    EXPECT_TRUE(logger.lines[0].contains(prefs_keys::vlessLastUrl));
    EXPECT_FALSE(logger.lines[0].contains(QStringLiteral("token")));
    // Lets a hung write return so it does not outlive this round.
    secure->releaseHung();

    // The next write retries what was kept.
    secure->setWriteBehaviour(FakeSecureStore::Behaviour::answer);
    // Saving a different key is enough to flush the kept URL, after which it is dropped from
    // pending.
    test::runTask(p.saveLastVlessPayload(QStringLiteral("x")));
    EXPECT_EQ(secure->value(prefs_keys::vlessLastUrl), QStringLiteral("https://sub.example/token-2"));
    EXPECT_FALSE(p.stores()->pending.contains(prefs_keys::vlessLastUrl));
    // Empty saves clear both keys so the next round starts from an empty shared secure store.
    test::runTask(p.saveLastVlessUrl(QString()));
    test::runTask(p.saveLastVlessPayload(QString()));
  }
}

// The digest beside the stored body vouches only for the body the store holds:
// a body saved without one, a body refused while its digest was taken, and a
// refused body whose retry lands later each leave no digest stored.
TEST_F(UserPreferencesTest, TheBodysDigestIsStoredOnlyWithItsBody) {
  const QString& key = prefs_keys::vlessLastPayload;
  const QString& digestKey = prefs_keys::vlessLastPayloadDigest;
  const QString a = QStringLiteral("vless://a \U0001F1F3\U0001F1F1 Амстердам");
  const QString b = QStringLiteral("vless://b");
  // The digest is the body's length in UTF-16 units, a colon, then the hex SHA-256; a differs from
  // b in both parts.
  const QString digestA = UserPreferences::payloadDigest(a);
  EXPECT_NE(digestA, UserPreferences::payloadDigest(b));
  EXPECT_TRUE(digestA.startsWith(QString::number(a.size()) + u':'));
  // The digest a store of an earlier version holds is the one made now: the
  // length, then the SHA-256 of the text's UTF-16 bytes, long bodies as well.
  for (const QString& body : {a, QString(3'000'001, u'Q') + a, QString()}) {
    // Hashes the raw UTF-16 code units, two bytes each, in memory order, not a UTF-8 encoding.
    const QByteArray bytes(reinterpret_cast<const char*>(body.constData()), body.size() * qsizetype(sizeof(QChar)));
    EXPECT_EQ(UserPreferences::payloadDigest(body),
              QString::number(body.size()) + u':' +
                  QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
  }

  // An older version's store: a body and no digest.
  secure->values().insert(key, a);
  // With no digest stored, holds answers false even though the body is present.
  EXPECT_FALSE(test::runTask(prefs.holdsLastVlessPayload(digestA)));
  test::runTask(prefs.saveLastVlessPayload(a, digestA));
  EXPECT_EQ(secure->value(digestKey), digestA);
  EXPECT_TRUE(test::runTask(prefs.holdsLastVlessPayload(digestA)));
  EXPECT_FALSE(test::runTask(prefs.holdsLastVlessPayload(UserPreferences::payloadDigest(b))));
  // The holds checks above answered from the digest alone without reading the body key.
  EXPECT_FALSE(secure->readKeys().contains(key));

  // Saved without a digest.
  test::runTask(prefs.saveLastVlessPayload(b));
  EXPECT_EQ(secure->value(key), b);
  EXPECT_FALSE(secure->has(digestKey));

  // The body refused, its digest taken.
  test::runTask(prefs.saveLastVlessPayload(a, digestA));
  // Only the body key fails from here; its digest key still accepts writes and removals.
  secure->setWriteBehaviour(key, FakeSecureStore::Behaviour::fail);
  EXPECT_THROW(test::runTask(prefs.saveLastVlessPayload(b, UserPreferences::payloadDigest(b))), WriteRefusedError);
  EXPECT_EQ(secure->value(key), a);
  // The old digest is removed before the new body is written, so when the body write fails no
  // digest vouches for a body that might be b.
  EXPECT_FALSE(secure->has(digestKey));
  EXPECT_FALSE(test::runTask(prefs.holdsLastVlessPayload(digestA)));

  // Both refused: the old pair stays until the body's retry lands.
  secure->setWriteBehaviour(key, FakeSecureStore::Behaviour::answer);
  test::runTask(prefs.saveLastVlessPayload(a, digestA));
  secure->setWriteBehaviour(key, FakeSecureStore::Behaviour::fail);
  secure->setWriteBehaviour(digestKey, FakeSecureStore::Behaviour::fail);
  // Now the digest removal fails too, so digestA stays in the store beside body a.
  EXPECT_THROW(test::runTask(prefs.saveLastVlessPayload(b, UserPreferences::payloadDigest(b))), WriteRefusedError);
  EXPECT_EQ(secure->value(digestKey), digestA);
  // holds still answers false: the preferences know body b is pending, so the stored digest is not
  // trusted.
  EXPECT_FALSE(test::runTask(prefs.holdsLastVlessPayload(digestA)));
  secure->setWriteBehaviour(key, FakeSecureStore::Behaviour::answer);
  secure->setWriteBehaviour(digestKey, FakeSecureStore::Behaviour::answer);
  // An unrelated save retries the pending body b; it lands and the stale digest goes with it.
  test::runTask(prefs.saveLastVlessUrl(QStringLiteral("https://sub.example/t")));
  EXPECT_EQ(secure->value(key), b);
  EXPECT_FALSE(secure->has(digestKey));
  EXPECT_FALSE(test::runTask(prefs.holdsLastVlessPayload(digestA)));
}

TEST_F(UserPreferencesTest, SavingAnEmptyTextRemovesTheKeyFromBothStores) {
  // First makes a URL pending by refusing its write, then plants copies in both stores.
  secure->setWriteBehaviour(FakeSecureStore::Behaviour::fail);
  EXPECT_THROW(test::runTask(prefs.saveLastVlessUrl(QStringLiteral("https://sub.example/t"))), WriteRefusedError);
  plain->setString(prefs_keys::vlessLastUrl, QStringLiteral("legacy"));
  secure->values().insert(prefs_keys::vlessLastUrl, QStringLiteral("older"));
  // Secure writes still fail here, yet the empty save clears the plain copy, the secure copy and
  // the pending value alike.
  test::runTask(prefs.saveLastVlessUrl(QString()));
  EXPECT_FALSE(plain->contains(prefs_keys::vlessLastUrl));
  EXPECT_FALSE(secure->has(prefs_keys::vlessLastUrl));
  EXPECT_EQ(test::runTask(prefs._getSecureString(prefs_keys::vlessLastUrl)), std::nullopt);
}

TEST_F(UserPreferencesTest, AFailedSecureReadLeavesTheEntryAndOnlyCorruptOnesAreDeleted) {
  secure->values().insert(prefs_keys::subscriptionUrls, QStringLiteral("[\"https://a.example/x\"]"));
  // A failing or hanging read yields an empty list but must not delete the stored entry.
  for (auto behaviour : {FakeSecureStore::Behaviour::fail, FakeSecureStore::Behaviour::hang}) {
    secure->setReadBehaviour(behaviour);
    EXPECT_TRUE(test::runTask(prefs.getSubscriptionUrls()).isEmpty());
    EXPECT_TRUE(secure->has(prefs_keys::subscriptionUrls));
    secure->releaseHung();
  }
  // A failed read does not move an old plain copy over what may be newer.
  plain->setString(prefs_keys::subscriptionUrls, QStringLiteral("[\"https://old.example/x\"]"));
  secure->setReadBehaviour(FakeSecureStore::Behaviour::fail);
  // With the secure read failing, the old plain copy is returned but not migrated, since the
  // secure store may hold something newer.
  EXPECT_EQ(test::runTask(prefs.getSubscriptionUrls()), QStringList{"https://old.example/x"});
  EXPECT_EQ(secure->value(prefs_keys::subscriptionUrls), QStringLiteral("[\"https://a.example/x\"]"));
  plain->remove(prefs_keys::subscriptionUrls);

  secure->setReadBehaviour(FakeSecureStore::Behaviour::answer);
  EXPECT_EQ(test::runTask(prefs.getSubscriptionUrls()), QStringList{"https://a.example/x"});

  // Only a read that returns unreadable data causes the secure entry to be deleted.
  secure->setReadBehaviour(FakeSecureStore::Behaviour::corrupt);
  EXPECT_TRUE(test::runTask(prefs.getSubscriptionUrls()).isEmpty());
  EXPECT_FALSE(secure->has(prefs_keys::subscriptionUrls));
}

TEST_F(UserPreferencesTest, SubscriptionListIsCleanedAndReadByTextForm) {
  // Entries are trimmed, empty ones dropped and duplicates removed keeping the first: " a ", "",
  // "a", "b" becomes ["a","b"].
  test::runTask(prefs.saveSubscriptionUrls({" a ", "", "a", "b"}));
  EXPECT_EQ(secure->value(prefs_keys::subscriptionUrls), QStringLiteral("[\"a\",\"b\"]"));
  test::runTask(prefs.saveSubscriptionUrls({}));
  EXPECT_EQ(secure->value(prefs_keys::subscriptionUrls), QStringLiteral("[]"));

  struct Case {
    const char* stored;
    QStringList expected;
  };
  // A non-array or unparseable text gives an empty list; non-string elements keep their JSON text,
  // so 5 gives "5" and null gives "null"; " x " trims to "x" and the later "x" is a duplicate.
  const Case cases[] = {
      {"{}", {}}, {"[5,\" x \",\"x\",\"\"]", {"5", "x"}}, {"not json", {}}, {"   ", {}}, {"[null]", {"null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    secure->values().insert(prefs_keys::subscriptionUrls, QString::fromUtf8(c.stored));
    EXPECT_EQ(test::runTask(prefs.getSubscriptionUrls()), c.expected);
  }
}

TEST_F(UserPreferencesTest, OneUnreadableMetaEntryIsSkippedAndTheNextSaveKeepsTheOthers) {
  // Four entries: b is valid, bad is not an object, empty has a blank title and an ftp avatar, and
  // a has a non-string title.
  secure->values().insert(prefs_keys::subscriptionMeta,
                          QStringLiteral("{\"https://b.example\":{\"title\":\" B \"},"
                                         "\"https://bad.example\":5,"
                                         "\"https://empty.example\":{\"title\":\"  \",\"avatarUrl\":\"ftp://x\"},"
                                         "\"https://a.example\":{\"title\":7,\"totalBytes\":100}}"));
  const auto meta = test::runTask(prefs.getSubscriptionMeta());
  // Entries keep their stored order, b before a, and the bad and empty ones are not listed.
  EXPECT_EQ(meta.keys(), (QStringList{"https://b.example", "https://a.example"}));
  EXPECT_EQ(meta.value(QStringLiteral("https://b.example"))->title, QStringLiteral("B"));
  // A title of the wrong type becomes absent while the other fields of that entry are kept.
  EXPECT_EQ(meta.value(QStringLiteral("https://a.example"))->title, std::nullopt);
  EXPECT_EQ(meta.value(QStringLiteral("https://a.example"))->totalBytes, 100);

  // The update sees the readable entries and appends c after them.
  test::runTask(prefs.updateSubscriptionMeta([](SubscriptionMetaMap& m) {
    SubscriptionMeta c;
    c.title = QStringLiteral("C");
    m.insert(QStringLiteral("https://c.example"), c);
  }));
  EXPECT_EQ(test::runTask(prefs.getSubscriptionMeta()).keys(),
            (QStringList{"https://b.example", "https://a.example", "https://c.example"}));
}

TEST_F(UserPreferencesTest, ServerIdsKeepEveryKeyAndTakeArraysOnly) {
  // A key whose value is not an array is kept with an empty list; array elements that are numbers
  // keep their JSON text.
  secure->values().insert(prefs_keys::subscriptionServerIds, QStringLiteral("{\"s1\":5,\"s2\":[\"a\",3]}"));
  const auto ids = test::runTask(prefs.getSubscriptionServerIds());
  EXPECT_EQ(ids.keys(), (QStringList{"s1", "s2"}));
  EXPECT_EQ(ids.value(QStringLiteral("s1")), QStringList{});
  EXPECT_EQ(ids.value(QStringLiteral("s2")), (QStringList{"a", "3"}));
}

// The stored ids are read in one pass when they have the form this facade
// writes; any other form is read by the JSON library, with the same result as
// it would give.
TEST_F(UserPreferencesTest, ServerIdsInEveryFormReadAsTheJsonLibraryReadsThem) {
  const struct {
    const char* name;
    const char* stored;
    std::vector<std::pair<QString, QStringList>> expected;
  } cases[] = {
      {"as written", R"({"https://a.example/s":["vless_1","vless_2"],"https://b.example":[]})",
       {{"https://a.example/s", {"vless_1", "vless_2"}}, {"https://b.example", {}}}},
      {"with white space", " {\n \"s\" : [ \"a\" ,\t\"b\" ] \r\n} ", {{"s", {"a", "b"}}}},
      {"an empty object", "{}", {}},
      {"escapes", R"({"s":["a\"b","\u00e4"]})", {{"s", {"a\"b", "\u00e4"}}}},
      {"a key twice: the last value in the first place", R"({"s":["a"],"t":[],"s":["b"]})",
       {{"s", {"b"}}, {"t", {}}}},
      {"values of other kinds", R"({"s":5,"t":["a",3,null]})", {{"s", {}}, {"t", {"a", "3", "null"}}}},
      {"beyond ASCII", "{\"s\":[\"\u00e4\u2713\"]}", {{"s", {"\u00e4\u2713"}}}},
      {"cut short", R"({"s":["a","b")", {}},
      {"something after the object", R"({"s":["a"]} x)", {}},
      {"not an object", R"(["a"])", {}},
      {"blank", "  ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    secure->values().insert(prefs_keys::subscriptionServerIds, QString::fromUtf8(c.stored));
    SubscriptionServerIdsMap expected;
    for (const auto& [key, list] : c.expected) expected.insert(key, list);
    EXPECT_EQ(test::runTask(prefs.getSubscriptionServerIds()), expected);
  }
}

TEST_F(UserPreferencesTest, ServerIdsAreStoredAsTheirJsonDocument) {
  SubscriptionServerIdsMap ids;
  ids.insert(QStringLiteral("https://a.example/s?t=1"), {});
  ids.insert(QStringLiteral("https://b.example"), {QStringLiteral("vless-\"quoted\"\\"), QStringLiteral("trojan-\u00e4\n")});
  test::runTask(prefs.saveSubscriptionServerIds(ids));
  const Json expected = {{"https://a.example/s?t=1", Json::array()},
                         {"https://b.example", {"vless-\"quoted\"\\", "trojan-\u00e4\n"}}};
  // The stored text must equal dumpJson of the same map, so quotes, backslashes, newlines and
  // non-ASCII text are escaped as that library does.
  EXPECT_EQ(secure->values().value(prefs_keys::subscriptionServerIds), dumpJson(expected));
  EXPECT_EQ(test::runTask(prefs.getSubscriptionServerIds()), ids);
}

TEST_F(UserPreferencesTest, UpdatesInFlightNeverDropEachOthersEntries) {
  // A slow store makes the two updates overlap; the second must wait for the first.
  secure->setDelay(20ms);
  auto add = [this](QString url, QString id) -> QCoro::Task<> {
    // The lambda captures url and id by reference; both live in the coroutine frame of add until
    // its co_await finishes.
    std::function<void(SubscriptionServerIdsMap&)> change = [&](SubscriptionServerIdsMap& m) { m.insert(url, {id}); };
    co_await prefs.updateSubscriptionServerIds(std::move(change));
  };
  auto both = [&]() -> QCoro::Task<> {
    // Both updates are started before either is awaited, so without serialisation the second would
    // read the map before the first wrote and drop one.
    auto first = add(QStringLiteral("https://one.example"), QStringLiteral("1"));
    auto second = add(QStringLiteral("https://two.example"), QStringLiteral("2"));
    co_await std::move(first);
    co_await std::move(second);
  };
  test::runTask(both());
  const auto ids = test::runTask(prefs.getSubscriptionServerIds());
  EXPECT_EQ(ids.keys(), (QStringList{"https://one.example", "https://two.example"}));
}

// Setting one address's ids leaves the stores as the general update with an
// insert would (replacing: on an emptied map), writes or not alike, whatever
// form the stored ids have and wherever they sit.
TEST_F(UserPreferencesTest, SettingOneAddresssIdsDoesWhatTheUpdateWithAnInsertDoes) {
  // nullptr means nothing is stored; the other forms cover the written form, white space, a key
  // twice, escapes, a non-string id, truncated and trailing text, an empty object and blank text.
  const char* storedForms[] = {
      nullptr,
      R"({"s":["a","b"],"t":[]})",
      R"({"s":["a","b"]})",
      " {\n \"s\" : [ \"a\" ,\t\"b\" ] \r\n} ",
      R"({"t":["x"],"s":["a","b"]})",
      R"({"s":["a"],"t":[],"s":["a","b"]})",
      R"({"s":["a\"b","b"]})",
      R"({"s":["a","b",3]})",
      R"({"s":["a","b"])",
      R"({"s":["a","b"]} x)",
      "{}",
      "  ",
  };
  const struct {
    QString address;
    QStringList ids;
    bool alone;
  } changes[] = {
      {"s", {"a", "b"}, false}, {"s", {"a", "b"}, true}, {"s", {"a"}, false},   {"s", {"a", "b", "c"}, false},
      {"s", {"b", "a"}, false}, {"s", {}, false},         {"t", {}, false},      {"t", {}, true},
      {"u", {"x"}, false},      {"u", {"x"}, true},       {"s", {"a\"b", "b"}, false},
  };
  // 12 stored forms times 2 stores times 11 changes gives 264 pairs, each built on its own fresh
  // stores.
  for (const char* stored : storedForms) {
    for (const bool inPlainStore : {false, true}) {
      for (const auto& c : changes) {
        SCOPED_TRACE(QStringLiteral("%1 in the %2 store: %3 [%4]%5")
                         .arg(stored ? QString::fromUtf8(stored) : QStringLiteral("(none)"),
                              inPlainStore ? QStringLiteral("plain") : QStringLiteral("secure"), c.address,
                              c.ids.join(u','), c.alone ? QStringLiteral(" alone") : QString())
                         .toStdString());
        struct Stores {
          std::shared_ptr<InMemoryKeyValueStore> plain = std::make_shared<InMemoryKeyValueStore>();
          std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
        } general, one;
        // Both pairs of stores are seeded with the same text in the same store.
        for (Stores* s : {&general, &one}) {
          if (!stored) continue;
          if (inPlainStore) {
            s->plain->setString(prefs_keys::subscriptionServerIds, QString::fromUtf8(stored));
          } else {
            s->secure->values().insert(prefs_keys::subscriptionServerIds, QString::fromUtf8(stored));
          }
        }
        UserPreferences byUpdate{general.plain, general.secure, &logger, options()};
        UserPreferences byAddress{one.plain, one.secure, &logger, options()};
        std::function<void(SubscriptionServerIdsMap&)> insert = [&c](SubscriptionServerIdsMap& map) {
          if (c.alone) map = SubscriptionServerIdsMap();
          map.insert(c.address, c.ids);
        };
        test::runTask(byUpdate.updateSubscriptionServerIds(insert));
        test::runTask(byAddress.setSubscriptionServerIdsOf(c.address, c.ids, c.alone));
        // Equal write counts show both paths skip the write in the same cases where the ids are
        // unchanged.
        EXPECT_EQ(one.secure->writeCount(), general.secure->writeCount());
        EXPECT_EQ(one.secure->values().value(prefs_keys::subscriptionServerIds),
                  general.secure->values().value(prefs_keys::subscriptionServerIds));
        // The plain copy must be moved out, or left, the same way by both paths.
        EXPECT_EQ(one.plain->contains(prefs_keys::subscriptionServerIds),
                  general.plain->contains(prefs_keys::subscriptionServerIds));
      }
    }
  }
}

// Setting the ids the store holds already (as a start's refresh does) writes
// nothing; a change, or a value the secure store does not hold yet, is written.
TEST_F(UserPreferencesTest, AnUpdateThatChangesNoIdWritesNothing) {
  const QString url = QStringLiteral("https://one.example");
  std::function<void(SubscriptionServerIdsMap&)> setAB = [&](SubscriptionServerIdsMap& m) { m.insert(url, {"a", "b"}); };
  test::runTask(prefs.updateSubscriptionServerIds(setAB));
  const int writes = secure->writeCount();
  // Same ids for the same address: no secure write happens.
  test::runTask(prefs.updateSubscriptionServerIds(setAB));
  EXPECT_EQ(secure->writeCount(), writes);
  std::function<void(SubscriptionServerIdsMap&)> setBA = [&](SubscriptionServerIdsMap& m) { m.insert(url, {"b", "a"}); };
  // Order counts: a,b to b,a is a change and costs one write.
  test::runTask(prefs.updateSubscriptionServerIds(setBA));
  EXPECT_EQ(secure->writeCount(), writes + 1);
  EXPECT_EQ(test::runTask(prefs.getSubscriptionServerIds()).value(url), (QStringList{"b", "a"}));
  // Only in the plain store (an older version's), the ids move to the secure store.
  secure->values().remove(prefs_keys::subscriptionServerIds);
  secure->setWriteBehaviour(FakeSecureStore::Behaviour::fail);
  plain->setString(prefs_keys::subscriptionServerIds, QStringLiteral("{\"https://one.example\":[\"b\",\"a\"]}"));
  // The plain text matches what the update would produce, yet a write is still attempted because
  // the secure store holds nothing; the refusal is thrown.
  EXPECT_THROW(test::runTask(prefs.updateSubscriptionServerIds(setBA)), WriteRefusedError);
  secure->setWriteBehaviour(FakeSecureStore::Behaviour::answer);
  test::runTask(prefs.updateSubscriptionServerIds(setBA));
  EXPECT_EQ(secure->values().value(prefs_keys::subscriptionServerIds), QStringLiteral("{\"https://one.example\":[\"b\",\"a\"]}"));
}

TEST_F(UserPreferencesTest, CredentialsHaveTheirFormatAndAreReplacedTogether) {
  // Usernames are core_tamrik_ followed by a number from 100 to 998.
  const QRegularExpression user(QStringLiteral("^core_tamrik_([1-8][0-9]{2}|9[0-8][0-9]|99[0-8])$"));
  // The alphabet drops I, L, O, i, l, o, 0 and 1: 23 upper-case letters, 23 lower-case and 8
  // digits make the 54 checked below.
  const QRegularExpression password(QStringLiteral("^[A-HJKMNP-Za-hjkmnp-z2-9]{12}$"));
  EXPECT_EQ(UserPreferences::credentialAlphabet().size(), 54);
  // 200 draws keep a format slip in the generator from passing by chance.
  for (int i = 0; i < 200; ++i) {
    const auto c = UserPreferences::_generateCredentials();
    ASSERT_TRUE(user.match(c.username).hasMatch()) << c.username.toStdString();
    ASSERT_TRUE(password.match(c.password).hasMatch()) << c.password.toStdString();
  }
  // A stored user with no password is not enough; the call stores a complete pair, and the secure
  // store holds exactly the pair returned.
  secure->values().insert(prefs_keys::coreProxyUser, QStringLiteral("core_tamrik_500"));
  const auto first = test::runTask(prefs.getCoreProxyCredentials());
  EXPECT_EQ(secure->value(prefs_keys::coreProxyUser), first.username);
  EXPECT_EQ(secure->value(prefs_keys::coreProxyPassword), first.password);
  // A second call returns the stored pair instead of generating another.
  EXPECT_EQ(test::runTask(prefs.getCoreProxyCredentials()), first);
}

TEST(UserPreferencesOnDisk, CredentialsSurviveARestartAndNeverReachTheSettingsFile) {
  test::TempDir root;
  const AppPaths paths = AppPaths::underRoot(root.path());
  // Builds preferences over the JSON settings file and the file secure store under the given
  // paths, using the two-argument constructor.
  auto open = [](const AppPaths& p) {
    return UserPreferences(JsonFileKeyValueStore::open(p),
                           std::make_shared<FileSecureStore>(p.supportFile(FileSecureStore::defaultFileName())));
  };
  ProxyCredentials first;
  {
    auto prefs = open(paths);
    first = test::runTask(prefs.getCoreProxyCredentials());
    // Writes one plain value so the settings file exists and can be searched below.
    test::runTask(prefs.saveAppForegroundMarker(true));
  }
  auto restarted = open(paths);
  EXPECT_EQ(test::runTask(restarted.getCoreProxyCredentials()), first);

  test::TempDir otherRoot;
  auto fresh = open(AppPaths::underRoot(otherRoot.path()));
  // A different root has no stored pair, so a new pair is generated and differs.
  EXPECT_NE(test::runTask(fresh.getCoreProxyCredentials()), first);

  const QByteArray settings = test::readAll(paths.supportFile(JsonFileKeyValueStore::defaultFileName()));
  EXPECT_TRUE(settings.contains("app_foreground_marker"));
  // Neither the password nor any core_proxy key may appear in the plain settings file.
  EXPECT_FALSE(settings.contains(first.password.toUtf8()));
  EXPECT_FALSE(settings.contains("core_proxy"));
}

TEST_F(UserPreferencesTest, TokensAreTrimmedAndTheRefreshEndpointIsFixed) {
  // The access token is trimmed; no refresh token removes that key; the endpoint is built from the
  // options' portal host.
  test::runTask(prefs.saveAuthTokens(QStringLiteral(" acc "), std::nullopt));
  EXPECT_EQ(secure->value(prefs_keys::authAccessToken), QStringLiteral("acc"));
  EXPECT_FALSE(secure->has(prefs_keys::authRefreshToken));
  EXPECT_EQ(secure->value(prefs_keys::authRefreshEndpoint), QStringLiteral("https://portal.example/api/auth/refresh"));
  // A blank access token removes it, while the refresh token is trimmed and stored.
  test::runTask(prefs.saveAuthTokens(QStringLiteral("  "), QStringLiteral(" r ")));
  EXPECT_FALSE(secure->has(prefs_keys::authAccessToken));
  EXPECT_EQ(secure->value(prefs_keys::authRefreshToken), QStringLiteral("r"));
}

TEST_F(UserPreferencesTest, PingMapReadsNumbersAndNullsOrNothing) {
  struct Case {
    const char* stored;
    QMap<QString, qint64> expected;
  };
  const Case cases[] = {
      {"{\"a\":12.9,\"b\":null,\"c\":-1}", {{"a", 12}, {"b", 0}, {"c", -1}}},
      {"{\"a\":\"12\",\"b\":3}", {}},
      {"{\"a\":true}", {}},
      {"[1]", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    plain->setString(prefs_keys::backgroundPingMap, QString::fromUtf8(c.stored));
    EXPECT_EQ(test::runTask(prefs.getBackgroundPingMap()), c.expected);
  }
  test::runTask(prefs.saveBackgroundPingMap({{"x", 15}, {"y", -1}}));
  // The ping map is written to the plain store as compact JSON.
  EXPECT_EQ(plain->getString(prefs_keys::backgroundPingMap), QStringLiteral("{\"x\":15,\"y\":-1}"));
}

TEST_F(UserPreferencesTest, PlainServiceValues) {
  // Zero, negative, infinite and NaN intervals remove the key instead of storing it.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    test::runTask(prefs.saveGoogleDriveRemoteConfigIntervalHours(bad));
    EXPECT_FALSE(plain->contains(prefs_keys::gdriveRemoteConfigIntervalHours)) << bad;
  }
  test::runTask(prefs.saveGoogleDriveRemoteConfigIntervalHours(6));
  // Whole numbers are stored with one decimal, so 6 is written as "6.0".
  EXPECT_EQ(plain->getString(prefs_keys::gdriveRemoteConfigIntervalHours), QStringLiteral("6.0"));
  test::runTask(prefs.saveGoogleDriveRemoteConfigIntervalHours(0.5));
  EXPECT_EQ(plain->getString(prefs_keys::gdriveRemoteConfigIntervalHours), QStringLiteral("0.5"));

  // A blank minimum version reads as absent, and the manifest URL is trimmed on save.
  plain->setString(prefs_keys::forcedUpdateMinVersion, QStringLiteral("   "));
  EXPECT_EQ(test::runTask(prefs.getForcedUpdateMinVersion()), std::nullopt);
  test::runTask(prefs.saveForcedUpdateManifestUrl(QStringLiteral(" https://u.example/m.json ")));
  EXPECT_EQ(test::runTask(prefs.getForcedUpdateManifestUrl()), QStringLiteral("https://u.example/m.json"));
  // With nothing stored, the other getters return empty text or false.
  EXPECT_EQ(test::runTask(prefs.getGoogleDriveLastForcedRefreshEvent()), QString());
  EXPECT_FALSE(test::runTask(prefs.getGoogleDriveLastForceRefreshNow()));
  EXPECT_FALSE(test::runTask(prefs.isCrashUploadEnabled()));
  EXPECT_EQ(test::runTask(prefs.getCrashUploadUrl()), QString());

  // A failing plain write surfaces as AppError from the caller.
  plain->setFailWrites(true);
  EXPECT_THROW(test::runTask(prefs.markGoogleDrivePendingConfigApply()), AppError);
}

TEST_F(UserPreferencesTest, ClearSensitiveSessionDataLeavesNoneOfItsKeys) {
  // Each key is planted in both stores; the last two are only required to be gone from the plain
  // store.
  const QStringList keys = {"subscription_urls", "subscription_server_ids", "subscription_meta",
                            "subscription_hidden", "vless_last_payload", "vless_last_payload_digest", "vless_last_url",
                            "last_connected_server", "auth_access_token", "auth_refresh_token",
                            "auth_refresh_endpoint", "subscriptionUrls", "server_repository_cache_v1"};
  for (const auto& k : keys) {
    plain->setString(k, QStringLiteral("v"));
    secure->values().insert(k, QStringLiteral("v"));
  }
  // The proxy password is not session data and must survive the clearing.
  secure->values().insert(prefs_keys::coreProxyPassword, QStringLiteral("keep"));
  test::runTask(prefs.clearSensitiveSessionData());
  for (const auto& k : keys) {
    EXPECT_FALSE(plain->contains(k)) << k.toStdString();
    if (k != QStringLiteral("subscriptionUrls") && k != QStringLiteral("server_repository_cache_v1")) {
      EXPECT_FALSE(secure->has(k)) << k.toStdString();
    }
  }
  EXPECT_TRUE(secure->has(prefs_keys::coreProxyPassword));
}


// Starts over one folder: the keychain (a fake) answers at a start or not, the
// owner-only file and the plain store stay.
struct Starts {
  // One temporary folder per Starts, so the secure file persists across every start built from it.
  test::TempDir dir;
  std::shared_ptr<FakeSecureStore> keychain = std::make_shared<FakeSecureStore>();
  std::shared_ptr<FileSecureStore> file =
      std::make_shared<FileSecureStore>(dir.file(FileSecureStore::defaultFileName()));
  std::shared_ptr<InMemoryKeyValueStore> plain = std::make_shared<InMemoryKeyValueStore>();

  // The probe key's read behaviour decides the start: answer keeps the keychain, otherwise
  // probeWithout sets how the keychain fails, and the open falls back to the file.
  UserPreferences start(bool onKeychain, FakeSecureStore::Behaviour probeWithout) {
    keychain->setReadBehaviour(StartSecureStore::probeKey(),
                               onKeychain ? FakeSecureStore::Behaviour::answer : probeWithout);
    // 50 ms and 1 s are handed to StartSecureStore::open; fellBackToFile must match the start
    // requested.
    std::shared_ptr<SecureStore> secure = test::runTask(StartSecureStore::open(keychain, file, 50ms, 1s));
    EXPECT_EQ(secure->fellBackToFile(), !onKeychain);
    // Each start shares the same plain store, keychain fake and file as the previous one.
    return UserPreferences(plain, secure);
  }
};

// A subscription saved at one start is listed at the next, whichever of the two
// secure stores each start used.
TEST(UserPreferencesAcrossStarts, AStoredSubscriptionInTheOtherStoreIsNotReportedMissing) {
  struct Case {
    const char* name;
    bool savedOnKeychain;
    bool readOnKeychain;
  };
  const Case cases[] = {
      {"saved on the keychain, read from the file", true, false},
      {"saved in the file, read on the keychain", false, true},
      {"saved and read in the file", false, false},
  };
  const QString url = QStringLiteral("https://sub.example/token");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Starts s;
    // A keychain that refuses the start's probe may still answer later reads.
    test::runTask(s.start(c.savedOnKeychain, FakeSecureStore::Behaviour::fail).saveSubscriptionUrls({url}));
    EXPECT_EQ(test::runTask(s.start(c.readOnKeychain, FakeSecureStore::Behaviour::fail).getSubscriptionUrls()),
              QStringList{url});
    // Nothing may be parked in the plain store by either start.
    EXPECT_TRUE(s.plain->keys().isEmpty());
  }
}

// The keychain comes and goes: a subscription saved while it answered, another
// imported at a start without it (the first one invisible then), and the next
// start with it lists both, each address with its token, its meta and its ids.
TEST(UserPreferencesAcrossStarts, NoSubscriptionIsLostWhenTheKeychainComesAndGoes) {
  Starts s;
  auto& keychain = s.keychain;
  auto& file = s.file;
  auto& plain = s.plain;
  // Without the keychain: one that does not answer at all.
  auto startWith = [&](bool onKeychain) { return s.start(onKeychain, FakeSecureStore::Behaviour::hang); };
  const QString a = QStringLiteral("https://a.example/sub/tokenA");
  const QString b = QStringLiteral("https://b.example/sub/tokenB");
  auto metaTitled = [](const char* title) {
    SubscriptionMeta m;
    m.title = QString::fromLatin1(title);
    return m;
  };
  // Importing adds to whatever the start can see.
  auto import = [&](UserPreferences prefs, const QString& url, const char* title, const char* id) {
    QStringList urls = test::runTask(prefs.getSubscriptionUrls());
    urls.append(url);
    test::runTask(prefs.saveSubscriptionUrls(urls));
    test::runTask(prefs.updateSubscriptionMeta([&](SubscriptionMetaMap& m) { m.insert(url, metaTitled(title)); }));
    test::runTask(prefs.updateSubscriptionServerIds(
        [&](SubscriptionServerIdsMap& m) { m.insert(url, {QString::fromLatin1(id)}); }));
  };

  import(startWith(true), a, "A", "a1");
  {
    UserPreferences without = startWith(false);
    // The list saved on the keychain is not visible from the file.
    EXPECT_EQ(test::runTask(without.getSubscriptionUrls()), QStringList());
    import(without, b, "B", "b1");
    EXPECT_EQ(test::runTask(without.getSubscriptionUrls()), QStringList{b});
  }
  UserPreferences back = startWith(true);
  // Back on the keychain, a and b are merged in that order, with meta and ids for each.
  EXPECT_EQ(test::runTask(back.getSubscriptionUrls()), (QStringList{a, b}));
  const SubscriptionMetaMap meta = test::runTask(back.getSubscriptionMeta());
  EXPECT_EQ(meta.value(a), metaTitled("A"));
  EXPECT_EQ(meta.value(b), metaTitled("B"));
  const SubscriptionServerIdsMap ids = test::runTask(back.getSubscriptionServerIds());
  EXPECT_EQ(ids.value(a), QStringList{QStringLiteral("a1")});
  EXPECT_EQ(ids.value(b), QStringList{QStringLiteral("b1")});
  // All of it in the keychain now, none of it in the file or the plain store.
  EXPECT_TRUE(keychain->value(prefs_keys::subscriptionUrls).contains(QStringLiteral("tokenA")));
  EXPECT_TRUE(keychain->value(prefs_keys::subscriptionUrls).contains(QStringLiteral("tokenB")));
  // Once merged into the keychain, nothing is left in the file.
  EXPECT_TRUE(file->keys().isEmpty());
  EXPECT_TRUE(plain->keys().isEmpty());
}

// A run without the keychain that removes a subscription, or empties the list,
// leaves it so at the next start with the keychain, under the preferences' own
// merge rule; what the keychain gained meanwhile stays.
TEST(UserPreferencesAcrossStarts, RemovalsAndEmptyingWithoutTheKeychainSurviveItsReturn) {
  // The merge for this key is a text-list merge; the expected lists below follow from it.
  ASSERT_EQ(StartSecureStore::mergeRule(prefs_keys::subscriptionUrls), SecureMerge::textList);
  const QString a = QStringLiteral("https://a.example/sub/tokenA");
  const QString b = QStringLiteral("https://b.example/sub/tokenB");
  const QString c = QStringLiteral("https://c.example/sub/tokenC");
  const QString k = QStringLiteral("https://k.example/sub/tokenK");
  struct Case {
    const char* name;
    // How the run goes without the keychain: it stops answering during the run
    // (after the list was read), or it refuses the start but answers reads.
    bool stopsDuringTheRun;
    QStringList saved;
    bool keychainGainsMeanwhile;
    QStringList expected;
  };
  const Case cases[] = {
      {"stops during the run, one removed", true, {a}, false, {a}},
      {"stops during the run, emptied", true, {}, false, {}},
      {"refused at start, one removed, one added", false, {b, c}, false, {b, c}},
      {"refused at start, emptied", false, {}, false, {}},
      {"refused at start, one removed, the keychain gained one", false, {b}, true, {b, k}},
  };
  for (const Case& c0 : cases) {
    SCOPED_TRACE(c0.name);
    Starts s;
    // Seeds the keychain with a and b.
    test::runTask(s.start(true, FakeSecureStore::Behaviour::fail).saveSubscriptionUrls({a, b}));

    // Either the run starts on the keychain and loses it after the first read, or it starts on the
    // file while the keychain still answers reads.
    UserPreferences away = c0.stopsDuringTheRun ? s.start(true, FakeSecureStore::Behaviour::fail)
                                                : s.start(false, FakeSecureStore::Behaviour::fail);
    ASSERT_EQ(test::runTask(away.getSubscriptionUrls()), (QStringList{a, b}));
    if (c0.stopsDuringTheRun) {
      // From here every keychain call hangs, so the save below goes elsewhere.
      s.keychain->setReadBehaviour(FakeSecureStore::Behaviour::hang);
      s.keychain->setWriteBehaviour(FakeSecureStore::Behaviour::hang);
      s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::hang);
    }
    test::runTask(away.saveSubscriptionUrls(c0.saved));
    EXPECT_EQ(test::runTask(away.getSubscriptionUrls()), c0.saved);
    // Releases hung calls and lets the keychain answer again before the next start.
    s.keychain->releaseHung();
    s.keychain->setReadBehaviour(FakeSecureStore::Behaviour::answer);
    s.keychain->setWriteBehaviour(FakeSecureStore::Behaviour::answer);
    s.keychain->setRemoveBehaviour(FakeSecureStore::Behaviour::answer);
    if (c0.keychainGainsMeanwhile) {
      // Simulates the keychain gaining k while the run was away; the expected list keeps k and
      // still honours the removal of a.
      s.keychain->values().insert(prefs_keys::subscriptionUrls, dumpJson(toJson(QStringList{a, b, k})));
    }

    UserPreferences back = s.start(true, FakeSecureStore::Behaviour::fail);
    EXPECT_EQ(test::runTask(back.getSubscriptionUrls()), c0.expected);
    // After the return, no key is left in the file.
    EXPECT_TRUE(s.file->keys().isEmpty()) << s.file->keys().join(u' ').toStdString();
  }
}

}  // namespace
}  // namespace tamrik

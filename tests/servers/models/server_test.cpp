/*
 * Tests the Server record: copyWith for a new latency, its plain and redacted JSON forms, the
 * shortened id shown in logs, and how copies share the optional vless connection block until one
 * copy writes to it. Most tests start from vlessServer(), an xray server with a filled block, and
 * check key order through keysOf.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "servers/models/server.h"

using namespace tamrik;

namespace {

std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A server whose block has a user id, host, port and security, with allowInsecure set, so a test
// can reset that member to show that an absent value is written as null.
Server vlessServer() {
  Server s;
  s.id = QStringLiteral("vless-1");
  s.name = QStringLiteral("Amsterdam");
  s.ipAddress = QStringLiteral("nl.example");
  s.coreType = CoreType::xray;
  // The start of this user id is what RedactedFormHidesCredentials searches for, so changing the
  // id means changing that check.
  s.vless = VlessMeta{.userId = QStringLiteral("0b9f3a52-1111-2222-3333-444455556666"),
                      .host = QStringLiteral("nl.example"),
                      .port = 443,
                      .security = QStringLiteral("reality"),
                      .allowInsecure = false};
  return s;
}

}  // namespace

TEST(ServerCopyWith, ChangesPingAndOptionallyAvailability) {
  const Server base = vlessServer();
  // With one argument only the ping changes; availability keeps its current value, true by
  // default, and the whole-record comparison below shows nothing else moved.
  const Server a = base.copyWith(87);
  EXPECT_EQ(a.ping, 87);
  EXPECT_TRUE(a.isAvailable);
  EXPECT_EQ(a.vless, base.vless);
  Server expected = base;
  expected.ping = 87;
  EXPECT_EQ(a, expected);

  // A negative ping is stored as given.
  const Server b = base.copyWith(-1, false);
  EXPECT_EQ(b.ping, -1);
  EXPECT_FALSE(b.isAvailable);
  EXPECT_EQ(b.copyWith(5).isAvailable, false) << "omitted availability keeps the current value";
}

TEST(ServerJson, WithoutBlockHasSixteenKeysAndNullBlock) {
  // Only id and ipAddress are set, so the dump below shows every default: country UN, city
  // Unknown, coreType singBox, lockdownLevel normal, and coordinates written with a .0.
  Server s;
  s.id = QStringLiteral("ss-1");
  s.ipAddress = QStringLiteral("1.2.3.4");
  const Json j = s.toJson();
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"id", "name", "countryCode", "city", "latitude", "longitude", "ping",
                                                 "load", "ipAddress", "autoRecommended", "isEnabled", "isAvailable",
                                                 "isLockdown", "lockdownLevel", "coreType", "vless"}));
  // An absent block is written as null under the vless key rather than left out, so this form
  // still has sixteen keys.
  EXPECT_TRUE(j["vless"].is_null());
  EXPECT_EQ(dumpJson(j), QStringLiteral(R"({"id":"ss-1","name":"","countryCode":"UN","city":"Unknown",)"
                                        R"("latitude":0.0,"longitude":0.0,"ping":0,"load":0,"ipAddress":"1.2.3.4",)"
                                        R"("autoRecommended":false,"isEnabled":true,"isAvailable":true,)"
                                        R"("isLockdown":false,"lockdownLevel":"normal","coreType":"singBox",)"
                                        R"("vless":null})"));
}

TEST(ServerJson, BlockHasTwentyThreeKeysWithNullsForAbsent) {
  Server s = vlessServer();
  s.vless.edit().allowInsecure.reset();  // as the Shadowsocks JSON reader leaves it
  const Json j = s.toJson();
  EXPECT_EQ(j["coreType"], "xray");
  const Json& block = j["vless"];
  EXPECT_EQ(keysOf(block),
            (std::vector<std::string>{"userId", "host", "port", "flow", "encryption", "security", "publicKey",
                                      "shortId", "sni", "fingerprint", "network", "path", "hostHeader", "serviceName",
                                      "spiderX", "headerType", "alpn", "allowInsecure", "fragment", "password", "obfs",
                                      "obfsPassword", "protocol"}));
  // An empty optional member is written as null, like flow, which vlessServer never sets.
  EXPECT_TRUE(block["allowInsecure"].is_null());
  // The port must be written as an integer, not a floating value.
  EXPECT_TRUE(block["port"].is_number_integer());
  EXPECT_EQ(block["port"], 443);
  EXPECT_EQ(block["security"], "reality");
  EXPECT_TRUE(block["flow"].is_null());
}

TEST(ServerJson, RedactedFormHidesCredentials) {
  Server s = vlessServer();
  s.vless.edit().password = QStringLiteral("hunter2");
  s.vless.edit().obfsPassword = QStringLiteral("obfs-secret");
  const QString redacted = dumpJson(s.toRedactedJson());
  // Searches for a fragment of the user id, so a partly masked id would also fail. The host check
  // below shows that redaction removes credentials but not the address.
  EXPECT_FALSE(redacted.contains(QStringLiteral("0b9f3a52")));
  EXPECT_FALSE(redacted.contains(QStringLiteral("hunter2")));
  EXPECT_FALSE(redacted.contains(QStringLiteral("obfs-secret")));
  EXPECT_TRUE(redacted.contains(QStringLiteral("nl.example")));
}

namespace {

// Ids as log lines and crash reports show them: short, and never the credential's
// whole digest, the host or the port.
TEST(ShortServerId, KeepsTheProtocolAndEightDigitsOfTheHash) {
  // For ids of the form protocol, digest, host and port joined by underscores, only the protocol
  // and the first eight digest characters remain.
  const QString digest = sha256Hex(QStringLiteral("a-credential"));
  struct Case {
    QString id;
    QString expected;
  } cases[] = {
      {QStringLiteral("vless_") + digest + QStringLiteral("_127.0.0.1_443-1234"),
       QStringLiteral("vless_") + digest.left(8)},
      {QStringLiteral("hy2_") + digest + QStringLiteral("_example.test_8443987"), QStringLiteral("hy2_") + digest.left(8)},
      {QStringLiteral("ss_") + digest + QStringLiteral("_10.0.0.1_8388-5"), QStringLiteral("ss_") + digest.left(8)},
      // Not of that form: a hash of the whole id, so nothing of it shows.
      {QStringLiteral("127.0.0.1:443"), QStringLiteral("server_") + sha256Hex(QStringLiteral("127.0.0.1:443")).left(8)},
      {QString(), QStringLiteral("server_") + sha256Hex(QString()).left(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.toStdString());
    EXPECT_EQ(shortServerId(c.id), c.expected);
  }
}

}  // namespace

namespace {

// A new latency copies the record, not its connection block; writing to one
// copy's block leaves the other copies as they were.
TEST(ServerRecord, CopiesShareTheConnectionBlockUntilOneIsWritten) {
  const Server original = vlessServer();
  const Server measured = original.copyWith(42, true);
  ASSERT_TRUE(measured.vless);
  // The same address shows that copyWith shares the block instead of duplicating it.
  EXPECT_EQ(&*measured.vless, &*original.vless);
  Server edited = measured;
  edited.vless.edit().host = QStringLiteral("198.51.100.7");
  // After edit() this copy holds its own block, so the write did not reach the shared one.
  EXPECT_NE(&*edited.vless, &*original.vless);
  EXPECT_EQ(original.vless->host, measured.vless->host);
  EXPECT_NE(edited.vless, original.vless);
  // Equal blocks compare equal whether shared or not; an absent one equals only another absent one.
  Server rebuilt = original;
  // A separately built block with equal contents compares equal, so equality looks at contents,
  // not addresses.
  rebuilt.vless = VlessMeta(*original.vless);
  EXPECT_EQ(rebuilt, original);
  Server none = original;
  none.vless = std::nullopt;
  EXPECT_FALSE(none.vless.has_value());
  EXPECT_NE(none, original);
  // value() and edit() on an absent block both throw std::bad_optional_access.
  EXPECT_THROW(none.vless.value(), std::bad_optional_access);
  EXPECT_THROW(none.vless.edit(), std::bad_optional_access);
}

}  // namespace

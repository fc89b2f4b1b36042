/*
 * Tests CoreProxyAuth: the static core socks port, Basic authorization encoding, creating
 * credentials on first use, and recognising the local core proxy endpoint. The fixture resets the
 * static port before and after each test, so a setCoreSocksPort call cannot leak into another
 * test. It builds the auth object on UserPreferences backed by an in-memory plain store and a
 * FakeSecureStore, so the tests can read the stored credentials back.
 */
#include <gtest/gtest.h>

#include "support/fake_secure_store.h"
#include "platform/json_file_key_value_store.h"
#include "servers/network/core_proxy_auth.h"
#include "support/async_test.h"

namespace tamrik {
namespace {

class CoreProxyAuthTest : public ::testing::Test {
 protected:
  void SetUp() override { CoreProxyAuth::resetCoreSocksPort(); }
  void TearDown() override { CoreProxyAuth::resetCoreSocksPort(); }

  std::shared_ptr<InMemoryKeyValueStore> plain = std::make_shared<InMemoryKeyValueStore>();
  std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
  CoreProxyAuth auth{std::make_shared<UserPreferences>(plain, secure)};
};

TEST_F(CoreProxyAuthTest, PortTakesOnlyValidValues) {
  EXPECT_EQ(CoreProxyAuth::coreSocksPort(), 10808);
  // Zero, negative values and values above 65535 are ignored and leave the port at 10808; both
  // ends of the range, 1 and 65535, are accepted.
  for (int bad : {0, -1, 65536}) {
    CoreProxyAuth::setCoreSocksPort(bad);
    EXPECT_EQ(CoreProxyAuth::coreSocksPort(), 10808) << bad;
  }
  CoreProxyAuth::setCoreSocksPort(65535);
  EXPECT_EQ(CoreProxyAuth::coreSocksPort(), 65535);
  CoreProxyAuth::setCoreSocksPort(1);
  EXPECT_EQ(CoreProxyAuth::coreSocksPort(), 1);
  CoreProxyAuth::resetCoreSocksPort();
  EXPECT_EQ(CoreProxyAuth::coreSocksPort(), 10808);
}

TEST_F(CoreProxyAuthTest, BasicValueEncodesUtf8ThenBase64WithPadding) {
  EXPECT_EQ(CoreProxyAuth::basicAuthorizationValue({QStringLiteral("user"), QStringLiteral("pässword")}),
            QStringLiteral("Basic dXNlcjpww6Rzc3dvcmQ="));
  // Stored credentials are read from the secure store under these two keys.
  secure->values().insert(QStringLiteral("core_proxy_user"), QStringLiteral("üser"));
  secure->values().insert(QStringLiteral("core_proxy_password"), QStringLiteral("pä"));
  // "üser:pä" in UTF-8 is c3 bc 73 65 72 3a 70 c3 a4.
  EXPECT_EQ(test::runTask(auth.buildBasicAuthorizationHeader()), QStringLiteral("Basic w7xzZXI6cMOk"));
}

TEST_F(CoreProxyAuthTest, FirstHeaderGeneratesAndStoresTheCredentials) {
  // With nothing stored, the first call creates a user and a password and saves both; later calls
  // reuse them, so the header stays the same.
  const QString header = test::runTask(auth.buildBasicAuthorizationHeader());
  ASSERT_TRUE(secure->has(QStringLiteral("core_proxy_user")));
  ASSERT_TRUE(secure->has(QStringLiteral("core_proxy_password")));
  const ProxyCredentials stored{secure->value(QStringLiteral("core_proxy_user")),
                                secure->value(QStringLiteral("core_proxy_password"))};
  EXPECT_EQ(header, CoreProxyAuth::basicAuthorizationValue(stored));
  EXPECT_EQ(test::runTask(auth.proxyCredentials()), stored);
  EXPECT_EQ(test::runTask(auth.buildBasicAuthorizationHeader()), header);
}

TEST_F(CoreProxyAuthTest, OnlyTheLocalCorePortAndHostCount) {
  CoreProxyAuth::setCoreSocksPort(10811);
  struct Case {
    const char* host;
    int port;
    bool local;
  };
  const Case cases[] = {
      {" LOCALHOST ", 10811, true}, {"127.0.0.1", 10811, true}, {"localhost", 10808, false},
      {"127.0.0.1", 10812, false},  {"127.0.0.2", 10811, false}, {"::1", 10811, false},
      {"", 10811, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(test::runTask(auth.isLocalCoreProxyEndpoint(QString::fromUtf8(c.host), c.port)), c.local);
  }
  // The local endpoint gets a single proxy-authorization header with a Basic value, and any other
  // port gets no headers.
  const auto headers = test::runTask(auth.buildProxyHeaders(QStringLiteral("127.0.0.1"), 10811));
  ASSERT_EQ(headers.keys(), QStringList{"proxy-authorization"});
  EXPECT_TRUE(headers.value(QStringLiteral("proxy-authorization")).startsWith(QStringLiteral("Basic ")));
  EXPECT_TRUE(test::runTask(auth.buildProxyHeaders(QStringLiteral("127.0.0.1"), 10808)).isEmpty());
}

}  // namespace
}  // namespace tamrik

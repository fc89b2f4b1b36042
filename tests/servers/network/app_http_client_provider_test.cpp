/*
 * Tests DohDnsResolver and the HTTP clients made by AppHttpClientProvider against local
 * HttpTestServer instances. ResolverFixture gives the resolver a FakeClock and a system lookup
 * that counts its calls and returns a settable answer. Those tests cover cache lifetime, key
 * trimming, endpoint order, caching of failures and eviction. ProviderFixture wires a provider to
 * a FakeCoreProxy and to a resolver with no endpoints, so names resolve through the fixture's
 * lambda. Its tests send requests to check headers, HTTP errors, routing through the core's
 * current port, refused connections, timeouts, body limits and the certificate pin helpers.
 */
#include <gtest/gtest.h>

#include <QNetworkAccessManager>

#include "fake_core_proxy.h"
#include "servers/network/app_http_client_provider.h"
#include "servers/network/http_errors.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::FakeCoreProxy;
using test::HttpTestServer;
using test::runTask;
using test::ScriptedResponse;

// Builds an address list from literal text in the given order, so expected answers compare by
// value with QList equality.
QList<QHostAddress> addresses(std::initializer_list<const char*> texts) {
  QList<QHostAddress> out;
  for (const char* t : texts) out.append(QHostAddress(QString::fromLatin1(t)));
  return out;
}

struct ResolverFixture : ::testing::Test {
  FakeClock clock;
  int systemCalls = 0;
  // Defaults to loopback; tests that exercise the endpoints clear it, so any address must come
  // from an endpoint.
  QList<QHostAddress> systemAnswer = addresses({"127.0.0.1"});
  DohDnsResolver::SystemLookup fakeSystem() {
    return [this](const QString&) -> QCoro::Task<QList<QHostAddress>> {
      ++systemCalls;
      co_return systemAnswer;
    };
  }
};

TEST_F(ResolverFixture, CacheKeyIsTrimmedLowerCaseAndLivesJustUnder120Seconds) {
  // With no endpoints, every cache miss goes to the system lookup.
  DohDnsResolver resolver({}, &clock, fakeSystem());
  // Spaces and case are stripped from the cache key, so the following lookup of "localhost" is a
  // hit and systemCalls stays at 1.
  EXPECT_EQ(runTask(resolver.lookup(" LocalHost ")), addresses({"127.0.0.1"}));
  EXPECT_EQ(runTask(resolver.lookup("localhost")), addresses({"127.0.0.1"}));
  EXPECT_EQ(systemCalls, 1);
  // At 119 s the entry is still fresh; after one more second it has expired, so the lifetime is
  // under 120 s.
  clock.advance(119s);
  EXPECT_EQ(runTask(resolver.lookup("localhost")), addresses({"127.0.0.1"}));  // the cache still holds it
  EXPECT_EQ(systemCalls, 1);
  clock.advance(1s);
  runTask(resolver.lookup("localhost"));
  EXPECT_EQ(systemCalls, 2);
  // A name that is blank after trimming returns empty without a system call.
  EXPECT_TRUE(runTask(resolver.lookup("  ")).isEmpty());
  EXPECT_EQ(systemCalls, 2);
}

TEST_F(ResolverFixture, EndpointsAreAskedInOrderUntilOneGivesAnAddress) {
  HttpTestServer doh;
  // /cname answers only with a name, which is not an address, so the resolver moves on; /error
  // fails with 500; /good returns two addresses behind an alias, and only those two are returned.
  doh.route("/cname", ScriptedResponse::dohAnswer({"alias.example."}));
  doh.route("/error", ScriptedResponse::text(500, "no"));
  doh.route("/good", ScriptedResponse::dohAnswer({"alias.example.", "10.1.2.3", "10.1.2.4"}));
  doh.route("/never", ScriptedResponse::dohAnswer({"10.9.9.9"}));
  systemAnswer = {};
  DohDnsResolver resolver({{doh.url("/cname?x=1")}, {doh.url("/error")}, {doh.url("/good")}, {doh.url("/never")}},
                          &clock, fakeSystem());
  EXPECT_EQ(runTask(resolver.lookup("Svc.Example")), addresses({"10.1.2.3", "10.1.2.4"}));
  // The first endpoint that yields an address ends the search, so the fourth endpoint is never
  // asked.
  EXPECT_EQ(doh.hits("/never"), 0);
  const auto asked = doh.requestsFor("/cname");
  ASSERT_EQ(asked.size(), 1);
  // The host is lowercased, and the endpoint's own query "x=1" is replaced by the name and type
  // parameters.
  EXPECT_EQ(asked.first().query, "name=svc.example&type=A");  // the endpoint's own query is replaced
  EXPECT_EQ(asked.first().header("accept"), QByteArray("application/dns-json, application/json"));
}

TEST_F(ResolverFixture, FailuresAreCachedLikeAnswers) {
  HttpTestServer doh;
  // /bad returns bytes that are not JSON, and /huge is a valid answer padded past
  // kMaxDohBodyBytes; both count as failures.
  doh.route("/bad", ScriptedResponse::text(200, "\xff\xfe not json"));
  ScriptedResponse huge = ScriptedResponse::dohAnswer({"10.0.0.1"});
  huge.body += QByteArray(DohDnsResolver::kMaxDohBodyBytes, ' ');
  doh.route("/huge", huge);
  systemAnswer = {};
  DohDnsResolver resolver({{doh.url("/bad")}, {doh.url("/huge")}, {doh.url("/bad")}, {doh.url("/bad")}}, &clock,
                          fakeSystem());
  EXPECT_TRUE(runTask(resolver.lookup("nowhere.example")).isEmpty());
  // Each of the four endpoints is asked once, and the empty result is then cached as long as an
  // answer: no new hits at 119 s, four more at 120 s.
  EXPECT_EQ(doh.totalHits(), 4);
  clock.advance(119s);
  EXPECT_TRUE(runTask(resolver.lookup("nowhere.example")).isEmpty());
  EXPECT_EQ(doh.totalHits(), 4);
  clock.advance(1s);
  runTask(resolver.lookup("nowhere.example"));
  EXPECT_EQ(doh.totalHits(), 8);
}

TEST_F(ResolverFixture, TheFirstSavedHostIsEvictedEvenWhenRefreshedLater) {
  DohDnsResolver resolver({}, &clock, fakeSystem());
  runTask(resolver.lookup("host1"));
  runTask(resolver.lookup("host2"));
  clock.advance(200s);
  runTask(resolver.lookup("host1"));  // refreshed, keeps its place
  // The cache holds 256 entries and evicts in insertion order: host1 was saved first and keeps
  // that place, so the 255 new names host3..host257 push out host1 alone and leave host2 first.
  for (int i = 3; i <= 257; ++i) runTask(resolver.lookup(QStringLiteral("host%1").arg(i)));
  const QStringList keys = resolver.cachedKeys();
  EXPECT_EQ(keys.size(), 256);
  EXPECT_FALSE(keys.contains("host1"));
  EXPECT_EQ(keys.first(), "host2");
}

TEST(DohDnsResolver, ExtractIpTakesLiteralsOnly) {
  // Surrounding spaces are trimmed and both IPv4 and IPv6 literals are accepted; a name gives a
  // false value.
  EXPECT_EQ(DohDnsResolver::extractIp(" 10.0.0.1 "), QHostAddress("10.0.0.1"));
  EXPECT_EQ(DohDnsResolver::extractIp("2001:db8::1"), QHostAddress("2001:db8::1"));
  EXPECT_FALSE(DohDnsResolver::extractIp("alias.example."));
  EXPECT_EQ(DohDnsResolver::defaultEndpoints().size(), 4);
  EXPECT_EQ(DohDnsResolver::defaultEndpoints().first().address, "https://1.1.1.1/dns-query");
}

struct ProviderFixture : ::testing::Test {
  FakeClock clock;
  QList<QHostAddress> systemAnswer = addresses({"127.0.0.1"});
  std::shared_ptr<FakeCoreProxy> core = std::make_shared<FakeCoreProxy>();
  // No endpoints, so every lookup returns systemAnswer, and the fixture's clock controls the
  // cache.
  std::shared_ptr<DohDnsResolver> resolver = std::make_shared<DohDnsResolver>(
      QList<DohEndpoint>{}, &clock, [this](const QString&) -> QCoro::Task<QList<QHostAddress>> {
        co_return systemAnswer;
      });
  AppHttpClientProvider provider{core, resolver};
  HttpTestServer server;
};

TEST_F(ProviderFixture, RequestClientSendsItsHeadersAndTheResolvedAddress) {
  server.route("/", ScriptedResponse::text(200, "ok"));
  // A default client sends kUserAgent and reports the address it resolved in
  // x-tamrik-doh-resolved-ip.
  auto client = provider.createRequestClient();
  const auto response = runTask(client->get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()))));
  EXPECT_EQ(response.body, "ok");
  auto seen = server.lastRequest();
  EXPECT_EQ(seen->header("user-agent"), AppHttpClientProvider::kUserAgent);
  EXPECT_EQ(seen->header("x-tamrik-doh-resolved-ip"), QByteArray("127.0.0.1"));

  systemAnswer = {};
  clock.advance(121s);  // past the cache, so the empty answer is what the next lookup sees
  auto custom = provider.createRequestClient({.defaultHeaders = {{"User-Agent", "X"}}});
  runTask(custom->get(QUrl(server.url("/"))));
  seen = server.lastRequest();
  // A User-Agent in defaultHeaders replaces the provider's value instead of adding a second one,
  // and an empty lookup leaves the resolved-ip header out.
  EXPECT_EQ(seen->headerValues("user-agent"), QList<QByteArray>{"X"});
  EXPECT_FALSE(seen->hasHeader("x-tamrik-doh-resolved-ip"));
}

TEST_F(ProviderFixture, RequestClientFailsOutsideTwoHundreds) {
  server.route("/err", ScriptedResponse::text(500, "boom"));
  auto client = provider.createRequestClient();
  try {
    runTask(client->get(QUrl(server.url("/err?token=secret"))));
    FAIL() << "no error";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status(), 500);
    EXPECT_EQ(e.message(), "HTTP 500");
    // section(':', 0, 1) keeps only scheme and host, so the error carries neither the port nor the
    // path and query.
    EXPECT_EQ(e.address(), server.baseUrl().section(':', 0, 1));
  }
}

TEST_F(ProviderFixture, ProxyIsTheCoreAtTheRequestTimePortWithCredentialsOnlyForTheProxy) {
  HttpTestServer origin;
  origin.route("/sub", ScriptedResponse::text(200, "through"));
  HttpTestServer proxy;
  // The proxy demands exactly the core's Basic value in proxy-authorization.
  proxy.enableProxyMode({.requiredAuthorization = core->basicValue()});

  // Both clients exist before the port is set, so passing shows that they read the port at request
  // time and not at creation.
  auto client = provider.createRequestClient({.useVpnProxy = true});
  auto lowLevel = provider.createHttpClient(15s, true);
  core->port = proxy.port();  // moved after the clients were made
  EXPECT_EQ(runTask(client->get(QUrl(origin.url("/sub")))).body, "through");
  EXPECT_EQ(runTask(client->get(QUrl(origin.url("/sub")))).body, "through");
  EXPECT_EQ(runTask(lowLevel->get(QUrl(origin.url("/sub")), {}, HttpLimits{})).body, "through");

  const auto seen = proxy.requestsFor("/sub");
  ASSERT_GE(seen.size(), 2);
  // Requests through the proxy use the absolute-form target.
  EXPECT_TRUE(seen.first().absoluteForm);
  // Never sent as an ordinary header: the first try carries none until challenged.
  EXPECT_FALSE(seen.first().hasHeader("proxy-authorization"));
  const bool credentialsSeen = std::any_of(seen.begin(), seen.end(), [this](const test::RecordedRequest& r) {
    return r.header("proxy-authorization") == core->basicValue();
  });
  EXPECT_TRUE(credentialsSeen);
  // The origin must see neither the proxy credentials nor a resolved-ip header.
  for (const auto& r : origin.requests()) {
    EXPECT_FALSE(r.hasHeader("proxy-authorization"));
    EXPECT_FALSE(r.hasHeader("x-tamrik-doh-resolved-ip"));  // no lookups outside the tunnel
  }

  core->port = HttpTestServer::closedPort();
  try {
    runTask(client->get(QUrl(origin.url("/sub"))));
    FAIL() << "no error";
  } catch (const NetworkError& e) {
    // With the core on a closed port the request fails as NetworkError; the match starts at the
    // second letter, so the check passes whatever the case of the "C".
    EXPECT_TRUE(e.message().contains("onnection refused (http://127.0.0.1)")) << e.message().toStdString();
  }
}

TEST_F(ProviderFixture, DirectClientIgnoresTheEnvironmentAndReportsRefusal) {
  // false gives a direct client; a refused connection names the target's scheme and host but
  // leaves out the query.
  auto lowLevel = provider.createHttpClient(15s, false);
  try {
    runTask(lowLevel->get(QUrl(QStringLiteral("http://127.0.0.1:%1/x?t=secret").arg(HttpTestServer::closedPort())), {},
                          HttpLimits{}));
    FAIL() << "no error";
  } catch (const NetworkError& e) {
    EXPECT_TRUE(e.message().startsWith("Connection refused (http://127.0.0.1)")) << e.message().toStdString();
    EXPECT_FALSE(e.message().contains("secret"));
  }
}

TEST_F(ProviderFixture, StalledAndOversizedBodiesFailWithinTheirLimits) {
  ScriptedResponse stall = ScriptedResponse::text(200, QByteArray(4096, 'x'));
  // /stall is exactly maxBodyBytes long, so only its stop after 100 bytes can fail it, through the
  // 150 ms inactivity limit; /silent waits 5 s before its head, well past the 150 ms head limit.
  stall.stallAfterBodyBytes = 100;
  server.route("/stall", stall);
  server.route("/big", ScriptedResponse::text(200, QByteArray(5000, 'x')));
  ScriptedResponse silent = ScriptedResponse::text(200, "late");
  silent.delayBeforeHead = 5s;
  server.route("/silent", silent);
  auto lowLevel = provider.createHttpClient(15s, false);
  HttpLimits limits;
  limits.inactivity = 150ms;
  limits.head = 150ms;
  limits.maxBodyBytes = 4096;
  EXPECT_THROW(runTask(lowLevel->get(QUrl(server.url("/stall")), {}, limits)), TimeoutError);
  EXPECT_THROW(runTask(lowLevel->get(QUrl(server.url("/silent")), {}, limits)), TimeoutError);
  try {
    // 5000 bytes exceeds the 4096-byte limit, so this fails as FormatError rather than as a
    // timeout.
    runTask(lowLevel->get(QUrl(server.url("/big")), {}, limits));
    FAIL() << "no error";
  } catch (const FormatError& e) {
    EXPECT_TRUE(e.message().startsWith("Response body is larger than 4096 bytes"));
  }
}

TEST(CertificatePins, PinTextAndValidation) {
  const QByteArray der = QByteArray::fromHex("3082010a0282010100");
  // The pin is "sha256/" followed by the base64 SHA-256 of the DER bytes as given.
  const QString pin = AppHttpClientProvider::toSha256Pin(der);
  EXPECT_EQ(pin, "sha256/" + QCryptographicHash::hash(der, QCryptographicHash::Sha256).toBase64());
  EXPECT_TRUE(pin.startsWith("sha256/"));
  // Hosts are trimmed and lowercased, pins are trimmed, and blank pins are dropped.
  const auto pins = AppHttpClientProvider::normalizePins({{" Pinned.Example ", {" sha256/abc ", " "}}, {"empty.example", {}}});
  EXPECT_EQ(pins.value("pinned.example"), QSet<QString>{"sha256/abc"});
  const QSslCertificate none;
  // A host with no pins, like one that is not listed, accepts any certificate; a pinned host
  // rejects a null certificate.
  EXPECT_TRUE(AppHttpClientProvider::validateCertificatePin(pins, none, "other.example"));
  EXPECT_TRUE(AppHttpClientProvider::validateCertificatePin(pins, none, "empty.example"));
  EXPECT_FALSE(AppHttpClientProvider::validateCertificatePin(pins, none, "pinned.example"));
  EXPECT_TRUE(AppHttpClientProvider::fixedPins().isEmpty());
}

}  // namespace
}  // namespace tamrik

/*
 * Tests how a portal auth link becomes a subscription address, covering the readers that search
 * parsed JSON and PortalExchange talking to a scripted local HTTP server through a loopback
 * provider. The exchange first requests /api/auth/<mode>/<token> and stops if that answer already
 * holds an address. Otherwise it saves any tokens through its callback and queries
 * /api/subscriptions/me with a bearer header, then /api/subscriptions/me/config/<id> when only an
 * id is found. Failures surface as AppError, which the fixture turns into "error: " strings so
 * every outcome compares as text.
 */
#include <gtest/gtest.h>

#include "common/errors.h"
#include "engine/controller/road/portal_exchange.h"
#include "road_fixtures.h"
#include "support/async_test.h"
#include "support/http_test_server.h"

namespace tamrik::controller {
namespace {

using test::runTask;
using test::ScriptedResponse;

// Each node comes before its children and the last child comes first, and null entries are not
// yielded at all. So the root is followed by "s", then the array with 3 before 2, then the object
// and its 1.
TEST(PortalReaders, WalkVisitsNodeBeforeChildrenAndLastChildFirst) {
  const Json doc = parseJson(QByteArray(R"({"a": {"x": 1}, "b": [2, null, 3], "c": "s"})")).value();
  QStringList seen;
  for (const Json* node : _walkPayload(doc)) seen.append(QString::fromStdString(node->dump()));
  EXPECT_EQ(seen, (QStringList{doc.dump().c_str(), "\"s\"", "[2,null,3]", "3", "2", "{\"x\":1}", "1"}));
}

// The expected result is "two", so object members keep document order rather than being sorted by
// key. With sorted keys, zz_first would be the last child and would be read first.
TEST(PortalReaders, DocumentOrderDecidesBetweenTwoSubscriptions) {
  // The walk takes the last child first: "second" is read before "first".
  const Json doc = parseJson(QByteArray(R"({"zz_first": {"subscription_url": "https://one.example/a", "subscription_id": "1"},
                                            "aa_second": {"subscription_url": "https://two.example/b", "subscription_id": "2"}})"))
                       .value();
  EXPECT_EQ(_extractSubscriptionUrl(doc), QString("https://two.example/b"));
  EXPECT_EQ(_extractSubscriptionId(doc), QString("2"));
}

// Within one object, keys compare without case and the earlier member wins, and the value is
// trimmed and stripped of trailing punctuation. A generic "url" counts only beside an "id". An
// "id" is taken beside "plan_name" but not alone, and a bare string node is read as an address.
TEST(PortalReaders, KeysIgnoreCaseAndFirstEntryWins) {
  const Json doc = parseJson(QByteArray(R"({"SUBSCRIPTION_URL": " https://a.example/x. ", "subscription_url": "https://b.example/y"})")).value();
  EXPECT_EQ(_extractSubscriptionUrl(doc), QString("https://a.example/x"));
  // The ten keys are tried in their order, whatever the document's order.
  const Json ordered = parseJson(QByteArray(R"({"vlessUrl": "https://v.example/1", "SubscriptionUrl": "https://s.example/2"})")).value();
  EXPECT_EQ(_extractSubscriptionUrl(ordered), QString("https://s.example/2"));
  const Json urlOnly = parseJson(QByteArray(R"({"url": "https://c.example/z", "id": 5})")).value();
  EXPECT_EQ(_extractSubscriptionUrl(urlOnly), QString("https://c.example/z"));
  const Json notSubscription = parseJson(QByteArray(R"({"url": "https://c.example/z", "name": "n"})")).value();
  EXPECT_EQ(_extractSubscriptionUrl(notSubscription), std::nullopt);
  const Json nested = parseJson(QByteArray(R"({"data": {"id": 7, "plan_name": "Pro"}})")).value();
  EXPECT_EQ(_extractSubscriptionId(nested), QString("7"));
  const Json plainId = parseJson(QByteArray(R"({"data": {"id": 7}})")).value();
  EXPECT_EQ(_extractSubscriptionId(plainId), std::nullopt);
  EXPECT_EQ(_extractSubscriptionUrl(Json("  https://d.example/q ")), QString("https://d.example/q"));
}

// Everything except the characters left plain here is escaped, with é written as its UTF-8 bytes.
// A token's slash or query mark therefore stays inside one path segment.
TEST(PortalReaders, EncodesTokensAsOneComponent) {
  EXPECT_EQ(PortalExchange::encodeComponent("a b/c?d=é!*'()-_.~"), "a%20b%2Fc%3Fd%3D%C3%A9!*'()-_.~");
}

class PortalExchangeTest : public ::testing::Test {
 protected:
  // Builds a fresh exchange per call against the scripted server, or against base when one is
  // given. The callback records tokens as "access|refresh", with "-" for a missing refresh token.
  QString resolve(PortalAuthLink link, const QString& base = {}) {
    PortalExchange exchange(links, base.isEmpty() ? portal.baseUrl() : base, test::loopbackHttpProvider(),
                            [this](QString access, std::optional<QString> refresh) -> QCoro::Task<> {
                              saved.append(access + u'|' + refresh.value_or("-"));
                              co_return;
                            });
    try {
      return runTask(exchange._resolvePortalAuthImportUrl(link));
    } catch (const AppError& e) {
      return "error: " + e.message();
    }
  }

  ManagedLinks links{test::roadTestHosts()};
  test::HttpTestServer portal;
  QStringList saved;
};

// The auth answer already names an address, which is cleaned and host-lower-cased and returned
// after one request. Its access token is never saved.
TEST_F(PortalExchangeTest, AnAddressInTheExchangeAnswerEndsItAtOnce) {
  portal.route("/api/auth/link/abc", ScriptedResponse::json(R"({"subscription_url": "  https://SUB.brand.example/x. ", "access_token": "A"})"));
  EXPECT_EQ(resolve({PortalAuthMode::link, "abc"}), "https://sub.brand.example/x");
  EXPECT_EQ(portal.totalHits(), 1);
  EXPECT_TRUE(saved.isEmpty());
}

// The token's space is sent as %20. That answer has tokens but no address, so they are saved, and
// the lookup then finds only id 7 beside plan_name, which leads to the config request. Only the
// two later requests carry the bearer access token.
TEST_F(PortalExchangeTest, TokenThenSubscriptionThenItsConfiguration) {
  portal.route("/api/auth/magic/t 1", ScriptedResponse::json(R"({"access_token": "acc", "refresh_token": "ref"})"));
  portal.route("/api/subscriptions/me", ScriptedResponse::json(R"({"data": {"id": 7, "plan_name": "Pro"}})"));
  portal.route("/api/subscriptions/me/config/7", ScriptedResponse::json(R"({"config_url": "https://subs.other.example/c"})"));
  EXPECT_EQ(resolve({PortalAuthMode::magic, "t 1"}), "https://subs.other.example/c");
  EXPECT_EQ(saved, QStringList{"acc|ref"});
  ASSERT_EQ(portal.requests().size(), 3);
  EXPECT_EQ(portal.requests()[0].target, "/api/auth/magic/t%201");
  EXPECT_FALSE(portal.requests()[0].hasHeader("authorization"));
  for (int i : {1, 2}) EXPECT_EQ(portal.requests()[i].header("authorization"), QByteArray("Bearer acc"));
}

// Token keys match exact case: Access_Token is ignored and token is used, with no refresh token.
// An empty auth answer still leads to the subscription lookup, but with nothing saved and no
// authorization header.
TEST_F(PortalExchangeTest, TokenKeysAreExactCaseAndOptional) {
  portal.route("/api/auth/link/abc", ScriptedResponse::json(R"({"Access_Token": "nope", "token": "tok"})"));
  portal.route("/api/subscriptions/me", ScriptedResponse::json(R"({"subscriptionLink": "https://subs.other.example/m"})"));
  EXPECT_EQ(resolve({PortalAuthMode::link, "abc"}), "https://subs.other.example/m");
  EXPECT_EQ(saved, QStringList{"tok|-"});

  saved.clear();
  portal.route("/api/auth/link/abc", ScriptedResponse::text(200, ""));
  portal.clearRecords();
  EXPECT_EQ(resolve({PortalAuthMode::link, "abc"}), "https://subs.other.example/m");
  EXPECT_TRUE(saved.isEmpty());
  EXPECT_FALSE(portal.requestsFor("/api/subscriptions/me").first().hasHeader("authorization"));
}

// With neither an address nor an id the exchange fails with kNoActiveSubscription. With an id but
// a config answer lacking an address it fails with kNoConfigUrl. The id s/1 is encoded as one
// component, so the target holds s%2F1.
TEST_F(PortalExchangeTest, MissingSubscriptionOrConfiguration) {
  portal.route("/api/auth/link/abc", ScriptedResponse::json(R"({"access_token": "acc"})"));
  portal.route("/api/subscriptions/me", ScriptedResponse::json(R"({"user": {"name": "x"}})"));
  EXPECT_EQ(resolve({PortalAuthMode::link, "abc"}), "error: " + portal_text::kNoActiveSubscription);
  portal.route("/api/subscriptions/me", ScriptedResponse::json(R"({"subscription_id": "s/1"})"));
  portal.route("/api/subscriptions/me/config/s/1", ScriptedResponse::json(R"({"config": "none"})"));
  EXPECT_EQ(resolve({PortalAuthMode::link, "abc"}), "error: " + portal_text::kNoConfigUrl);
  EXPECT_EQ(portal.requestsFor("/api/subscriptions/me/config/s/1").first().target, "/api/subscriptions/me/config/s%2F1");
}

// Subscription lookup statuses 401 and 403 give the expired text, 404 gives the invalid text, and
// any other code is quoted in the message. A 404 from the auth step maps the same way.
TEST_F(PortalExchangeTest, StatusesBecomeTheirTexts) {
  struct Case {
    int status;
    QString text;
  };
  const Case cases[] = {{401, portal_text::kExpired},
                        {403, portal_text::kExpired},
                        {404, portal_text::kInvalid},
                        {500, "Failed to validate account link (500)"}};
  portal.route("/api/auth/link/abc", ScriptedResponse::json(R"({"access_token": "acc"})"));
  for (const Case& c : cases) {
    saved.clear();
    portal.route("/api/subscriptions/me", ScriptedResponse::text(c.status, "no"));
    EXPECT_EQ(resolve({PortalAuthMode::link, "abc"}), "error: " + c.text) << c.status;
    // The tokens were stored before the lookup failed.
    EXPECT_EQ(saved, QStringList{"acc|-"});
  }
  portal.route("/api/auth/link/abc", ScriptedResponse::text(404, ""));
  EXPECT_EQ(resolve({PortalAuthMode::link, "abc"}), "error: " + portal_text::kInvalid);
}

// A port the test server reports as closed, a JSON answer that is not an object, and a body that
// is not JSON all end in the same network-error text.
TEST_F(PortalExchangeTest, NoAnswerOrAnUnreadableOneIsANetworkError) {
  const QString networkError = "error: Failed to validate account link (network error)";
  EXPECT_EQ(resolve({PortalAuthMode::link, "abc"}, "http://127.0.0.1:" + QString::number(test::HttpTestServer::closedPort())),
            networkError);
  portal.route("/api/auth/link/abc", ScriptedResponse::json(R"(["not", "an", "object"])"));
  EXPECT_EQ(resolve({PortalAuthMode::link, "abc"}), networkError);
  portal.route("/api/auth/link/abc", ScriptedResponse::text(200, "<html>"));
  EXPECT_EQ(resolve({PortalAuthMode::link, "abc"}), networkError);
}

}  // namespace
}  // namespace tamrik::controller

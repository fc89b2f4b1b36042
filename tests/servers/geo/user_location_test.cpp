/*
 * Tests how the user's position is read from IP-lookup services. parseUserLocation takes one JSON
 * body and accepts several key spellings for the coordinates; UserLocationLookup tries a list of
 * service URLs in order. The lookup tests use local HTTP test servers and count hits, to show
 * which services were asked and when the lookup stopped.
 */
#include <gtest/gtest.h>

#include "servers/geo/user_location.h"
#include "support/async_test.h"
#include "support/http_test_server.h"

namespace tamrik {
namespace {

using test::HttpTestServer;
using test::ScriptedResponse;

struct ParseCase {
  const char* body;
  std::optional<GeoPoint> expected;
};

TEST(UserLocationParse, ReadsTheServicesAnswers) {
  // Rules the table fixes: numeric strings are trimmed, and a null key falls through to an
  // alternate spelling. A false "success" rejects the body even when coordinates are present.
  // Exactly 0,0 is rejected, but 0,12 is kept. Both ±90 and ±180 are inclusive. NaN and infinity
  // strings, booleans, arrays and non-JSON all give nothing.
  const ParseCase cases[] = {
      {R"({"latitude": 41.01, "longitude": 28.97})", GeoPoint{41.01, 28.97}},
      {R"({"lat": 52, "lon": 4})", GeoPoint{52, 4}},  // integers widen
      {R"({"lat": 52.1, "lng": 4.2})", GeoPoint{52.1, 4.2}},
      {R"({"success": true, "latitude": " 55.75 ", "longitude": "37.61"})", GeoPoint{55.75, 37.61}},
      {R"({"latitude": null, "lat": 10.5, "longitude": 20.5})", GeoPoint{10.5, 20.5}},
      {R"({"success": false, "latitude": 41, "longitude": 29})", std::nullopt},
      {R"({"latitude": "abc", "longitude": 29})", std::nullopt},
      {R"({"latitude": true, "longitude": 29})", std::nullopt},
      {R"({"latitude": 41})", std::nullopt},
      {R"({"latitude": 0, "longitude": 0})", std::nullopt},
      {R"({"latitude": 0, "longitude": 12})", GeoPoint{0, 12}},
      {R"({"latitude": 91, "longitude": 10})", std::nullopt},
      {R"({"latitude": 10, "longitude": 181})", std::nullopt},
      {R"({"latitude": -90, "longitude": -180})", GeoPoint{-90, -180}},
      {R"({"latitude": "NaN", "longitude": 10})", std::nullopt},
      {R"({"latitude": 10, "longitude": "nan"})", std::nullopt},
      {R"({"latitude": "inf", "longitude": 10})", std::nullopt},
      {R"([41, 29])", std::nullopt},
      {R"(not json)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // The body is passed as raw bytes, so the last row feeds an empty QByteArray.
    EXPECT_EQ(parseUserLocation(QByteArray(c.body)), c.expected) << c.body;
  }
}

// A 500 from the first service is not fatal; the second service's answer is used. Both requests
// must ask for JSON.
TEST(UserLocationLookup, MovesOnFromAFailingServiceToTheNextOne) {
  HttpTestServer first;
  HttpTestServer second;
  first.route("/json/", ScriptedResponse::text(500, "oops"));
  second.route("/", ScriptedResponse::json(R"({"success": true, "latitude": 59.33, "longitude": 18.07})"));
  UserLocationLookup lookup({first.url("/json/"), second.url("/")});
  const auto point = test::runTask(lookup.resolve(), std::chrono::seconds(10));
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ(*point, (GeoPoint{59.33, 18.07}));
  ASSERT_EQ(first.hits("/json/"), 1);
  ASSERT_EQ(second.hits("/"), 1);
  EXPECT_EQ(first.lastRequest()->header("accept"), QByteArray("application/json"));
  EXPECT_EQ(second.lastRequest()->header("accept"), QByteArray("application/json"));
}

// The first answer gives its coordinates as strings and is still usable, so the second service
// must see no request at all.
TEST(UserLocationLookup, StopsAtTheFirstUsableAnswer) {
  HttpTestServer first;
  HttpTestServer second;
  first.route("/json/", ScriptedResponse::json(R"({"latitude": "41.0", "longitude": "29.0"})"));
  second.route("/", ScriptedResponse::json(R"({"latitude": 1, "longitude": 2})"));
  UserLocationLookup lookup({first.url("/json/"), second.url("/")});
  EXPECT_EQ(test::runTask(lookup.resolve(), std::chrono::seconds(10)), (GeoPoint{41.0, 29.0}));
  EXPECT_EQ(second.hits("/"), 0);
}

// Three ways to fail in a row: nothing listening, an explicit "success": false, and a 0,0
// position. Each reachable server is asked exactly once before the lookup gives up.
TEST(UserLocationLookup, GivesNoneWhenEveryServiceFails) {
  HttpTestServer first;
  HttpTestServer second;
  first.route("/json/", ScriptedResponse::json(R"({"success": false})"));
  second.route("/", ScriptedResponse::json(R"({"latitude": 0, "longitude": 0})"));
  // The unreachable URL comes first, so the lookup must move on after a connection failure as well
  // as after a bad body.
  const QString closed = QStringLiteral("http://127.0.0.1:%1/").arg(HttpTestServer::closedPort());
  UserLocationLookup lookup({closed, first.url("/json/"), second.url("/")});
  EXPECT_EQ(test::runTask(lookup.resolve(), std::chrono::seconds(10)), std::nullopt);
  EXPECT_EQ(first.hits("/json/"), 1);
  EXPECT_EQ(second.hits("/"), 1);
}

// The lookup follows the redirect to /where and parses the body found there.
TEST(UserLocationLookup, ARedirectCountsAsAnAnswer) {
  HttpTestServer server;
  server.route("/json/", ScriptedResponse::redirect("/where"));
  server.route("/where", ScriptedResponse::json(R"({"lat": 48.2, "lon": 16.37})"));
  UserLocationLookup lookup({server.url("/json/")});
  EXPECT_EQ(test::runTask(lookup.resolve(), std::chrono::seconds(10)), (GeoPoint{48.2, 16.37}));
}

// Only the scheme and the path endings are checked; the hosts themselves are not pinned.
TEST(UserLocationLookup, TheDefaultServicesAreTwoHttpsAddresses) {
  const QStringList urls = UserLocationLookup::defaultServiceUrls();
  ASSERT_EQ(urls.size(), 2);
  EXPECT_TRUE(urls[0].startsWith("https://") && urls[0].endsWith("/json/"));
  EXPECT_TRUE(urls[1].startsWith("https://") && urls[1].endsWith("/"));
}

}  // namespace
}  // namespace tamrik

/*
 * Checks how a Server record turns its stored name, city and country code into a resolved country,
 * a cleaned and displayed name, a flag emoji and a map point, and how the country-position table
 * behaves across every two-letter code. It also fixes ping formatting and restricted-transport
 * detection, the choice of a best server by latency or throughput order with preferred ids, and
 * how ServerCatalog::mergeServers handles repeated ids. The local server() helper builds records
 * that differ only in id (also used as name), ping, the auto-recommended mark and the transport,
 * so each ordering case varies just those fields.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "servers/import/server_catalog.h"
#include "servers/models/country_positions.h"
#include "servers/models/server_display.h"

using namespace tamrik;

namespace {
// Builds a QString from a UTF-8 literal, so flag emoji and non-ASCII names reach the Server fields
// intact.
QString u8(const char* s) { return QString::fromUtf8(s); }

// The transport goes into a VlessMeta, so every server built here has vless set, unlike Server{},
// which has none.
Server server(const char* id, int ping, bool autoRecommended = false, const char* network = "tcp") {
  Server s;
  s.id = u8(id);
  s.name = u8(id);
  s.ping = ping;
  s.autoRecommended = autoRecommended;
  VlessMeta meta;
  meta.network = u8(network);
  s.vless = meta;
  return s;
}
}  // namespace

TEST(ServerDisplay, NamesFlagsAndPlaces) {
  const struct {
    const char* name;
    const char* city;
    // "UN" is the stored code used by most cases for an unknown country, so the name or city must
    // supply it.
    const char* stored;
    const char* code;
    const char* clean;
    const char* display;
    const char* flag;
    std::pair<double, double> point;
  } cases[] = {
      {"🇩🇪 🇳🇱  Germany", "", "UN", "DE", "Germany", "Germany", "🇩🇪", {50.1109, 8.6821}},
      {"Netherlands", "", "UN", "NL", "Netherlands", "Netherlands", "🇳🇱", {52.3676, 4.9041}},
      {"🇩🇪", "", "UN", "DE", "", "DE", "🇩🇪", {50.1109, 8.6821}},
      // The importer's own guess counts: a French server is drawn in Paris.
      {"Paris 1", "France", "FR", "FR", "Paris 1", "Paris 1", "🇫🇷", {48.8566, 2.3522}},
      {"Paris 1", "Unknown", "UN", "", "Paris 1", "Paris 1", "🌐", {41.0082, 28.9784}},
      {"Istanbul", "Turkey", "TR", "TR", "Istanbul", "Istanbul", "🇹🇷", {41.0082, 28.9784}},
      {"türkiye", "Turkey", "TR", "TR", "Turkey", "Turkey", "🇹🇷", {41.0082, 28.9784}},
      {"Turkey Istanbul 2", "Turkey", "TR", "TR", "Turkey Istanbul 2", "Turkey Istanbul 2", "🇹🇷", {41.0082, 28.9784}},
      {"Lithuania", "Latvia", "LV", "LT", "Latvia", "Latvia", "🇱🇹", {54.6872, 25.2797}},
      {"Ukraine 1", "Ukraine", "UA", "UA", "Ukraine 1", "Ukraine 1", "🇺🇦", {50.4501, 30.5234}},
      {"Fast Amsterdam", "Unknown", "UN", "NL", "Fast Amsterdam", "Fast Amsterdam", "🇳🇱", {52.3676, 4.9041}},
      {"Swedish node", "Unknown", "UN", "SE", "Swedish node", "Swedish node", "🇸🇪", {59.3293, 18.0686}},
      {"Jerusalem", "Unknown", "UN", "", "Jerusalem", "Jerusalem", "🌐", {41.0082, 28.9784}},
      {"Indiana", "Unknown", "UN", "", "Indiana", "Indiana", "🌐", {41.0082, 28.9784}},
      {"Origami", "Unknown", "UN", "", "Origami", "Origami", "🌐", {41.0082, 28.9784}},
      {"X", "United States", "UN", "US", "X", "X", "🇺🇸", {40.7128, -74.006}},
      {"🇪🇺 Europe", "", "UN", "EU", "Europe", "Europe", "🇪🇺", {41.0082, 28.9784}},
  };
  for (const auto& c : cases) {
    Server s;
    s.name = u8(c.name);
    s.city = u8(c.city);
    s.countryCode = u8(c.stored);
    // Worked case: "🇩🇪 🇳🇱  Germany" resolves to DE from the first flag, and cleanName strips every
    // leading flag, leaving "Germany".
    EXPECT_EQ(s.resolvedCountryCode(), u8(c.code)) << c.name;
    EXPECT_EQ(s.cleanName(), u8(c.clean)) << c.name;
    // When the clean name is empty, as for a name that is only "🇩🇪", the display name falls back
    // to the resolved code, "DE".
    EXPECT_EQ(s.displayName(), u8(c.display)) << c.name;
    EXPECT_EQ(s.flagEmoji(), u8(c.flag)) << c.name;
    EXPECT_EQ(s.coordinatesForMap(), c.point) << c.name;
    // The single-flag form is the flag, a space and the display name, or the flag alone when the
    // display name is empty.
    EXPECT_EQ(s.displayNameSingleFlag(), u8(c.display).isEmpty() ? u8(c.flag) : u8(c.flag) + u8(" ") + u8(c.display));
  }
}

// Countries outside the short table of server cities are drawn at their own
// point, each apart from the others; a name that gives no country at all, or a
// code that is no country, keeps the common fallback point.
TEST(ServerDisplay, EveryCountryHasItsOwnPlaceOnTheMap) {
  // The shared point used when no country is found, when a code names no country, and for entries
  // of the short city table that map there.
  const std::pair<double, double> fallback{41.0082, 28.9784};
  const struct {
    const char* name;
    const char* code;
    std::pair<double, double> point;
  } cases[] = {
      {"🇰🇷 Seoul", "KR", {35.9078, 127.7669}},
      {"🇧🇷 São Paulo", "BR", {-14.235, -51.9253}},
      {"🇦🇺 Sydney", "AU", {-25.2744, 133.7751}},
      {"🇨🇦 Toronto", "CA", {56.1304, -106.3468}},
      {"🇦🇷 Buenos Aires", "AR", {-38.4161, -63.6167}},
      {"🇭🇰 Hong Kong", "HK", {22.3964, 114.1095}},
      {"🇸🇸 Juba", "SS", {7.6578, 30.3852}},
      // The short table's entries stay as they are.
      {"🇹🇷 Istanbul", "TR", fallback},
      {"🇩🇪 Frankfurt", "DE", {50.1109, 8.6821}},
      {"🇺🇸 New York", "US", {40.7128, -74.006}},
      // Two regional letters that name no country, and no country at all.
      {"🇶🇶 Nowhere", "QQ", fallback},
      {"🇪🇺 Europe", "EU", fallback},
      {"Origami", "", fallback},
  };
  for (const auto& c : cases) {
    Server s;
    s.name = u8(c.name);
    EXPECT_EQ(s.resolvedCountryCode(), u8(c.code)) << c.name;
    EXPECT_EQ(s.coordinatesForMap(), c.point) << c.name;
  }
  // Lookup takes only an exact upper-case two-letter code, so lower case, three letters and the
  // empty string give nothing.
  EXPECT_EQ(countryPosition(u"kr"), std::nullopt);
  EXPECT_EQ(countryPosition(u"KOR"), std::nullopt);
  EXPECT_EQ(countryPosition(u""), std::nullopt);

  // Every country of the full table is somewhere of its own, inside the map's
  // range, and no two share a point.
  EXPECT_GE(countryPositionCount(), 249);
  QSet<QPair<double, double>> points;
  int found = 0;
  // Scans all 676 pairs of upper-case letters. Together with the count check below, this shows the
  // table has no key outside that set.
  for (char a = 'A'; a <= 'Z'; ++a) {
    for (char b = 'A'; b <= 'Z'; ++b) {
      const QString code = QString(QChar(a)) + QChar(b);
      const auto point = countryPosition(code);
      if (!point) continue;
      ++found;
      EXPECT_GE(point->first, -90.0) << code.toStdString();
      EXPECT_LE(point->first, 90.0) << code.toStdString();
      EXPECT_GE(point->second, -180.0) << code.toStdString();
      EXPECT_LE(point->second, 180.0) << code.toStdString();
      // No country may sit at (0, 0).
      EXPECT_TRUE(point->first != 0.0 || point->second != 0.0) << code.toStdString();
      points.insert({point->first, point->second});
    }
  }
  EXPECT_EQ(found, countryPositionCount());
  // A set holding as many points as there are countries proves that no two countries share a
  // point.
  EXPECT_EQ(points.size(), found);
}

TEST(ServerDisplay, FlagsForOddCodes) {
  // Empty, one-letter, three-letter, digit-bearing and unknown codes such as "ZZ" or "WW" all give
  // the globe. Lower-case "aa" gives it too, while " de " below is trimmed and still resolves.
  for (const char* code : {"", "W", "WW", "aa", "ZZ", "USA", "1A"}) EXPECT_EQ(_countryCodeToEmoji(u8(code)), u8("🌐")) << code;
  EXPECT_EQ(_countryCodeToEmoji(u8(" de ")), u8("🇩🇪"));
  EXPECT_EQ(_countryCodeToEmoji(u8("EU")), u8("🇪🇺"));
  EXPECT_EQ(_flagEmojiToCountryCode(u8("🇳🇱 x")), u8("NL"));
  EXPECT_EQ(_flagEmojiToCountryCode(u8("NL")), std::nullopt);
  // Leading white space and every leading flag, with the spaces between them, are removed; a flag
  // later in the name stays, and trailing space is trimmed.
  EXPECT_EQ(_stripLeadingFlag(u8("  🇩🇪🇳🇱 🇫🇷 Berlin 🇩🇪 ")), u8("Berlin 🇩🇪"));
  EXPECT_EQ(_stripLeadingFlag(u8("Berlin")), u8("Berlin"));
}

TEST(ServerDisplay, CleanCityAndDisplayNameSingleFlag) {
  Server s;
  s.name = QString();
  s.city = u8("🇱🇻 lithuania");
  s.countryCode = u8("LV");
  // The flag is stripped from the city, and the stored code LV decides the city name, so
  // "lithuania" becomes "Latvia".
  EXPECT_EQ(s.cleanCity(), u8("Latvia"));
  s.city = QString();
  s.countryCode = u8("UN");
  // With no name, no city and an unknown code, nothing is displayed, and the single-flag form is
  // only the globe.
  EXPECT_EQ(s.displayName(), QString());
  EXPECT_EQ(s.displayNameSingleFlag(), u8("🌐"));
}

TEST(ServerDisplay, FormattedPingAndRestrictedNetworks) {
  Server s;
  s.ping = 87;
  EXPECT_EQ(s.formattedPing(), u8("87 ms"));
  s.ping = 0;
  // Zero and negative pings both count as unmeasured.
  EXPECT_EQ(s.formattedPing(), u8("-"));
  s.ping = -1;
  EXPECT_EQ(s.formattedPing(), u8("-"));
  s.ping = 87;
  s.isAvailable = false;
  // An unavailable server shows "n/a" even though it has a ping.
  EXPECT_EQ(s.formattedPing(), u8("n/a"));

  // A server without VLESS metadata has no transport and so is not restricted.
  EXPECT_FALSE(Server{}.isRestrictedNetwork());
  EXPECT_TRUE(server("a", 1, false, "WS").isRestrictedNetwork());
  EXPECT_TRUE(server("a", 1, false, "xhttp").isRestrictedNetwork());
  EXPECT_FALSE(server("a", 1, false, "grpc").isRestrictedNetwork());
  // The transport's name in any case, and only the whole name.
  for (const char* restricted : {"ws", "Ws", "XHTTP", "xHttp"}) {
    EXPECT_TRUE(server("a", 1, false, restricted).isRestrictedNetwork()) << restricted;
  }
  // No trimming or prefix match: " ws", "wss" and "xhttp2" are not restricted.
  for (const char* other : {"", "w", "wss", "xhttp2", " ws", "httpupgrade", "tcp"}) {
    EXPECT_FALSE(server("a", 1, false, other).isRestrictedNetwork()) << other;
  }
}

TEST(PickBestServer, ThroughputOrder) {
  // Auto-recommended WebSocket beats plain TCP with a lower ping.
  EXPECT_EQ(pickBestServer({server("tcp", 10), server("ws", 200, true, "ws")}, {}, false).id, u8("ws"));
  // Without the mark, TCP beats WebSocket.
  EXPECT_EQ(pickBestServer({server("ws", 10, false, "ws"), server("tcp", 200)}, {}, false).id, u8("tcp"));
  // Unmeasured servers come after measured ones; ties go by id.
  EXPECT_EQ(pickBestServer({server("b", 0), server("c", 500), server("a", -1)}, {}, false).id, u8("c"));
  EXPECT_EQ(pickBestServer({server("b", 0), server("a", -1)}, {}, false).id, u8("a"));
}

TEST(PickBestServer, LatencyOrderAndPreferredIds) {
  const QList<Server> list = {server("ws", 20, true, "ws"), server("tcp", 10), server("far", 300)};
  // In latency order the lowest ping wins, even over an auto-recommended WebSocket server.
  EXPECT_EQ(pickBestServer(list, {}, true).id, u8("tcp"));
  // Preferred ids narrow the candidates to those present; an id that is not in the list is
  // ignored.
  EXPECT_EQ(pickBestServer(list, {u8("far"), u8("gone")}, true).id, u8("far"));
  // None of the favourites is present: every server competes.
  EXPECT_EQ(pickBestServer(list, {u8("gone")}, true).id, u8("tcp"));
  // The caller's list is not reordered.
  EXPECT_EQ(list.first().id, u8("ws"));

  // The first of a stable sort's order, over lists with ties, repeated ids,
  // restricted transports in any case, unmeasured and unavailable pings.
  std::mt19937 random(7);
  const char* networks[] = {"tcp", "ws", "WS", "xhttp", "grpc"};
  for (int round = 0; round < 200; ++round) {
    QList<Server> servers;
    const int count = 1 + int(random() % 40);
    for (int i = 0; i < count; ++i) {
      const QByteArray id = "s" + QByteArray::number(int(random() % 25));
      // Pings come out as -50, 0, 50, 100, 150 or 200, and about one server in four is
      // auto-recommended.
      Server s = server(id.constData(), int(random() % 6) * 50 - 50, random() % 4 == 0, networks[random() % 5]);
      s.name = QString::number(i);  // tells apart servers of one id
      servers << s;
    }
    QSet<QString> preferred;
    // Preferred ids run up to s29 while servers only use s0 to s24, so some rounds prefer ids that
    // match nothing.
    for (int i = 0; i < int(random() % 3); ++i) preferred.insert(u8("s") + QString::number(int(random() % 30)));
    for (const bool latency : {true, false}) {
      QList<Server> sorted;
      // Reference model: keep preferred servers, fall back to all of them when none match,
      // stable-sort with the same comparator, and take the first.
      for (const Server& s : servers)
        if (preferred.contains(s.id)) sorted << s;
      if (sorted.isEmpty()) sorted = servers;
      std::stable_sort(sorted.begin(), sorted.end(), latency ? _compareServerByLatency : _compareServerByThroughput);
      const Server best = pickBestServer(servers, preferred, latency);
      EXPECT_EQ(best.id, sorted.first().id) << round;
      // Comparing names as well shows that among servers of one id and equal rank, the earliest in
      // the input wins.
      EXPECT_EQ(best.name, sorted.first().name) << round;
    }
  }

  // An empty list yields a placeholder server with these fixed defaults.
  const Server none = pickBestServer({}, {}, false);
  EXPECT_EQ(none.name, u8("Unknown"));
  EXPECT_EQ(none.countryCode, u8("XX"));
  EXPECT_EQ(none.ping, -1);
  EXPECT_EQ(none.coreType, CoreType::xray);
  EXPECT_FALSE(none.vless.has_value());
  EXPECT_EQ(none.id, QString());
  EXPECT_EQ(none.flagEmoji(), u8("🌐"));
  // firstOrNull returns std::nullopt for an empty list and the first element otherwise.
  EXPECT_EQ(firstOrNull(QList<int>{}), std::nullopt);
  EXPECT_EQ(firstOrNull(QList<int>{4, 5}), 4);
}

TEST(MergeServers, KeepsFirstPositionAndMeasuredPing) {
  Server a = server("A", 50);
  Server a2 = server("A", 0);
  a2.name = u8("renamed");
  const auto merged = ServerCatalog::mergeServers({a, server("B", 7), a2});
  ASSERT_EQ(merged.size(), 2);
  // A later record of the same id replaces the earlier one's fields but keeps its position; its
  // ping of 0 does not overwrite the measured 50.
  EXPECT_EQ(merged[0].name, u8("renamed"));
  EXPECT_EQ(merged[0].ping, 50);
  EXPECT_EQ(merged[1].id, u8("B"));

  // Between 0 and -1, neither of which is a measurement, the first value stays.
  EXPECT_EQ(ServerCatalog::mergeServers({server("A", 0), server("A", -1)})[0].ping, 0);
  // A later measured ping replaces an earlier measured one.
  EXPECT_EQ(ServerCatalog::mergeServers({server("A", 10), server("A", 30)})[0].ping, 30);

  // Repeats after a run of new ids, several of them: "id:ping" in and out.
  struct Case {
    QStringList in;
    QStringList out;
  } cases[] = {
      {{"A:1", "B:2", "C:3"}, {"A:1", "B:2", "C:3"}},
      {{"A:1", "B:2", "C:3", "B:0", "D:4", "A:9", "E:5"}, {"A:9", "B:2", "C:3", "D:4", "E:5"}},
      {{"A:1", "A:0", "A:-1", "B:2"}, {"A:1", "B:2"}},
  };
  for (const Case& c : cases) {
    QList<Server> in;
    // Each item is split at the colon into an id and a ping.
    for (const QString& item : c.in) in.append(server(item.section(QChar(u':'), 0, 0).toUtf8().constData(), item.section(QChar(u':'), 1).toInt()));
    QStringList out;
    for (const Server& s : ServerCatalog::mergeServers(in)) out.append(s.id + ':' + QString::number(s.ping));
    EXPECT_EQ(out, c.out) << c.in.join(',').toStdString();
  }
  // A list without repeats comes back shared.
  const QList<Server> unique = {server("A", 1), server("B", 2)};
  // With no repeats, the input list itself is returned: it shares its data instead of being
  // copied.
  EXPECT_TRUE(ServerCatalog::mergeServers(unique).isSharedWith(unique));
}

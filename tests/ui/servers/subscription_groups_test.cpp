/*
 * Tests the rules that turn servers, subscription addresses and stored ids into cards, and the
 * small display rules of the server list. _loadSubscriptionGroups is fed servers, addresses
 * prepared by groupAddresses, a stored-id map, metadata and a localization, and each result is
 * reduced to a GroupShape so a whole list of cards compares in one check. Other tests cover
 * _bestPing, _buildGroupsCacheKey (which state changes cause a regroup), flag pictures, the avatar
 * letter, the card summary, row highlights and the connect button texts.
 */
#include <gtest/gtest.h>

#include "servers/import/vless_import.h"
#include "ui/common/shipped_pictures.h"
#include "ui/servers/server_list_rules.h"
#include "ui/servers/subscription_groups.h"
#include "ui/support/fake_controller_port.h"
#include "ui/theme/qt_printers.h"

using tamrik::AppLocalizations;
using tamrik::Server;
using tamrik::SubscriptionMeta;
using tamrik::SubscriptionMetaMap;
using tamrik::SubscriptionServerIdsMap;
using tamrik::VlessImport;
using tamrik::VpnConnectionState;
using tamrik::test::makeServer;
using tamrik::test::stateWith;
using namespace tamrik::ui;

namespace {

// English texts, so fallback titles read "Local servers" and "Subscription N".
const AppLocalizations kEn = AppLocalizations::forLanguageCode("en");

QStringList idsOf(const QList<Server>& servers) {
  QStringList ids;
  for (const auto& s : servers) ids << s.id;
  return ids;
}

// Keys are inserted in the order given; the canonical-key test depends on that order being kept.
SubscriptionServerIdsMap idMap(std::initializer_list<std::pair<QString, QStringList>> entries) {
  SubscriptionServerIdsMap map;
  for (const auto& [k, v] : entries) map.insert(k, v);
  return map;
}

// One row per group: id, title, server ids, best ping (-1: none).
struct GroupShape {
  QString id;
  QString title;
  QStringList servers;
  int bestPing;
  bool operator==(const GroupShape&) const = default;
};

// Lets gtest print a mismatching card as {id, title, ids, ping} rather than as raw bytes.
void PrintTo(const GroupShape& g, std::ostream* os) {
  *os << "{" << g.id.toStdString() << ", " << g.title.toStdString() << ", " << g.servers.join(',').toStdString() << ", "
      << g.bestPing << "}";
}

// A card with no measured ping compares as -1.
std::vector<GroupShape> shapes(const QList<SubscriptionGroupVm>& groups) {
  std::vector<GroupShape> out;
  for (const auto& g : groups) out.push_back({g.id, g.title, idsOf(g.servers), g.bestPing.value_or(-1)});
  return out;
}

// The id a subscription card is expected to carry: its address's index in the list, then
// _javaStringHash of the address.
QString sub(int index, const QString& url) {
  return QStringLiteral("sub_%1_%2").arg(index).arg(VlessImport::_javaStringHash(url));
}

TEST(SubscriptionGroups, GroupsByStoredIdsInAddressOrderThenLocal) {
  const QString a = "https://a.example/s", b = "https://b.example/s";
  const QList<Server> servers = {makeServer("s1", "One", "DE", "Berlin", 87), makeServer("s2", "Two", "FR", "Paris", 40),
                                 makeServer("s3", "Three", "NL", "Amsterdam", -1)};
  struct Case {
    const char* name;
    QList<Server> servers;
    QStringList urls;
    SubscriptionServerIdsMap ids;
    std::vector<GroupShape> expected;
  };
  // In the first case a's only stored id, zz, matches no server, so a yields no card, yet opaque-b
  // keeps index 1 and, having no host, is titled "Subscription 2". Best pings skip -1: s1's 87 and
  // s3's -1 give the local card 87. A repeated stored id shows twice. With a trailing slash the id
  // is still built from b without it, and s3 alone gives -1.
  const Case cases[] = {
      {"an address without servers is skipped but keeps its index",
       servers, {a, "opaque-b"}, idMap({{a, {"zz"}}, {"opaque-b", {"s1", "s2", "s3"}}}),
       {{sub(1, "opaque-b"), "Subscription 2", {"s1", "s2", "s3"}, 40}}},
      {"stored id order and repeats",
       servers, {b}, idMap({{b, {"s2", "s1", "s2", "s3"}}}),
       {{sub(0, b), "b.example", {"s2", "s1", "s2", "s3"}, 40}}},
      {"unlisted servers go last into the local group, in list order",
       servers, {a}, idMap({{a, {"s2"}}}),
       {{sub(0, a), "a.example", {"s2"}, 40}, {"local", "Local servers", {"s1", "s3"}, 87}}},
      {"a server under two addresses shows in both",
       servers, {a, b}, idMap({{a, {"s1"}}, {b, {"s1", "s2", "s3"}}}),
       {{sub(0, a), "a.example", {"s1"}, 87}, {sub(1, b), "b.example", {"s1", "s2", "s3"}, 40}}},
      {"no maps: everything local", servers, {a}, {}, {{"local", "Local servers", {"s1", "s2", "s3"}, 40}}},
      {"no servers: no groups", {}, {a}, idMap({{a, {"s1"}}}), {}},
      {"the address with a trailing slash finds its entry",
       servers, {b + "/"}, idMap({{b + "/", {"s3"}}, {a, {"s1", "s2"}}}),
       {{sub(0, b), "b.example", {"s3"}, -1}, {"local", "Local servers", {"s1", "s2"}, 40}}},
  };
  for (const auto& c : cases) {
    // No metadata is passed, so titles come from the address or from the numbered fallback.
    const auto groups = _loadSubscriptionGroups(c.servers, groupAddresses(c.urls), c.ids, {}, kEn);
    EXPECT_EQ(shapes(groups), c.expected) << c.name;
  }
}

TEST(SubscriptionGroups, TheCanonicalFallbackTakesTheFirstStoredKey) {
  // Both stored keys match only through their canonical form; the map's stored
  // order decides, where a sorted map would pick the other one.
  const QList<Server> servers = {makeServer("x", "X"), makeServer("y", "Y")};
  const auto ids = idMap({{"https://h.com:9/s", {"x"}}, {"https://h.com:8/s", {"y"}}});
  const auto groups = _loadSubscriptionGroups(servers, {"https://h.com/s"}, ids, {}, kEn);
  // y is under the key not chosen, so it falls to the local card.
  ASSERT_EQ(groups.size(), 2);
  EXPECT_EQ(idsOf(groups[0].servers), QStringList{"x"});
  EXPECT_EQ(groups[1].id, "local");
}

// Metadata replaces the host as title and passes the description and the link on to the card.
TEST(SubscriptionGroups, MetadataGivesTitleDescriptionAndSupportLink) {
  const QString a = "https://a.example/s";
  SubscriptionMeta meta;
  meta.title = "Fast Provider";
  meta.description = "Best nodes";
  meta.telegramUrl = "https://t.me/fastprovider";
  SubscriptionMetaMap metas;
  metas.insert(a, meta);
  const auto groups = _loadSubscriptionGroups({makeServer("s1", "One")}, {a}, idMap({{a, {"s1"}}}), metas, kEn);
  ASSERT_EQ(groups.size(), 1);
  EXPECT_EQ(groups[0].title, "Fast Provider");
  EXPECT_EQ(groups[0].description, QString("Best nodes"));
  EXPECT_EQ(groups[0].telegramUrl, QString("https://t.me/fastprovider"));
}

// Zero and -1 are not measurements: {0, -1, 87, 40} gives 40, only {0, -1} or nothing gives none,
// and 1 counts.
TEST(SubscriptionGroups, BestPingIsTheSmallestMeasuredOne) {
  struct Case {
    QList<int> pings;
    std::optional<int> expected;
  };
  const Case cases[] = {{{0, -1, 87, 40}, 40}, {{0, -1}, std::nullopt}, {{}, std::nullopt}, {{1}, 1}};
  for (const auto& c : cases) {
    QList<Server> servers;
    for (int p : c.pings) servers << makeServer(QString::number(servers.size()), "S", "DE", "Berlin", p);
    EXPECT_EQ(_bestPing(servers), c.expected);
  }
}

// Equal states with an equal stores revision give equal keys; each case changes one input,
// revision 1 standing for stores written since.
TEST(SubscriptionGroups, TheKeyFollowsIdsPingsAddressesLanguageAndStores) {
  const auto base = tamrik::test::withSubscriptionUrls(stateWith({makeServer("s1", "One", "DE", "B", 10)}), {"https://a/s"});
  const auto key = _buildGroupsCacheKey(base, 0);
  EXPECT_EQ(key, _buildGroupsCacheKey(base, 0));
  struct Case {
    const char* name;
    tamrik::ProfileUiState state;
    int revision;
  };
  const Case changed[] = {
      {"ping", tamrik::test::withSubscriptionUrls(stateWith({makeServer("s1", "One", "DE", "B", 11)}), {"https://a/s"}), 0},
      {"id", tamrik::test::withSubscriptionUrls(stateWith({makeServer("s2", "One", "DE", "B", 10)}), {"https://a/s"}), 0},
      {"address", tamrik::test::withSubscriptionUrls(base, {"https://b/s"}), 0},
      {"language", tamrik::test::withLanguage(base, "de"), 0},
      {"stores written", base, 1},
  };
  for (const auto& c : changed) EXPECT_NE(_buildGroupsCacheKey(c.state, c.revision), key) << c.name;
  // A name or the selection alone does not regroup.
  EXPECT_EQ(_buildGroupsCacheKey(tamrik::test::withSubscriptionUrls(
                                     stateWith({makeServer("s1", "Renamed", "DE", "B", 10)}, QString("s1")), {"https://a/s/"}),
                                 0),
            key);
}

// Every chip of the table, the lock and the earth name a picture the app ships,
// and it is drawn at the chip's size in device pixels.
TEST(ServerListRules, EveryFlagAssetIsShippedAndDrawnAtTheChipsSize) {
  struct Case {
    QString code;
    bool lockdown;
    QString file;
  };
  // Country codes match in either letter case, the lockdown flag wins over the country, and a code
  // without its own picture, or none, gets the earth picture.
  const Case cases[] = {{"AM", false, "armenya.png"},        {"AT", false, "austria.png"},
                        {"bg", false, "belgaria.png"},       {"DE", false, "germany.png"},
                        {"EE", false, "estonia.png"},        {"IL", false, "israel.png"},
                        {"IN", false, "india.png"},          {"kz", false, "kazaxstan.png"},
                        {"NL", false, "netherlands.png"},    {"RU", false, "ru.png"},
                        {"SE", false, "sweden.png"},         {"LV", false, "flag_latvia.png"},
                        {"LT", false, "flag_lithuania.png"}, {"TR", false, "flag_turkey.png"},
                        {"us", false, "usa.png"},            {"DE", true, "lock_down.png"},
                        {"GB", false, "qs_tile_earth.png"},  {"", false, "qs_tile_earth.png"}};
  for (const auto& c : cases) {
    Server s = makeServer("x", "Name", c.code, "Nowhere");
    s.isLockdown = c.lockdown;
    EXPECT_EQ(_serverFlagAsset(s), "app/src/main/res/drawable/" + c.file) << c.code.toStdString();
    EXPECT_EQ(serverFlagSource(s), "image://shipped-picture/" + c.file) << c.code.toStdString();
    // Each picture is drawn at 18 by 14 times the device pixel ratio; the centre pixel is opaque
    // and the top-left corner is not.
    for (const qreal ratio : {1.0, 1.25, 2.0}) {
      const QSize drawn = QSize(18, 14) * ratio;
      const QImage picture = ShippedPictures::shared().image(c.file, drawn);
      EXPECT_EQ(picture.size(), drawn) << c.file.toStdString() << " at " << ratio;
      ASSERT_FALSE(picture.isNull()) << c.file.toStdString();
      EXPECT_EQ(qAlpha(picture.pixel(drawn.width() / 2, drawn.height() / 2)), 255) << c.file.toStdString();
      EXPECT_LT(qAlpha(picture.pixel(0, 0)), 255) << c.file.toStdString() << ": the chip's corners are rounded";
    }
  }
}

TEST(ServerListRules, AvatarLetterIsTheFirstCodePointUpperCased) {
  const QString script = QString::fromUcs4(U"\U0001D49Cbc");
  struct Case {
    QString title;
    QString letter;
  };
  // A blank or empty title gives "S", leading spaces are skipped, a letter outside the basic plane
  // is kept whole rather than cut to half a surrogate pair, and ä is upper-cased.
  const Case cases[] = {{"  ", "S"}, {"", "S"}, {" beta", "B"}, {script, QString::fromUcs4(U"\U0001D49C")}, {"ä", "Ä"}};
  for (const auto& c : cases) EXPECT_EQ(avatarLetter(c.title), c.letter) << c.title.toStdString();
}

TEST(ServerListRules, SummaryInEveryLanguage) {
  struct Case {
    const char* lang;
    std::optional<int> best;
    int count;
    QString text;
  };
  // Russian puts the count after its word; Spanish has its own mark for no ping but the English
  // count text.
  const Case cases[] = {{"en", std::nullopt, 3, "n/a  -  3 servers"},
                        {"ru", std::nullopt, 3, QString::fromUtf8("н/д  -  серверов: 3")},
                        {"es", std::nullopt, 3, "n/d  -  3 servers"},
                        {"en", 87, 12, "87 ms  -  12 servers"}};
  for (const auto& c : cases)
    EXPECT_EQ(groupSummary(c.best, c.count, AppLocalizations::forLanguageCode(c.lang)), c.text) << c.lang;
}

TEST(ServerListRules, ConnectedWinsOverSelectedAndConnectingIsNotConnected) {
  const QList<Server> servers = {makeServer("a", "A"), makeServer("b", "B")};
  struct Case {
    const char* name;
    VpnConnectionState connection;
    std::optional<QString> selected, connected;
    RowHighlight a;
  };
  // Connected only when the state is connected and the connected id is this row's; connecting, or
  // connected to another server, leaves the selected highlight.
  const Case cases[] = {
      {"selected and connected", VpnConnectionState::connected, QString("a"), QString("a"), RowHighlight::connected},
      {"connecting with the same id", VpnConnectionState::connecting, QString("a"), QString("a"), RowHighlight::selected},
      {"connected elsewhere", VpnConnectionState::connected, QString("a"), QString("b"), RowHighlight::selected},
      {"neither", VpnConnectionState::disconnected, QString("b"), std::nullopt, RowHighlight::plain},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rowHighlight(stateWith(servers, c.selected, c.connection, c.connected), "a"), c.a) << c.name;
  }
}

TEST(ServerListRules, ConnectButtonNamesTheSelectedServerWithoutItsFlag) {
  Server berlin = makeServer("b1", "Berlin 1", "DE", "Berlin", 42);
  const auto en = AppLocalizations::forLanguageCode("en");
  struct Case {
    const char* name;
    tamrik::ProfileUiState state;
    QString title, subtitle;
    bool enabled;
  };
  // Connected uses the name with a single flag, other states the full display name; connecting
  // disables the button, and connected with no known server says the session is active.
  const Case cases[] = {
      {"nothing selected", stateWith({berlin}), "Connect", "Select a server first", true},
      {"selected", stateWith({berlin}, QString("b1")), "Connect", berlin.displayName(), true},
      {"connecting", stateWith({berlin}, QString("b1"), VpnConnectionState::connecting), "Connecting...",
       berlin.displayName(), false},
      {"connected", stateWith({berlin}, QString("b1"), VpnConnectionState::connected, QString("b1")), "Connected",
       berlin.displayNameSingleFlag(), true},
      {"connected to nothing known", stateWith({}, std::nullopt, VpnConnectionState::connected), "Connected",
       "Session is active", true},
  };
  for (const auto& c : cases) {
    const auto texts = listConnectTexts(c.state, en);
    EXPECT_EQ(texts.label, c.title) << c.name;
    EXPECT_EQ(texts.subtitle, c.subtitle) << c.name;
    EXPECT_EQ(texts.enabled, c.enabled) << c.name;
  }
}

}  // namespace

/*
 * Drives the server list screen and two of its parts, the latency badge and the flag and avatar
 * pictures, in harness windows. The ServerListPage fixture owns a fake controller port whose
 * stores map each subscription address to its server ids and metadata. Tests publish a state
 * through the port, load the screen, and read rows, badges and group headers by objectName, which
 * carries the server id or group id. Group ids join the subscription's position in the list with
 * the hash of its address, as groupId rebuilds them. SetUp makes every avatar download fail and
 * counts the attempts.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QPointer>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "servers/import/vless_import.h"
#include "support/async_test.h"
#include "ui/common/shipped_pictures.h"
#include "ui/servers/avatar_store.h"
#include "ui/servers/server_list_view_model.h"
#include "ui/support/fake_controller_port.h"
#include "ui/theme/qt_printers.h"
#include "ui/support/page_harness.h"
#include "ui/theme/theme_values.h"

using namespace std::chrono_literals;
using tamrik::ProfileUiState;
using tamrik::Server;
using tamrik::SubscriptionMeta;
using tamrik::VlessImport;
using tamrik::VpnConnectionState;
using tamrik::test::FakeControllerPort;
using tamrik::test::makeServer;
using tamrik::test::PageHarness;
using tamrik::test::stateWith;
using tamrik::test::withLanguage;
using tamrik::test::withSubscriptionUrls;
using tamrik::test::findIn;
using tamrik::ui::AvatarStore;
using tamrik::ui::ShippedPictures;
using tamrik::ui::ServerListViewModel;

namespace {

// The QML loaded for the screen tests: the server list filling the window.
const char* kList = "ServerListScreen { anchors.fill: parent }";
constexpr int kImageReady = 1;  // Image.Ready
// Three subscription addresses; their order in the state gives the group indices 0, 1 and 2 that
// groupId takes.
const QString kA = "https://alpha.example/sub";
const QString kB = "https://beta.example/sub";
const QString kC = "https://gamma.example/sub";

// Rebuilds a group id as the page names it. For example, index 2 with kC gives sub_2_ followed by
// the hash of kC.
QString groupId(int index, const QString& url) {
  return QStringLiteral("sub_%1_%2").arg(index).arg(VlessImport::_javaStringHash(url));
}

class ServerListPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pages never reach the network here: avatar downloads are refused and counted.
    AvatarStore::shared()->setFetch([this](QUrl) -> QCoro::Task<QByteArray> {
      ++avatarFetches;
      throw std::runtime_error("no network in page tests");
      co_return QByteArray();
    });
  }

  // Three subscriptions; pings in three bands, one unavailable, one unmeasured.
  ProfileUiState threeGroups(const QString& language) {
    // The pings fall in three bands: 40, 140 and 300 ms. b2 is marked unavailable, and c1, at 0,
    // is the unmeasured one.
    Server down = makeServer("b2", "Warsaw", "PL", "Warsaw", 30);
    down.isAvailable = false;
    const QList<Server> servers = {makeServer("a1", "Frankfurt Premium", "DE", "Frankfurt", 40),
                                   makeServer("a2", "Amsterdam", "NL", "Amsterdam", 140),
                                   makeServer("b1", "New York", "US", "New York", 300), down,
                                   makeServer("c1", "Stockholm", "SE", "Stockholm", 0)};
    // kA holds a1 and a2, kB holds b1 and b2, and kC holds c1. Only kA gets metadata, so only its
    // group has a title, a description and a support link.
    port.stores.serverIds.insert(kA, {"a1", "a2"});
    port.stores.serverIds.insert(kB, {"b1", "b2"});
    port.stores.serverIds.insert(kC, {"c1"});
    SubscriptionMeta alpha;
    alpha.title = "Alpha Network";
    alpha.description = "Fast servers in Europe, renewed every month";
    alpha.telegramUrl = "https://t.me/alpha_support";
    port.stores.meta.insert(kA, alpha);
    // a2 is the selected server, so its row is the highlighted one.
    return withLanguage(withSubscriptionUrls(stateWith(servers, QString("a2")), {kA, kB, kC}), language);
  }

  // The list's row count with headers included, or -1 when the list view was not made.
  int rows(PageHarness& page) {
    auto* list = page.find("serverListView");
    return list ? list->property("count").toInt() : -1;
  }

  FakeControllerPort port;
  int avatarFetches = 0;
};

TEST_F(ServerListPage, ShowsGroupsBadgesAndTheSelectionInEveryLanguage) {
  for (const char* language : {"en", "ru", "de"}) {
    port.publish(threeGroups(language));
    PageHarness page("screens", kList, &port, {860, 760});
    ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
    auto* vm = qobject_cast<ServerListViewModel*>(page.find("serverListModel"));
    ASSERT_NE(vm, nullptr);
    // Closing kC's card before settling leaves 3 headers plus 4 rows: a1, a2, b1 and b2.
    vm->toggleGroup(groupId(2, kC));
    page.settle(400);
    EXPECT_EQ(vm->listState(), ServerListViewModel::Groups) << language;
    EXPECT_EQ(rows(page), 3 + 4) << language;  // three headers, the collapsed one without rows
    EXPECT_EQ(page.text("groupTitle_" + groupId(0, kA)), "Alpha Network");
    EXPECT_NE(page.find("groupSupport_" + groupId(0, kA)), nullptr);
    // Group B has no metadata, so its support button exists but is hidden.
    EXPECT_FALSE(page.item("groupSupport_" + groupId(1, kB))->isVisible());
    // The collapsed card's row fades out, then goes.
    EXPECT_TRUE(tamrik::test::spinUntil([&] { return page.find("serverRow_c1") == nullptr; }, 5s)) << language;
    const QStringList badges = {page.find("serverPing_a1")->property("text").toString(),
                                page.find("serverPing_a2")->property("text").toString(),
                                page.find("serverPing_b1")->property("text").toString(),
                                page.find("serverPing_b2")->property("text").toString()};
    // Only the first three badges are compared; b2's badge is read but not checked.
    EXPECT_EQ(badges.mid(0, 3), QStringList({"40 ms", "140 ms", "300 ms"}));
    // A highlight of 1 marks the selected a2; other rows read 0.
    EXPECT_EQ(page.find("serverRow_a2")->property("highlight").toInt(), 1);
    EXPECT_EQ(page.find("serverRow_a1")->property("highlight").toInt(), 0);
    // No label is cut, and the header's buttons stay inside the page.
    for (const QString name : {"serverListTitle", "serverListImportLabel", "serverListPingLabel",
                               "serverListUpdateLabel", "serverListConnectTitle", "serverListConnectSubtitle"}) {
      auto* item = page.item(name);
      ASSERT_NE(item, nullptr) << name.toStdString();
      EXPECT_FALSE(item->property("truncated").toBool()) << language << " " << name.toStdString();
    }
    for (const QString& id : {groupId(0, kA), groupId(1, kB), groupId(2, kC)}) {
      EXPECT_FALSE(page.item("groupTitle_" + id)->property("truncated").toBool()) << language;
      EXPECT_FALSE(page.item("groupSummary_" + id)->property("truncated").toBool()) << language;
    }
    auto* update = page.item("serverListUpdate");
    const QPointF right = update->mapToScene(QPointF(update->width(), 0));
    // The update button's right edge must sit at least 11 px inside the window in each language.
    EXPECT_LE(right.x(), page.window()->width() - 11) << language;
    page.grab(QStringLiteral("server-list-%1.png").arg(language));
  }
}

// The 18-second re-sweep with a long list: the list stays where the user
// scrolled it, the card the user closed stays closed, and the rows in view show
// the new figures. The new latencies regroup once; the groups come back with the
// same structure, so no row is built anew.
TEST_F(ServerListPage, AReSweepKeepsTheScrollPositionAndTheClosedCards) {
  QList<Server> servers;
  QStringList first;
  QStringList second;
  // 400 servers at 20 + i % 200 ms, so server 150 is at 170 ms. The first 40 go to kA and the
  // other 360 to kB.
  for (int i = 0; i < 400; ++i) {
    servers << makeServer(QStringLiteral("s%1").arg(i), QStringLiteral("Node %1").arg(i), "DE", "Frankfurt", 20 + i % 200);
    (i < 40 ? first : second) << servers.last().id;
  }
  port.stores.serverIds.insert(kA, first);
  port.stores.serverIds.insert(kB, second);
  const ProfileUiState state = withSubscriptionUrls(stateWith(servers, QString("s0")), {kA, kB});
  port.publish(state);
  PageHarness page("screens", kList, &port, {860, 760});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  auto* vm = qobject_cast<ServerListViewModel*>(page.find("serverListModel"));
  ASSERT_NE(vm, nullptr);
  page.settle(200);
  ASSERT_EQ(vm->listState(), ServerListViewModel::Groups);
  // With kA's card closed, the list holds 2 headers plus kB's 360 rows.
  page.click("groupToggleTap_" + groupId(0, kA));  // the first card closed
  page.settle(400);
  auto* list = page.item("serverListView");
  ASSERT_NE(list, nullptr);
  // The position actually reached, not the 6000 asked for, becomes the baseline the sweep must
  // keep.
  list->setProperty("contentY", 6000.0);
  page.settle(200);
  const double scrolled = list->property("contentY").toDouble();
  ASSERT_GT(scrolled, 5000.0);
  const int rowsBefore = rows(page);
  EXPECT_EQ(rowsBefore, 2 + 360);
  const int runs = vm->groupingRuns();
  // Together with groupingRuns, these spies show that one regroup ran and that the model was
  // neither reset nor had rows removed.
  QSignalSpy resets(vm->groupModel(), &QAbstractItemModel::modelReset);
  QSignalSpy removed(vm->groupModel(), &QAbstractItemModel::rowsRemoved);

  // The tick's ping request is held while the state with every ping raised by 7 ms is published,
  // and only then released; server 150 goes from 170 to 177 ms.
  port.holdPings = true;
  vm->_onAutoPingTick();
  // pingCalls holds the page's first refresh and then the tick's, whose second member is true.
  ASSERT_EQ(port.pingCalls.size(), 2);  // the page's first refresh, then the tick's
  EXPECT_TRUE(port.pingCalls.last().second);
  QList<Server> measured;
  for (const Server& server : servers) measured << server.copyWith(server.ping + 7);
  port.publish(state.copyWith({.mapServers = measured}));
  port.releasePings();
  page.settle(300);

  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(vm->groupingRuns(), runs + 1);
  // The scroll position must be exactly the one measured before the sweep.
  EXPECT_EQ(list->property("contentY").toDouble(), scrolled);
  EXPECT_EQ(rows(page), rowsBefore);
  EXPECT_FALSE(vm->groupModel()->isExpanded(groupId(0, kA)));
  EXPECT_EQ(page.find("serverRow_s1"), nullptr);  // still closed
  // A row in view shows its new figure.
  const int row = vm->groupModel()->serverRow("s150");
  ASSERT_GE(row, 0);
  auto* badge = page.find("serverPing_s150");
  ASSERT_NE(badge, nullptr) << "row " << row << " is not in view";
  EXPECT_EQ(badge->property("text").toString(), measured[150].formattedPing());
}

// A row scrolled out of sight is given to a server coming into view: it shows
// that server's name and figure at once (no fade from the one before), and
// while the list holds it aside it is hidden and has no names.
TEST_F(ServerListPage, ARowScrolledAwayShowsTheNextServerAtOnceAndIsHiddenAndNamelessMeanwhile) {
  QList<Server> servers;
  QStringList ids;
  for (int i = 0; i < 400; ++i) {
    // Three latency bands in turn: a row given another server changes colour too.
    servers << makeServer(QStringLiteral("s%1").arg(i), QStringLiteral("Node %1").arg(i), "DE", "Frankfurt",
                          std::array{40, 140, 300}[i % 3] + i % 7);
    ids << servers.last().id;
  }
  port.stores.serverIds.insert(kA, ids);
  port.publish(withSubscriptionUrls(stateWith(servers, QString("s0")), {kA}));
  PageHarness page("screens", kList, &port, {860, 760});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.settle(400);
  auto* list = page.item("serverListView");
  ASSERT_NE(list, nullptr);

  // The badges of the rows made so far; a fade shows as a change of its progress.
  QList<QPointer<QObject>> badges;
  std::vector<std::unique_ptr<QSignalSpy>> fades;
  for (int i = 0; i < 40; ++i) {
    QObject* badge = page.find(QStringLiteral("serverPing_s%1").arg(i));
    if (!badge) continue;
    badges << badge;
    const QMetaObject* type = badge->metaObject();
    // Each spy watches the notify signal of swapProgress, so any emission counts as a fade.
    fades.push_back(std::make_unique<QSignalSpy>(badge, type->property(type->indexOfProperty("swapProgress")).notifySignal()));
  }
  ASSERT_GT(badges.size(), 5);

  // After the scroll, each visible row must belong to a server from 40 on, show that server's own
  // name and figure, and already show its target colour.
  list->setProperty("contentY", 6000.0);
  page.settle(200);
  int shown = 0;
  int given = 0;  // rows made before the scroll, now showing another server
  for (int i = 0; i < servers.size(); ++i) {
    auto* row = page.item(QStringLiteral("serverRow_s%1").arg(i));
    if (!row || !row->isVisible()) continue;
    ++shown;
    SCOPED_TRACE(i);
    EXPECT_GE(i, 40);
    EXPECT_EQ(page.text(QStringLiteral("serverName_s%1").arg(i)), servers[i].name);
    QObject* badge = page.find(QStringLiteral("serverPing_s%1").arg(i));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->property("text").toString(), servers[i].formattedPing());
    EXPECT_EQ(badge->property("shownColor").value<QColor>(), badge->property("color").value<QColor>());
    // A badge recorded before the scroll that now serves another server shows that its row was
    // reused.
    if (badges.contains(badge)) ++given;
  }
  EXPECT_GT(shown, 5);
  EXPECT_GT(given, 0);
  // No badge recorded before the scroll may have faded, so every spy must still be at zero.
  for (const auto& spy : fades) EXPECT_EQ(spy->count(), 0);

  // What the list holds aside is hidden and goes by no server's name.
  QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  // The content item's hidden children are the rows the list holds aside. None may keep s0's row,
  // or any objectName ending in _s and digits, searched through all descendants.
  for (QQuickItem* slot : content->childItems()) {
    if (slot->isVisible()) continue;
    EXPECT_EQ(findIn(slot, "serverRow_s0"), nullptr);
    const std::function<void(QObject*)> nameless = [&](QObject* at) {
      EXPECT_FALSE(QRegularExpression("_s\\d+$").match(at->objectName()).hasMatch()) << at->objectName().toStdString();
      for (QObject* child : at->children()) nameless(child);
    };
    nameless(slot);
  }
  EXPECT_EQ(page.find("serverRow_s0"), nullptr);
  EXPECT_EQ(page.find("serverName_s0"), nullptr);
}

TEST_F(ServerListPage, TheToggleCollapsesToHeaderAndDescriptionAndTapsSelect) {
  port.publish(threeGroups("en"));
  PageHarness page("screens", kList, &port, {860, 760});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.settle(100);
  // 3 headers and all 5 servers. Closing kA's card drops a1 and a2 for 3 + 3, with its description
  // still visible, and opening it again restores 3 + 5.
  EXPECT_EQ(rows(page), 3 + 5);
  page.click("groupToggleTap_" + groupId(0, kA));
  page.settle(300);
  EXPECT_EQ(rows(page), 3 + 3);
  EXPECT_TRUE(page.item("groupDescription_" + groupId(0, kA))->isVisible());
  page.click("groupToggleTap_" + groupId(0, kA));
  page.settle(300);
  EXPECT_EQ(rows(page), 3 + 5);
  page.click("serverRowTap_b1");
  // One tap on b1's row sends one selection to the port.
  EXPECT_EQ(port.selectedIds, QStringList{"b1"});
  // These tap targets and the notice slot must exist even though they are not clicked.
  for (const QString name : {"serverListBackTap", "serverListImportTap", "serverListPingTap", "serverListUpdateTap",
                             "serverListConnectTap", "serverListNoticeSlot"}) {
    EXPECT_NE(page.find(name), nullptr) << name.toStdString();
  }
}

TEST_F(ServerListPage, TheConnectButtonIgnoresTapsWhileConnecting) {
  port.publish(stateWith({makeServer("a1", "Frankfurt")}, QString("a1"), VpnConnectionState::connecting));
  PageHarness page("screens", kList, &port, {860, 760});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.settle(100);
  // While connecting, a tap on Connect reaches no toggle and the strip spans 62 % of its parent.
  // Once a state without connecting is published, one tap toggles once and the strip fills its
  // parent.
  page.click("serverListConnectTap");
  EXPECT_EQ(port.toggleCalls, 0);
  auto* strip = page.item("serverListConnectStrip");
  ASSERT_NE(strip, nullptr);
  EXPECT_NEAR(strip->width(), strip->parentItem()->width() * 0.62, 0.01);
  port.publish(stateWith({makeServer("a1", "Frankfurt")}, QString("a1")));
  page.settle(50);
  page.click("serverListConnectTap");
  EXPECT_EQ(port.toggleCalls, 1);
  EXPECT_NEAR(strip->width(), strip->parentItem()->width(), 0.01);
}

// The chips show the shipped pictures, not the emoji: flags, the lock of a
// lockdown server whatever its country, the earth for a country without a flag
// and for none; the groups show the default avatar. Rows made afresh (a group
// closed and opened again) draw no picture again. The page's picture is the
// list's screenshot (the virtual-display run takes it through OpenGL).
TEST_F(ServerListPage, RowsShowFlagsTheLockAndTheEarthDrawnOnce) {
  Server lockdown = makeServer("l1", "Secure Amsterdam", "NL", "Amsterdam", 55);
  // A lockdown server in NL must show the lock picture, not its country's flag.
  lockdown.isLockdown = true;
  const QList<Server> servers = {makeServer("d1", "Frankfurt", "DE", "Frankfurt", 40),
                                 makeServer("u1", "New York", "US", "New York", 120), lockdown,
                                 makeServer("k1", "Almaty", "KZ", "Almaty", 95),
                                 makeServer("g1", "London", "GB", "London", 90),
                                 makeServer("t1", "Istanbul", "TR", "Istanbul", 180),
                                 makeServer("n1", "Somewhere", "", "Nowhere", 0)};
  port.stores.serverIds.insert(kA, {"d1", "u1", "l1", "k1"});
  port.stores.serverIds.insert(kB, {"g1", "t1", "n1"});
  SubscriptionMeta alpha;
  alpha.title = "Alpha Network";
  port.stores.meta.insert(kA, alpha);
  port.publish(withSubscriptionUrls(stateWith(servers, QString("d1")), {kA, kB}));
  PageHarness page("screens", kList, &port, {860, 760});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  auto* vm = qobject_cast<ServerListViewModel*>(page.find("serverListModel"));
  ASSERT_NE(vm, nullptr);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return page.find("serverFlag_n1") != nullptr; }, 5s));
  struct Chip {
    const char* id;
    const char* file;
  };
  // The expected picture for each server: GB falls back to the earth picture, and so does n1 with
  // no country code.
  const Chip chips[] = {{"d1", "germany.png"}, {"u1", "usa.png"},           {"l1", "lock_down.png"},
                        {"k1", "kazaxstan.png"}, {"g1", "qs_tile_earth.png"}, {"t1", "flag_turkey.png"},
                        {"n1", "qs_tile_earth.png"}};
  // Returns the first failure found: a missing chip, a wrong source, a picture not Ready or
  // hidden, an implicit size other than 18 × 14, or emoji text laid out as well.
  auto chipsShowPictures = [&] {
    for (const auto& c : chips) {
      auto* flag = page.item(QStringLiteral("serverFlag_") + c.id);
      if (!flag) return testing::AssertionFailure() << c.id << " has no chip";
      if (flag->property("source").toUrl() != QUrl(QStringLiteral("image://shipped-picture/") + c.file))
        return testing::AssertionFailure() << c.id << " shows " << flag->property("source").toString().toStdString();
      if (flag->property("status").toInt() != kImageReady || !flag->isVisible())
        return testing::AssertionFailure() << c.id << "'s picture did not load";
      if (flag->property("implicitWidth").toDouble() != 18 || flag->property("implicitHeight").toDouble() != 14)
        return testing::AssertionFailure() << c.id << "'s picture is not drawn at the chip's size";
      if (!page.text(QStringLiteral("serverFlagEmoji_") + c.id).isEmpty())
        return testing::AssertionFailure() << c.id << " lays out the emoji too";
    }
    return testing::AssertionSuccess();
  };
  EXPECT_TRUE(chipsShowPictures());
  for (const QString& id : {groupId(0, kA), groupId(1, kB)}) {
    QObject* header = page.find("groupHeader_" + id);
    ASSERT_NE(header, nullptr);
    // Neither subscription's metadata sets an avatar, so each header shows the default picture and
    // hides the letter.
    EXPECT_TRUE(qobject_cast<QQuickItem*>(findIn(header, "avatarDefault"))->isVisible());
    EXPECT_FALSE(qobject_cast<QQuickItem*>(findIn(header, "avatarLetter"))->isVisible());
  }
  // The screenshot goes to a screenshots folder beside the test executable, made if absent.
  const QString shots = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
  QDir().mkpath(shots);
  EXPECT_TRUE(page.window()->grabWindow().save(QDir(shots).filePath(QStringLiteral("server-list-pictures.png"))));

  // The decode count is read before kA's card closes and opens again; the rows made afresh must
  // reuse the decoded pictures, so the count stays unchanged.
  const int decodes = ShippedPictures::shared().decodeCount();
  vm->toggleGroup(groupId(0, kA));
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return page.find("serverRow_d1") == nullptr; }, 5s));
  vm->toggleGroup(groupId(0, kA));
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return page.find("serverFlag_d1") != nullptr; }, 5s));
  EXPECT_TRUE(chipsShowPictures());
  EXPECT_EQ(ShippedPictures::shared().decodeCount(), decodes);

}

// A picture that fails to load gives way: the chip to the emoji flag, the
// downloaded avatar to the default picture, and the default one to the letter.
TEST(ServerListPictures, AMissingPictureFallsBackToTheEmojiOrTheLetter) {
  // A shipped-picture address with no picture behind it.
  const QString missing = QStringLiteral("image://shipped-picture/missing.png");
  struct Case {
    const char* name;
    QString component;
    const char* shown;  // the objectName expected visible, inside the component
    const char* hidden;
  };
  // A loaded flag hides the emoji, while a failed or empty flag shows it. An avatar with no
  // address or with a failed download shows the default picture, and a failed default shows the
  // letter.
  const Case cases[] = {
      {"a shipped flag", "ServerRow { width: 400; serverId: 'x'; flagEmoji: '\\uD83C\\uDDE9\\uD83C\\uDDEA'; "
                         "flagSource: 'image://shipped-picture/germany.png' }",
       "serverFlag_x", "serverFlagEmoji_x"},
      {"a flag that fails", "ServerRow { width: 400; serverId: 'x'; flagEmoji: '\\uD83C\\uDDE9\\uD83C\\uDDEA'; flagSource: '" + missing + "' }",
       "serverFlagEmoji_x", "serverFlag_x"},
      {"no flag shipped", "ServerRow { width: 400; serverId: 'x'; flagEmoji: '\\uD83C\\uDDE9\\uD83C\\uDDEA'; flagSource: '' }",
       "serverFlagEmoji_x", "serverFlag_x"},
      {"no avatar address", "SubscriptionAvatar { letter: 'A' }", "avatarDefault", "avatarLetter"},
      {"a download that fails", "SubscriptionAvatar { letter: 'A'; source: 'image://subscription-avatar/none' }",
       "avatarDefault", "avatarPicture"},
      {"no default picture", "SubscriptionAvatar { letter: 'A'; defaultSource: '" + missing + "' }", "avatarLetter",
       "avatarDefault"},
  };
  for (const auto& c : cases) {
    // Loaded from components with no controller port, inside a named 420×80 item.
    PageHarness page("components", "Item { objectName: 'under'; anchors.fill: parent; " + c.component + " }", nullptr,
                     {420, 80});
    ASSERT_NE(page.window(), nullptr) << c.name << ": " << page.errors().toStdString();
    auto* shown = page.item(c.shown);
    auto* hidden = page.item(c.hidden);
    ASSERT_TRUE(shown && hidden) << c.name;
    EXPECT_TRUE(shown->isVisible()) << c.name;
    EXPECT_FALSE(hidden->isVisible()) << c.name;
    if (QString(c.shown).startsWith("serverFlagEmoji")) {
      // The emoji text must equal this UCS-4 literal and be drawn at 15 px; when the system has
      // Noto Color Emoji, the font's families must include it.
      EXPECT_EQ(shown->property("text").toString(), QString::fromUcs4(U"\U0001F1E9\U0001F1EA")) << c.name;
      // Drawn in the theme's font, which names the emoji face where there is one.
      const QFont font = shown->property("font").value<QFont>();
      EXPECT_EQ(tamrik::ui::fontPixelSize(font), 15) << c.name;
      if (QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji")))
        EXPECT_TRUE(font.families().contains(QStringLiteral("Noto Color Emoji"))) << c.name;
    }
  }
}

// A latency badge made afresh shows its text and colour at once; a new text
// then fades in while it grows from 0.92 to full size, the two together, and a
// new colour blends in from the old one on the fill (15 %), the outline (55 %)
// and the text alike.
TEST(LatencyBadge, ShowsAtOnceThenFadesANewTextInAndBlendsANewColour) {
  PageHarness page("components",
                   "Item { anchors.fill: parent; PingBadge { objectName: 'badge'; text: '40 ms'; color: '#20c060' } }",
                   nullptr, {200, 60});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  QObject* badge = page.find("badge");
  ASSERT_NE(badge, nullptr);
  auto* label = qobject_cast<QQuickItem*>(findIn(badge, "pingBadgeText"));
  auto* fill = qobject_cast<QQuickItem*>(findIn(badge, "pingBadgeFill"));
  ASSERT_TRUE(label && fill);
  // True when the label has c, the fill has c's rgb at 15 % alpha, and the border has c's rgb at
  // 55 % alpha.
  const auto shows = [&](const QColor& c) {
    const QColor border = fill->property("border").value<QObject*>()->property("color").value<QColor>();
    return label->property("color").value<QColor>() == c &&
           fill->property("color").value<QColor>().rgb() == c.rgb() &&
           qAbs(fill->property("color").value<QColor>().alphaF() - 0.15) < 0.01 && border.rgb() == c.rgb() &&
           qAbs(border.alphaF() - 0.55) < 0.01;
  };
  const QColor green("#20c060");
  const QColor red("#e04040");
  EXPECT_TRUE(shows(green));
  EXPECT_EQ(label->opacity(), 1.0);
  EXPECT_EQ(label->scale(), 1.0);

  badge->setProperty("text", QStringLiteral("90 ms"));
  // The fade has begun once opacity drops below 1. The scale follows it: opacity 0.5 gives 0.92 +
  // 0.08 × 0.5 = 0.96.
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return label->opacity() < 1.0; }));
  EXPECT_NEAR(label->scale(), 0.92 + 0.08 * label->opacity(), 1e-6);
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return label->opacity() == 1.0 && label->scale() == 1.0; }));
  EXPECT_EQ(label->property("text").toString(), QStringLiteral("90 ms"));

  badge->setProperty("color", red);
  EXPECT_TRUE(shows(green)) << "the blend starts from the colour shown";
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return shows(red); }));
}

TEST_F(ServerListPage, WithoutServersSaysSoAndThePingButtonIsOff) {
  port.publish(stateWith({}));
  PageHarness page("screens", kList, &port, {860, 760});
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.settle(50);
  EXPECT_TRUE(page.item("serverListEmpty")->isVisible());
  EXPECT_EQ(page.text("serverListEmpty"), "Servers not found");
  // With no servers the ping button is disabled and the connect subtitle asks for a server.
  EXPECT_FALSE(page.item("serverListPing")->isEnabled());
  EXPECT_EQ(page.text("serverListConnectSubtitle"), "Select a server first");
  // Meanwhile, out of sight, it makes one card header and then one row, once
  // each, and lets them go again.
  QObject* firstRows = page.find("serverListFirstRows");
  ASSERT_NE(firstRows, nullptr);
  // made counts the items built. 2 means one header and one row, and item must then be null again,
  // meaning both were let go.
  EXPECT_TRUE(tamrik::test::spinUntil(
      [&] { return firstRows->property("made").toInt() == 2 && !firstRows->property("item").value<QObject*>(); }));
  EXPECT_TRUE(page.item("serverListEmpty")->isVisible());
}

}  // namespace

// The home page, its import sheet and the server list driven by the keyboard
// alone: Tab and Shift+Tab go through every control in reading order with the
// focus ring on the one reached, Return and Space press it, Return in the
// sheet's field imports and Shift+Return starts a new line, Esc closes the sheet.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSet>
#include <algorithm>
#include <QQuickItem>
#include <QWheelEvent>
#include <QQuickWindow>
#include <QTest>

#include "support/async_test.h"
#include "ui/map/home_map_item.h"
#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"
#include "ui/theme/qt_printers.h"

using tamrik::ImportResult;
using tamrik::SubscriptionMeta;
using tamrik::test::FakeControllerPort;
using tamrik::test::makeServer;
using tamrik::test::PageHarness;
using tamrik::test::stateWith;
using tamrik::test::withSubscriptionUrls;

namespace {

const char* kHome = "HomeScreen { anchors.fill: parent }";
const char* kServerList = "ServerListScreen { anchors.fill: parent }";

// The page in an active window, with the keyboard's focus nowhere yet.
struct KeyboardPage {
  explicit KeyboardPage(FakeControllerPort* port, QSize size = {1180, 760}, const char* body = kHome)
      : page("screens", body, port, size) {
    if (!page.window()) return;
    page.window()->requestActivate();
    (void)QTest::qWaitForWindowActive(page.window());
  }

  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(page.window(), key, modifiers);
    page.settle(20);
  }
  // The objectName of the item the keyboard's focus is on.
  QString focused() const {
    QQuickItem* item = page.window() ? page.window()->activeFocusItem() : nullptr;
    return item ? item->objectName() : QString();
  }
  bool ringShown(const QString& ring) const {
    QQuickItem* item = page.item(ring);
    return item && item->isVisible();
  }

  PageHarness page;
};

TEST(HomeKeyboard, TabGoesThroughTheControlsInReadingOrderWithTheRing) {
  FakeControllerPort port;
  port.publish(stateWith({makeServer("b1", "Berlin Fast", "DE", "Berlin", 38)}, QString("b1")));
  KeyboardPage home(&port);
  ASSERT_NE(home.page.window(), nullptr) << home.page.errors().toStdString();

  // Nothing shows a ring before the keyboard is used.
  EXPECT_FALSE(home.ringShown("subscriptionImportButtonFocusRing"));
  EXPECT_FALSE(home.ringShown("connectFocusRing"));

  // From the top: the card's two buttons, then the connect button, then the
  // map's markers.
  home.press(Qt::Key_Tab);
  EXPECT_EQ(home.focused(), "subscriptionImportButton");
  EXPECT_TRUE(home.ringShown("subscriptionImportButtonFocusRing"));
  home.press(Qt::Key_Tab);
  EXPECT_EQ(home.focused(), "subscriptionRefreshButton");
  EXPECT_FALSE(home.ringShown("subscriptionImportButtonFocusRing"));
  EXPECT_TRUE(home.ringShown("subscriptionRefreshButtonFocusRing"));
  home.press(Qt::Key_Tab);
  EXPECT_EQ(home.focused(), "connectButton");
  EXPECT_TRUE(home.ringShown("connectFocusRing"));
  // The ring is the accent, 2 px wide, outside the button.
  auto* ring = home.page.item("connectFocusRing");
  auto* button = home.page.item("connectButton");
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->property("border").value<QObject*>()->property("width").toReal(), 2.0);
  EXPECT_EQ(ring->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#8B5CFF"));
  EXPECT_GT(ring->width(), button->width());
  home.page.grab("home-keyboard-connect-focus.png");

  home.press(Qt::Key_Tab);
  EXPECT_EQ(home.focused(), "homeMapMarker_b1");
  EXPECT_TRUE(home.ringShown("homeMapMarkerFocusRing"));
  // The marker's ring lies around the box it is placed in (the marker's card),
  // 2 px out and 2 px wide.
  auto* markerRing = home.page.item("homeMapMarkerFocusRing");
  ASSERT_NE(markerRing, nullptr);
  QQuickItem* box = markerRing->parentItem();
  const auto sceneBox = [](QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
  EXPECT_GT(box->width(), 0);
  EXPECT_EQ(sceneBox(markerRing), sceneBox(box).adjusted(-4, -4, 4, 4));

  // Shift+Tab walks back the same way.
  home.press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(home.focused(), "connectButton");
  EXPECT_FALSE(home.ringShown("homeMapMarkerFocusRing"));
  home.press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(home.focused(), "subscriptionRefreshButton");
  home.press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(home.focused(), "subscriptionImportButton");
}

TEST(HomeKeyboard, ReturnAndSpacePressTheControlReached) {
  FakeControllerPort port;
  port.publish(stateWith({makeServer("b1", "Berlin Fast", "DE", "Berlin", 38), makeServer("p1", "Paris", "FR", "Paris", 71)},
                         QString("b1")));
  KeyboardPage home(&port);
  ASSERT_NE(home.page.window(), nullptr) << home.page.errors().toStdString();

  for (int i = 0; i < 3; ++i) home.press(Qt::Key_Tab);
  ASSERT_EQ(home.focused(), "connectButton");
  home.press(Qt::Key_Return);
  EXPECT_EQ(port.toggleCalls, 1);
  home.press(Qt::Key_Space);
  EXPECT_EQ(port.toggleCalls, 2);
  home.press(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(port.toggleCalls, 3);

  // While connecting the button keeps the focus (and the ring) but takes no press.
  port.publish(stateWith({makeServer("b1", "Berlin Fast")}, QString("b1"), tamrik::VpnConnectionState::connecting));
  home.page.settle();
  EXPECT_EQ(home.focused(), "connectButton");
  EXPECT_TRUE(home.ringShown("connectFocusRing"));
  home.press(Qt::Key_Return);
  EXPECT_EQ(port.toggleCalls, 3);
  port.publish(stateWith({makeServer("b1", "Berlin Fast", "DE", "Berlin", 38), makeServer("p1", "Paris", "FR", "Paris", 71)},
                         QString("b1")));
  home.page.settle();

  // A marker reached by Tab is picked with Return.
  for (int i = 0; i < 4 && home.focused() != "homeMapMarker_p1"; ++i) home.press(Qt::Key_Tab);
  ASSERT_EQ(home.focused(), "homeMapMarker_p1");
  home.press(Qt::Key_Return);
  EXPECT_EQ(port.selectedIds, QStringList{"p1"});

  // After the last marker the chain goes round to the top: the card's import
  // button, which opens the sheet with Return.
  for (int i = 0; i < 4 && home.focused() != "subscriptionImportButton"; ++i) home.press(Qt::Key_Tab);
  ASSERT_EQ(home.focused(), "subscriptionImportButton");
  home.press(Qt::Key_Return);
  home.page.settle(400);
  EXPECT_TRUE(home.page.find("subscriptionImportSheet")->property("visible").toBool());
}

TEST(ImportSheetKeyboard, ReturnImportsShiftReturnAddsALineTabCyclesEscCloses) {
  FakeControllerPort port;
  port.publish(stateWith({makeServer("b1", "Berlin Fast", "DE", "Berlin", 38)}, QString("b1")));
  port.importAnswer = ImportResult{false, "Failed to download subscription. Check URL and internet connection"};
  KeyboardPage home(&port);
  ASSERT_NE(home.page.window(), nullptr) << home.page.errors().toStdString();

  home.press(Qt::Key_Tab);
  ASSERT_EQ(home.focused(), "subscriptionImportButton");
  home.press(Qt::Key_Return);
  home.page.settle(400);
  auto* sheet = home.page.find("subscriptionImportSheet");
  ASSERT_TRUE(sheet->property("visible").toBool());
  // The field has the focus, with the ring.
  EXPECT_EQ(home.focused(), "importSheetField");
  EXPECT_TRUE(home.ringShown("importSheetFieldFocusRing"));

  home.page.typeText("https://sub.example.net/a");
  home.press(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(home.page.text("importSheetField"), "https://sub.example.net/a\n");
  EXPECT_TRUE(port.importCalls.isEmpty());
  home.page.typeText("b");
  home.press(Qt::Key_Return);
  EXPECT_EQ(port.importCalls, QStringList{"https://sub.example.net/a\nb"});
  home.page.settle(100);
  // A failed import keeps the sheet, its text and the focus in the field.
  EXPECT_TRUE(sheet->property("visible").toBool());
  EXPECT_EQ(home.focused(), "importSheetField");

  // Tab goes through the sheet's controls in reading order and stays in the
  // sheet; Shift+Tab goes back.
  const QStringList order = {"importSheetReplaceSwitch", "importSheetPaste", "importSheetClipboard",
                             "importSheetImport", "importSheetField"};
  for (const QString& name : order) {
    home.press(Qt::Key_Tab);
    EXPECT_EQ(home.focused(), name);
  }
  EXPECT_EQ(home.page.text("importSheetField"), "https://sub.example.net/a\nb");  // no tab typed
  home.press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(home.focused(), "importSheetImport");
  EXPECT_TRUE(home.ringShown("importSheetImportFocusRing"));
  home.page.grab("import-sheet-keyboard-focus.png");

  // Return presses the button reached: Import, the clipboard import, the
  // switch. A button is disabled while its import runs; after a failed one
  // it has the focus (and the ring) again.
  port.hold = true;
  home.press(Qt::Key_Return);
  EXPECT_EQ(port.importCalls.size(), 2);
  EXPECT_FALSE(home.page.item("importSheetImport")->isEnabled());
  port.release();
  home.page.settle(100);
  EXPECT_EQ(home.focused(), "importSheetImport");
  EXPECT_TRUE(home.ringShown("importSheetImportFocusRing"));
  home.press(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(home.focused(), "importSheetClipboard");
  home.press(Qt::Key_Return);
  home.page.settle(100);
  EXPECT_EQ(port.clipboardImportCalls, 1);
  EXPECT_EQ(home.focused(), "importSheetClipboard");
  home.press(Qt::Key_Backtab, Qt::ShiftModifier);
  home.press(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(home.focused(), "importSheetReplaceSwitch");
  EXPECT_TRUE(home.ringShown("importSheetReplaceSwitchFocusRing"));
  auto* replace = home.page.find("importSheetReplaceSwitch");
  home.press(Qt::Key_Return);
  EXPECT_TRUE(replace->property("checked").toBool());
  home.press(Qt::Key_Space);
  EXPECT_FALSE(replace->property("checked").toBool());

  // Esc closes the sheet.
  home.press(Qt::Key_Escape);
  home.page.settle(400);
  EXPECT_FALSE(sheet->property("visible").toBool());
}

TEST(ImportSheetKeyboard, ASuccessfulReturnImportClosesTheSheet) {
  FakeControllerPort port;
  KeyboardPage home(&port);
  ASSERT_NE(home.page.window(), nullptr) << home.page.errors().toStdString();
  QMetaObject::invokeMethod(home.page.item("homeScreen"), "openImportSheet");
  home.page.settle(400);
  ASSERT_EQ(home.focused(), "importSheetField");
  home.page.typeText("https://sub.example.net/ok");
  home.press(Qt::Key_Return);
  home.page.settle(400);
  EXPECT_EQ(port.importCalls, QStringList{"https://sub.example.net/ok"});
  EXPECT_FALSE(home.page.find("subscriptionImportSheet")->property("visible").toBool());
  EXPECT_EQ(home.page.text("snackBarText"), port.importAnswer.message);
}

// A window too low for the whole sheet: the sheet scrolls, and a control the
// keyboard reaches below the fold is brought into view.
TEST(ImportSheetKeyboard, InALowWindowTheSheetScrollsToTheControlReached) {
  FakeControllerPort port;
  KeyboardPage home(&port, {800, 300});
  ASSERT_NE(home.page.window(), nullptr) << home.page.errors().toStdString();
  QMetaObject::invokeMethod(home.page.item("homeScreen"), "openImportSheet");
  home.page.settle(400);
  ASSERT_EQ(home.focused(), "importSheetField");
  auto* scroller = home.page.item("importSheetScroller");
  ASSERT_NE(scroller, nullptr);
  EXPECT_TRUE(scroller->property("interactive").toBool());
  auto* import = home.page.item("importSheetImport");
  const auto inView = [&](QQuickItem* item) {
    const QRectF box = item->mapRectToItem(scroller, QRectF(0, 0, item->width(), item->height()));
    return box.top() >= 0 && box.bottom() <= scroller->height();
  };
  EXPECT_FALSE(inView(import));
  for (int i = 0; i < 4; ++i) home.press(Qt::Key_Tab);
  ASSERT_EQ(home.focused(), "importSheetImport");
  EXPECT_TRUE(inView(import));
  home.page.grab("import-sheet-low-window.png");
  home.press(Qt::Key_Tab);
  ASSERT_EQ(home.focused(), "importSheetField");
  EXPECT_TRUE(inView(home.page.item("importSheetField")));
}

// The server list: the header's buttons, each card's toggle and support
// button, its rows, then the list's connect button; Return or Space picks the
// row reached, opens or closes a card, presses a button.
TEST(ServerListKeyboard, TabReachesTheHeaderTheCardsTheRowsAndConnectReturnPicks) {
  FakeControllerPort port;
  const QString sub = "https://alpha.example/sub";
  port.stores.serverIds.insert(sub, {"a1", "a2"});
  SubscriptionMeta meta;
  meta.title = "Alpha Network";
  meta.telegramUrl = "https://t.me/alpha_support";
  port.stores.meta.insert(sub, meta);
  port.publish(withSubscriptionUrls(
      stateWith({makeServer("a1", "Frankfurt", "DE", "Frankfurt", 40), makeServer("a2", "Amsterdam", "NL", "Amsterdam", 90)},
                QString("a1")),
      {sub}));
  KeyboardPage list(&port, {1180, 760}, kServerList);
  ASSERT_NE(list.page.window(), nullptr) << list.page.errors().toStdString();
  list.page.settle(400);
  ASSERT_NE(list.page.find("serverRow_a2"), nullptr);

  // Reading order, with the ring on each control reached; the name of a
  // card's controls starts with the prefix given.
  struct Stop {
    const char* control;
    const char* ring;
  };
  const Stop order[] = {
      {"serverListBack", "serverListBackFocusRing"},
      {"serverListImport", "serverListImportFocusRing"},
      {"serverListPing", "serverListPingFocusRing"},
      {"serverListUpdate", "serverListUpdateFocusRing"},
      {"groupToggle_", "groupToggle_"},
      {"groupSupport_", "groupSupport_"},
      {"serverRow_a1", "serverRowFocusRing_a1"},
      {"serverRow_a2", "serverRowFocusRing_a2"},
      {"serverListConnect", "serverListConnectFocusRing"},
  };
  QStringList reached;
  for (const Stop& stop : order) {
    list.press(Qt::Key_Tab);
    reached << list.focused();
    SCOPED_TRACE(stop.control);
    EXPECT_TRUE(list.focused().startsWith(stop.control)) << list.focused().toStdString();
    const QString ring = QString::fromLatin1(stop.ring).endsWith('_') ? list.focused() + "FocusRing" : stop.ring;
    EXPECT_TRUE(list.ringShown(ring)) << ring.toStdString();
  }
  // Shift+Tab walks back the same way.
  for (int i = int(std::size(order)) - 2; i >= 0; --i) {
    list.press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(list.focused(), reached[i]);
  }

  // Return picks the row reached, Space too; the row keeps the focus and the ring.
  for (int i = 0; i < 12 && list.focused() != "serverRow_a2"; ++i) list.press(Qt::Key_Tab);
  ASSERT_EQ(list.focused(), "serverRow_a2");
  list.page.grab("server-list-keyboard-row-focus.png");
  list.press(Qt::Key_Return);
  EXPECT_EQ(port.selectedIds, QStringList{"a2"});
  EXPECT_EQ(list.focused(), "serverRow_a2");
  EXPECT_TRUE(list.ringShown("serverRowFocusRing_a2"));
  list.press(Qt::Key_Backtab, Qt::ShiftModifier);
  list.press(Qt::Key_Space);
  EXPECT_EQ(port.selectedIds, (QStringList{"a2", "a1"}));

  // The connect button takes Return.
  list.press(Qt::Key_Tab);
  list.press(Qt::Key_Tab);
  ASSERT_EQ(list.focused(), "serverListConnect");
  list.press(Qt::Key_Return);
  EXPECT_EQ(port.toggleCalls, 1);

  // Space on a card's toggle closes the card: its rows go, the next Tab after
  // the card's buttons is the connect button.
  for (int i = 0; i < 12 && !list.focused().startsWith("groupToggle_"); ++i) list.press(Qt::Key_Tab);
  list.press(Qt::Key_Space);
  list.page.settle(400);
  EXPECT_EQ(list.page.find("serverRow_a1"), nullptr);
  ASSERT_TRUE(list.focused().startsWith("groupToggle_"));
  list.press(Qt::Key_Tab);
  list.press(Qt::Key_Tab);
  EXPECT_EQ(list.focused(), "serverListConnect");
}

// One subscription of `count` servers s0, s1, ... shown on the list, s0 picked;
// the ids in their order.
QStringList publishLongList(FakeControllerPort& port, int count) {
  const QString sub = "https://alpha.example/sub";
  QList<tamrik::Server> servers;
  QStringList ids;
  for (int i = 0; i < count; ++i) {
    const QString id = QStringLiteral("s%1").arg(i);
    servers << makeServer(id, QStringLiteral("Server %1").arg(i), "DE", "Frankfurt", 40 + i);
    ids << id;
  }
  port.stores.serverIds.insert(sub, ids);
  port.publish(withSubscriptionUrls(stateWith(servers, QString("s0")), {sub}));
  return ids;
}

// Whether the item lies wholly inside the list's view.
bool inListView(const PageHarness& page, QQuickItem* view, const QString& name) {
  QQuickItem* item = page.item(name);
  if (!item || !item->isVisible()) return false;
  const QRectF box = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
  return box.top() >= -0.5 && box.bottom() <= view->height() + 0.5;
}

// A long list: a row reached with Tab below the fold scrolls into view.
TEST(ServerListKeyboard, ARowReachedBelowTheFoldScrollsIntoView) {
  FakeControllerPort port;
  publishLongList(port, 30);
  KeyboardPage list(&port, {900, 500}, kServerList);
  ASSERT_NE(list.page.window(), nullptr) << list.page.errors().toStdString();
  list.page.settle(400);
  auto* view = list.page.item("serverListView");
  ASSERT_NE(view, nullptr);
  const auto inView = [&](const QString& name) { return inListView(list.page, view, name); };
  for (int i = 0; i < 40 && list.focused() != "serverRow_s12"; ++i) list.press(Qt::Key_Tab);
  ASSERT_EQ(list.focused(), "serverRow_s12");
  EXPECT_GT(view->property("contentY").toReal(), 0.0);
  EXPECT_TRUE(inView("serverRow_s12"));
  list.press(Qt::Key_Return);
  EXPECT_EQ(port.selectedIds, QStringList{"s12"});
}

}  // namespace

namespace {

// Turns the mouse wheel over an item, `notches` times (negative: down the list).
void turnWheel(PageHarness& page, QQuickItem* over, int notches) {
  const QPointF at = over->mapToScene(QPointF(over->width() / 2, over->height() / 2));
  for (int i = 0; i < std::abs(notches); ++i) {
    QWheelEvent wheel(at, page.window()->mapToGlobal(at), QPoint(), QPoint(0, notches < 0 ? -120 : 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Notches a hand turns, apart in time (the list tells turns by their times).
    static quint64 clock = 1'000'000;
    clock += 250;
    wheel.setTimestamp(clock);
    QGuiApplication::sendEvent(page.window(), &wheel);
    page.settle(20);
  }
  // The list glides on after the last notch.
  tamrik::test::spinUntil([&] { return !over->property("moving").toBool(); }, std::chrono::seconds(10));
  page.settle(50);
}

// However the list was scrolled with the wheel, Tab and Shift+Tab reach the
// card's toggle and every row, in order, each scrolled into view; none is
// skipped because the list had not made it.
TEST(ServerListKeyboard, AScrolledListKeepsTheToggleAndEveryRowInTheTabOrder) {
  FakeControllerPort port;
  const QStringList ids = publishLongList(port, 40);
  KeyboardPage list(&port, {1280, 720}, kServerList);
  ASSERT_NE(list.page.window(), nullptr) << list.page.errors().toStdString();
  list.page.settle(400);
  auto* view = list.page.item("serverListView");
  ASSERT_NE(view, nullptr);
  const auto inView = [&](const QString& name) { return inListView(list.page, view, name); };
  QStringList order{"serverListUpdate", "groupToggle_"};
  for (const QString& id : ids) order << "serverRow_" + id;
  order << "serverListConnect";

  for (const int notches : {-60, -30}) {  // to the end, and to the middle from the top
    SCOPED_TRACE(notches);
    for (int i = 0; i < 10 && list.focused() != "serverListUpdate"; ++i) list.press(Qt::Key_Tab);
    ASSERT_EQ(list.focused(), "serverListUpdate");
    turnWheel(list.page, view, notches);
    ASSERT_GT(view->property("contentY").toReal(), 300.0);
    if (notches == -60) list.page.grab("server-list-tab-scrolled-end.png");
    for (qsizetype k = 1; k < order.size(); ++k) {
      list.press(Qt::Key_Tab);
      ASSERT_TRUE(list.focused().startsWith(order[k])) << "forward " << k << ": " << list.focused().toStdString();
      if (order[k] != "serverListConnect") {
        EXPECT_TRUE(inView(list.focused())) << list.focused().toStdString();
      }
      if (notches == -60 && k == 1) list.page.grab("server-list-tab-toggle-after-scroll.png");
    }
    turnWheel(list.page, view, 30);  // back up, away from the last rows
    for (qsizetype k = order.size() - 2; k >= 0; --k) {
      list.press(Qt::Key_Backtab, Qt::ShiftModifier);
      ASSERT_TRUE(list.focused().startsWith(order[k])) << "back " << k << ": " << list.focused().toStdString();
      if (order[k].startsWith("serverRow_")) {
        EXPECT_TRUE(inView(list.focused())) << list.focused().toStdString();
      }
      if (notches == -60 && k == order.size() - 2) list.page.grab("server-list-backtab-last-row.png");
    }
  }
}


// A list longer than the rows it keeps made: rows scrolled away are held aside
// (hidden) for the rows coming into view. Tab and Shift+Tab go through every
// row in order, each a row in sight with its own server's name, never one held
// aside.
TEST(ServerListKeyboard, TabPassesOverTheRowsTheListHoldsAside) {
  FakeControllerPort port;
  const QStringList ids = publishLongList(port, 120);
  KeyboardPage list(&port, {900, 500}, kServerList);
  ASSERT_NE(list.page.window(), nullptr) << list.page.errors().toStdString();
  list.page.settle(400);
  auto* view = list.page.item("serverListView");
  ASSERT_NE(view, nullptr);
  // To the end and back: the rows of the top were given to the bottom's and back.
  QMetaObject::invokeMethod(view, "positionViewAtEnd");
  list.page.settle(100);
  QMetaObject::invokeMethod(view, "positionViewAtBeginning");
  list.page.settle(100);
  QStringList order{"groupToggle_"};
  for (const QString& id : ids) order << "serverRow_" + id;
  order << "serverListConnect";
  const auto reachedInSight = [&](const QString& name) {
    QQuickItem* focus = list.page.window()->activeFocusItem();
    return focus && focus->isVisible() && (!name.startsWith("serverRow_") || inListView(list.page, view, name));
  };

  for (int i = 0; i < 10 && list.focused() != "serverListUpdate"; ++i) list.press(Qt::Key_Tab);
  ASSERT_EQ(list.focused(), "serverListUpdate");
  for (qsizetype k = 0; k < order.size(); ++k) {
    list.press(Qt::Key_Tab);
    ASSERT_TRUE(list.focused().startsWith(order[k])) << "forward " << k << ": " << list.focused().toStdString();
    EXPECT_TRUE(reachedInSight(list.focused())) << list.focused().toStdString();
  }
  for (qsizetype k = order.size() - 2; k >= 0; --k) {
    list.press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(list.focused().startsWith(order[k])) << "back " << k << ": " << list.focused().toStdString();
    EXPECT_TRUE(reachedInSight(list.focused())) << list.focused().toStdString();
  }
}

}  // namespace

namespace {

// The markers Tab reaches on the home page are those the page's controls leave
// in sight: the focused marker (and its ring) is never under the cards, the
// rail or the connect button, and every marker in the open part is reached.
TEST(HomeKeyboard, TabReachesOnlyTheMarkersNoControlCovers) {
  FakeControllerPort port;
  const struct {
    const char* id;
    const char* country;
    const char* city;
  } places[] = {{"fi", "FI", "Helsinki"}, {"se", "SE", "Stockholm"}, {"ru", "RU", "Moscow"}, {"de", "DE", "Berlin"},
                {"fr", "FR", "Paris"},    {"es", "ES", "Madrid"},    {"it", "IT", "Rome"},    {"tr", "TR", "Istanbul"},
                {"ae", "AE", "Dubai"},    {"in", "IN", "Delhi"},     {"sg", "SG", "Singapore"}, {"jp", "JP", "Tokyo"},
                {"us", "US", "New York"}, {"br", "BR", "Sao Paulo"}, {"za", "ZA", "Cape Town"}, {"au", "AU", "Sydney"}};
  QList<tamrik::Server> servers;
  for (const auto& p : places) servers << makeServer(p.id, p.city, p.country, p.city, 50);
  port.publish(stateWith(servers, QString("de")));
  KeyboardPage home(&port, {1280, 720});
  ASSERT_NE(home.page.window(), nullptr) << home.page.errors().toStdString();
  // The map's first camera move (to its servers) ends first.
  auto* map = qobject_cast<tamrik::map::HomeMapItem*>(home.page.item("homeMapView"));
  ASSERT_NE(map, nullptr);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return map->mapReady() && !map->controller().isAnimating(); },
                                      std::chrono::seconds(10)));
  home.page.settle(50);
  const auto sceneBox = [](QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
  QList<QRectF> covers{QRectF(0, 0, 102, 720)};
  for (const char* name : {"subscriptionCard", "homeServerPlate", "connectButton"}) {
    QQuickItem* item = home.page.item(name);
    ASSERT_NE(item, nullptr) << name;
    covers << sceneBox(item);
  }
  const auto covered = [&](const QRectF& box) {
    return std::any_of(covers.cbegin(), covers.cend(), [&](const QRectF& c) { return c.intersects(box); });
  };
  QSet<QString> inSight;
  QSet<QString> hidden;
  for (const auto& p : places) {
    QQuickItem* marker = home.page.item(QStringLiteral("homeMapMarker_") + p.id);
    ASSERT_NE(marker, nullptr) << p.id;
    const QRectF box = sceneBox(marker);
    const bool onScreen = QRectF(0, 0, 1280, 720).contains(box);
    (onScreen && !covered(box) ? inSight : hidden) << marker->objectName();
  }
  ASSERT_FALSE(inSight.isEmpty());
  ASSERT_FALSE(hidden.isEmpty());  // the case this is about: some lie under the controls

  for (int i = 0; i < 5 && home.focused() != "connectButton"; ++i) home.press(Qt::Key_Tab);
  ASSERT_EQ(home.focused(), "connectButton");
  QSet<QString> reached;
  for (int i = 0; i < 40; ++i) {
    home.press(Qt::Key_Tab);
    const QString now = home.focused();
    if (!now.startsWith("homeMapMarker_")) break;
    EXPECT_FALSE(hidden.contains(now)) << now.toStdString();
    EXPECT_FALSE(covered(sceneBox(home.page.item(now)))) << now.toStdString();
    EXPECT_TRUE(home.ringShown("homeMapMarkerFocusRing"));
    if (reached.isEmpty()) home.page.grab("home-keyboard-first-marker.png");
    reached << now;
  }
  const auto sorted = [](const QSet<QString>& set) {
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list.join(' ').toStdString();
  };
  EXPECT_EQ(sorted(reached), sorted(inSight));
}

}  // namespace

/*
 * Renders the home screen in a page harness over a fake controller port and checks the connect
 * button, the server plate, the pending-import question, the import sheet, the top notice, the
 * subscription card, and where snack bars sit over the open sheet. Tests click named objects,
 * publish new states to the port and settle the page for a given number of milliseconds; several
 * save pictures with grab(). Fields of the fake such as importAnswer, toggleAnswer and hold choose
 * the answers the page receives.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <algorithm>

#include "ui/home/home_view_model.h"
#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"

using tamrik::ImportResult;
using tamrik::ProfileUiStatePatch;
using tamrik::SessionUsage;
using tamrik::VpnConnectionState;
using tamrik::test::FakeControllerPort;
using tamrik::test::makeServer;
using tamrik::test::PageHarness;
using tamrik::test::stateWith;
using tamrik::test::withSubscriptionUrls;

namespace {

// QML source every test in this file builds.
const char* kHome = "HomeScreen { anchors.fill: parent }";

// Two servers, b1 at 38 ms and p1 at 71 ms, with b1 selected and connected, plus session usage of
// 3 MiB + 300 KiB, 3,452,928, in the first field and 420 KiB, 430,080, in the second.
tamrik::ProfileUiState connectedState() {
  auto state = stateWith({makeServer("b1", "Berlin Fast", "DE", "Berlin", 38), makeServer("p1", "Paris", "FR", "Paris", 71)},
                         QString("b1"), VpnConnectionState::connected, QString("b1"));
  ProfileUiStatePatch patch;
  patch.sessionUsage = SessionUsage{3 * 1024 * 1024 + 300 * 1024, 420 * 1024, 0};
  return state.copyWith(patch);
}

// With nothing published, the button and plate show placeholder texts and the map slot covers the
// whole window.
TEST(HomePage, ShowsTheInitialTextsAndTheMapSlot) {
  FakeControllerPort port;
  port.published = false;
  PageHarness page("screens", kHome, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  EXPECT_EQ(page.text("connectLabel"), "Connect");
  EXPECT_EQ(page.text("connectSubtitle"), "Select a server first");
  EXPECT_EQ(page.text("homePlateServer"), "Current server: Server not selected");
  EXPECT_EQ(page.text("homePlatePing"), "Ping: -");
  auto* slot = page.item("homeMapSlot");
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->width(), page.window()->width());
  EXPECT_EQ(slot->height(), page.window()->height());
  page.grab("home-disconnected.png");
}

// One click toggles once; after a connecting state is published the tap area is disabled, so the
// second click adds no toggle.
TEST(HomePage, ConnectClickTogglesAndIsOffWhileConnecting) {
  FakeControllerPort port;
  port.publish(stateWith({makeServer("b1", "Berlin Fast")}, QString("b1")));
  PageHarness page("screens", kHome, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.click("connectTapArea");
  EXPECT_EQ(port.toggleCalls, 1);
  port.publish(stateWith({makeServer("b1", "Berlin Fast")}, QString("b1"), VpnConnectionState::connecting));
  page.settle();
  EXPECT_EQ(page.text("connectLabel"), "Connecting...");
  EXPECT_FALSE(page.item("connectTapArea")->isEnabled());
  page.click("connectTapArea");
  EXPECT_EQ(port.toggleCalls, 1);
}

// Once connected, the subtitle is the server's single-flag display name and the plate shows its
// ping.
TEST(HomePage, ConnectedPageNamesTheServer) {
  FakeControllerPort port;
  port.publish(stateWith({makeServer("b1", "Berlin Fast", "DE", "Berlin", 38)}, QString("b1")));
  PageHarness page("screens", kHome, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  port.publish(connectedState());
  page.settle(1200);  // past the pulse
  EXPECT_EQ(page.text("connectLabel"), "Connected");
  EXPECT_EQ(page.text("connectSubtitle"), makeServer("b1", "Berlin Fast", "DE").displayNameSingleFlag());
  EXPECT_EQ(page.text("homePlatePing"), "Ping: 38 ms");
  page.grab("home-connected.png");
}

// A published pending URL opens a dialog naming its host but not its path; only Import sends the
// full URL, after which the dialog closes and the snack bar shows the answer's message.
TEST(HomePage, PendingImportAsksAndRunsOnlyOnImport) {
  FakeControllerPort port;
  PageHarness page("screens", kHome, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  ProfileUiStatePatch patch;
  patch.pendingImportUrl = QString("https://sub.example.net/secret-token");
  port.publish(port.current.copyWith(patch));
  page.settle(100);
  auto* dialog = page.find("pendingImportDialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->property("visible").toBool());
  EXPECT_TRUE(page.text("pendingImportMessage").contains("sub.example.net"));
  EXPECT_FALSE(page.text("pendingImportMessage").contains("secret-token"));
  EXPECT_EQ(page.text("pendingImportAccept"), "Import");
  EXPECT_EQ(page.text("pendingImportCancel"), "Cancel");
  page.grab("home-pending-import.png");
  EXPECT_TRUE(port.importCalls.isEmpty());
  page.click("pendingImportAccept");
  EXPECT_EQ(port.importCalls, QStringList{"https://sub.example.net/secret-token"});
  page.settle(100);
  EXPECT_FALSE(dialog->property("visible").toBool());
  EXPECT_EQ(page.text("snackBarText"), port.importAnswer.message);
}

// Cancel imports nothing and asks the port to clear the pending URL once.
TEST(HomePage, PendingImportCancelClearsIt) {
  FakeControllerPort port;
  PageHarness page("screens", kHome, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  ProfileUiStatePatch patch;
  patch.pendingImportUrl = QString("https://sub.example.net/t");
  port.publish(port.current.copyWith(patch));
  page.settle(100);
  page.click("pendingImportCancel");
  EXPECT_TRUE(port.importCalls.isEmpty());
  EXPECT_EQ(port.clearPendingCalls, 1);
}

// The sheet opens through homeScreen's openImportSheet. Paste fills the field with the trimmed
// clipboard; a held import shows Importing... with Import and clipboard import disabled but Paste
// still enabled; success closes the sheet and shows the answer; reopening gives an empty field.
TEST(ImportSheetPage, ImportsWhatIsPastedAndCloses) {
  FakeControllerPort port;
  PageHarness page("screens", kHome, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  QMetaObject::invokeMethod(page.item("homeScreen"), "openImportSheet");
  page.settle(400);
  auto* sheet = page.find("subscriptionImportSheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->property("visible").toBool());
  EXPECT_EQ(page.text("importSheetTitle"), "Import configuration");
  EXPECT_TRUE(page.text("importSheetFormat").startsWith("Subscription URL: https://"));
  EXPECT_EQ(page.text("importSheetPaste"), "Paste");
  EXPECT_EQ(page.text("importSheetClipboard"), "Import from clipboard");
  EXPECT_EQ(page.text("importSheetImport"), "Import");
  EXPECT_FALSE(page.find("importSheetReplaceSwitch")->property("checked").toBool());

  QGuiApplication::clipboard()->setText("  https://sub.example.net/abc  ");
  page.click("importSheetPaste");
  EXPECT_EQ(page.text("importSheetField"), "https://sub.example.net/abc");
  page.grab("import-sheet.png");

  port.hold = true;
  page.click("importSheetImport");
  EXPECT_EQ(page.text("importSheetImport"), "Importing...");
  EXPECT_FALSE(page.item("importSheetImport")->isEnabled());
  EXPECT_FALSE(page.item("importSheetClipboard")->isEnabled());
  EXPECT_TRUE(page.item("importSheetPaste")->isEnabled());
  port.release();
  page.settle(500);
  EXPECT_EQ(port.importCalls, QStringList{"https://sub.example.net/abc"});
  EXPECT_FALSE(sheet->property("visible").toBool());
  EXPECT_EQ(page.text("snackBarText"), port.importAnswer.message);
  // No confirmation: the question is not even made until one is asked.
  QObject* question = page.find("pendingImportDialog");
  // find may return null here, which also counts as not shown.
  EXPECT_TRUE(question == nullptr || !question->property("visible").toBool());

  // Reopened: fresh.
  QMetaObject::invokeMethod(page.item("homeScreen"), "openImportSheet");
  page.settle(400);
  EXPECT_EQ(page.text("importSheetField"), "");
}

// After a failure the sheet stays open, keeps its text and enables Import again; the clipboard
// button then asks the port for a clipboard import.
TEST(ImportSheetPage, AFailedImportKeepsTheSheetAndText) {
  FakeControllerPort port;
  port.importAnswer = ImportResult{false, "Failed to download subscription. Check URL and internet connection"};
  PageHarness page("screens", kHome, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  QMetaObject::invokeMethod(page.item("homeScreen"), "openImportSheet");
  page.settle(400);
  page.find("importSheetField")->setProperty("text", "https://sub.example.net/x");
  page.click("importSheetImport");
  page.settle(100);
  EXPECT_TRUE(page.find("subscriptionImportSheet")->property("visible").toBool());
  EXPECT_EQ(page.text("importSheetField"), "https://sub.example.net/x");
  EXPECT_TRUE(page.item("importSheetImport")->isEnabled());
  EXPECT_EQ(page.text("snackBarText"), port.importAnswer.message);
  page.click("importSheetClipboard");
  EXPECT_EQ(port.clipboardImportCalls, 1);
}

}  // namespace

namespace {

// A toggle answered with an error raises a top notice with a title; publishing connecting and then
// connected must clear the notice held by the screen model's noticeSlot.
TEST(HomePage, AFailedConnectShowsANoticeThatAConnectionClears) {
  FakeControllerPort port;
  const auto idle = stateWith({makeServer("b1", "Berlin Fast")}, QString("b1"));
  port.publish(idle);
  port.toggleAnswer = QString("No server selected");
  PageHarness page("screens", kHome, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.click("connectTapArea");
  page.settle(700);
  auto* banner = page.find("topNoticeBanner");
  ASSERT_NE(banner, nullptr);
  EXPECT_FALSE(banner->property("title").toString().isEmpty());
  page.grab("home-notice.png");
  ProfileUiStatePatch connecting;
  connecting.connectionState = VpnConnectionState::connecting;
  port.publish(idle.copyWith(connecting));
  port.publish(connectedState());
  page.settle(400);
  auto* slot = page.item("homeScreen")->property("model").value<QObject*>()->property("noticeSlot").value<QObject*>();
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(slot->property("hasNotice").toBool());
}

}  // namespace

namespace {

TEST(HomePage, CardButtonsOpenTheSheetAndRefreshTheShownSubscription) {
  FakeControllerPort port;
  auto state = withSubscriptionUrls(stateWith({makeServer("b2", "Berlin Fast")}, QString("b2")),
                                    {"https://a.example/sub", "https://b.example/sub"});
  tamrik::ProfileUiStatePatch patch;
  // 2 GiB used of 10 GiB leaves 8 GiB, which the card shows as 8.00 GB.
  patch.subscription = tamrik::SubscriptionState{2LL * 1024 * 1024 * 1024, 10LL * 1024 * 1024 * 1024, std::nullopt, 30};
  port.publish(state.copyWith(patch));
  // Selected server b2 is stored under the second URL, so refresh imports that URL rather than the
  // first.
  port.storedServerIds = {{"https://a.example/sub", {"a1"}}, {"https://b.example/sub", {"b2"}}};
  PageHarness page("screens", kHome, &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  EXPECT_TRUE(page.text("subscriptionUsage").contains("8.00 GB")) << page.text("subscriptionUsage").toStdString();
  page.grab("home-card.png");
  page.click("subscriptionRefreshButton");
  EXPECT_EQ(port.importCalls, QStringList{"https://b.example/sub"});
  page.click("subscriptionImportButton");
  page.settle(400);
  EXPECT_TRUE(page.find("subscriptionImportSheet")->property("visible").toBool());
}

}  // namespace

namespace {

// The largest change of any colour channel between two pictures inside a rectangle.
int largestChange(const QImage& a, const QImage& b, QRect area) {
  // Clipping to both images first keeps pixelColor in range; an area outside either image gives 0.
  // The result is the biggest absolute red, green or blue difference, 0 to 255, ignoring alpha:
  // (255,255,255) against (40,40,40) gives 215.
  int largest = 0;
  area = area.intersected(a.rect()).intersected(b.rect());
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      largest = std::max({largest, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                          std::abs(p.blue() - q.blue())});
    }
  return largest;
}

// Every message about the sheet is read above the open sheet, clear of it,
// over its dimmed backdrop: the snack bar stacks above the dim, and its text
// shows in the picture.
TEST(ImportSheetPage, MessagesShowAboveTheOpenSheet) {
  // Three messages are tried, an empty clipboard on Paste and two refused imports; each must place
  // the snack bar in the overlay above the open sheet, clear of it, and visibly in pixels.
  struct Case {
    const char* name;
    const char* button;
    ImportResult answer;
    const char* expected;
  };
  const Case cases[] = {
      {"empty-clipboard", "importSheetPaste", {}, "Clipboard is empty"},
      {"refused-link", "importSheetImport",
       ImportResult{false, "Only subscription links are supported. Paste full https:// URL"},
       "Only subscription links are supported. Paste full https:// URL"},
      {"failed-download", "importSheetImport",
       ImportResult{false, "Failed to download subscription. Check URL and internet connection"},
       "Failed to download subscription. Check URL and internet connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControllerPort port;
    port.importAnswer = c.answer;
    PageHarness page("screens", kHome, &port);
    ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
    // Emptying the clipboard makes Paste produce the empty-clipboard message.
    QGuiApplication::clipboard()->setText(QString());
    QMetaObject::invokeMethod(page.item("homeScreen"), "openImportSheet");
    page.settle(400);
    page.find("importSheetField")->setProperty("text", "vless://not-a-subscription");
    page.click(c.button);
    page.settle(300);

    auto* sheet = page.find("subscriptionImportSheet");
    ASSERT_TRUE(sheet->property("visible").toBool());
    EXPECT_EQ(page.text("snackBarText"), c.expected);
    auto* bar = page.item("snackBar");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    // Stacking: the bar is drawn in the popup layer, above the sheet there.
    ASSERT_NE(bar->parentItem(), nullptr);
    EXPECT_STREQ(bar->parentItem()->metaObject()->className(), "QQuickOverlay");
    // Within the overlay the bar must have a higher z than the sheet, so it is drawn above it.
    EXPECT_GT(bar->z(), sheet->property("z").toDouble());
    const QRect barArea = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height())).toRect();
    // The bar lies just above the sheet, clear of it, over the dimmed page.
    const QRectF sheetArea(sheet->property("x").toDouble(), sheet->property("y").toDouble(),
                           sheet->property("width").toDouble(), sheet->property("height").toDouble());
    EXPECT_FALSE(sheetArea.intersects(barArea)) << sheetArea.y() << " " << barArea.y();
    EXPECT_LE(barArea.bottom(), sheetArea.top());
    // Pixels: hiding the bar changes its area strongly (its white text was on
    // top of the dim); under it, it could change it only faintly.
    const QImage shown = page.window()->grabWindow();
    page.grab(QStringLiteral("import-sheet-message-%1.png").arg(QString::fromLatin1(c.name)));
    bar->setProperty("opacity", 0.0);
    page.settle(300);
    const QImage hidden = page.window()->grabWindow();
    // Scene rectangles are in logical pixels and the grabbed image is scaled by the device pixel
    // ratio: at 2, a 300x40 bar covers 600x80 image pixels.
    const double dpr = shown.devicePixelRatio();
    const QRect pixels(QPoint(int(barArea.left() * dpr), int(barArea.top() * dpr)),
                       QSize(int(barArea.width() * dpr), int(barArea.height() * dpr)));
    // Hiding white text that lay above the dim changes some channel by more than 120; a bar drawn
    // under the dim could change its area only faintly.
    EXPECT_GT(largestChange(shown, hidden, pixels), 120);
    EXPECT_TRUE(sheet->property("visible").toBool());  // the sheet stayed open throughout
  }
}

}  // namespace

// The import sheet on both pages that open it, while a message shows: the bar
// stays clear of the sheet's buttons, and they still take a click. And how the
// sheet opens and goes by the mouse.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include "support/async_test.h"
#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"

using tamrik::ImportResult;
using tamrik::test::FakeControllerPort;
using tamrik::test::kHangLimitMs;
using tamrik::test::PageHarness;

namespace {

QRectF sceneRect(const QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

TEST(ImportSheetPage, AMessageNeverCoversTheSheetsButtons) {
  struct Case {
    const char* note;
    const char* page;
    const char* screen;
    const char* button;  // the button whose message shows
    const char* expected;
  };
  const Case cases[] = {
      {"home, empty clipboard", "HomeScreen", "homeScreen", "importSheetPaste", "Clipboard is empty"},
      {"home, failed download", "HomeScreen", "homeScreen", "importSheetImport",
       "Failed to download subscription. Check URL and internet connection"},
      {"server list, empty clipboard", "ServerListScreen", "serverListScreen", "importSheetPaste",
       "Clipboard is empty"},
      {"server list, failed download", "ServerListScreen", "serverListScreen", "importSheetImport",
       "Failed to download subscription. Check URL and internet connection"},
  };
  QMap<QString, QString> formatLines;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    FakeControllerPort port;
    port.importAnswer = ImportResult{false, "Failed to download subscription. Check URL and internet connection"};
    PageHarness page("screens", QString::fromLatin1(c.page) + " { anchors.fill: parent }", &port);
    ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
    QGuiApplication::clipboard()->setText(QString());
    QMetaObject::invokeMethod(page.item(QString::fromLatin1(c.screen)), "openImportSheet");
    page.settle(400);
    page.find("importSheetField")->setProperty("text", "https://sub.example.net/x");
    page.click(QString::fromLatin1(c.button));
    page.settle(300);

    ASSERT_TRUE(page.find("subscriptionImportSheet")->property("visible").toBool());
    EXPECT_EQ(page.text("snackBarText"), c.expected);
    auto* bar = page.item("snackBar");
    ASSERT_TRUE(bar && bar->isVisible());
    const QRectF barArea = sceneRect(bar);
    for (const char* button : {"importSheetPaste", "importSheetClipboard", "importSheetImport"}) {
      auto* item = page.item(QString::fromLatin1(button));
      ASSERT_NE(item, nullptr) << button;
      EXPECT_TRUE(item->isVisible()) << button;
      EXPECT_FALSE(barArea.intersects(sceneRect(item)))
          << button << " at " << sceneRect(item).y() << ", the bar at " << barArea.y() << "+" << barArea.height();
    }
    EXPECT_TRUE(QRectF(QPointF(0, 0), page.window()->size()).contains(barArea));
    // Clear of the sheet itself: above its top edge.
    auto* sheetFace = page.find("subscriptionImportSheet")->property("background").value<QQuickItem*>();
    ASSERT_NE(sheetFace, nullptr);
    EXPECT_LE(barArea.bottom(), sceneRect(sheetFace).top());
    // Both pages open the one sheet: the same texts.
    formatLines.insert(QString::fromLatin1(c.page), page.text("importSheetFormat"));
    page.grab(QStringLiteral("import-sheet-clear-%1.png").arg(QString::fromLatin1(c.page)));

    // Still shown, and "Import from clipboard" takes the click.
    ASSERT_TRUE(page.find("snackBarHost")->property("showing").toBool());
    page.click(QStringLiteral("importSheetClipboard"));
    EXPECT_EQ(port.clipboardImportCalls, 1);
  }
  EXPECT_EQ(formatLines.value("HomeScreen"), formatLines.value("ServerListScreen"));
  EXPECT_TRUE(formatLines.value("HomeScreen").startsWith("Subscription URL: https://"));
}

// The sheet opens from its button only: a drag up from the window's bottom edge
// opens nothing, before the sheet was ever made and after it was shown, and a
// drag down over the open sheet dismisses it.
TEST(ImportSheetPage, OpensFromItsButtonOnlyAndADragDownDismissesIt) {
  FakeControllerPort port;
  PageHarness page("screens", "HomeScreen { anchors.fill: parent }", &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  QQuickWindow* window = page.window();
  const auto shown = [&] {
    QObject* sheet = page.find(QStringLiteral("subscriptionImportSheet"));
    return sheet && sheet->property("visible").toBool();
  };
  // Whether the sheet showed while the mouse was still down.
  const auto drag = [&](QPointF from, QPointF to) {
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from.toPoint());
    for (int step = 1; step <= 20; ++step) QTest::mouseMove(window, (from + (to - from) * step / 20.0).toPoint());
    const bool during = shown();
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to.toPoint());
    return during;
  };
  const QPointF edge(window->width() / 2.0, window->height() - 2);
  const QPointF high(window->width() / 2.0, window->height() / 3.0);

  EXPECT_FALSE(drag(edge, high));
  page.settle();
  EXPECT_FALSE(shown());

  QMetaObject::invokeMethod(page.item(QStringLiteral("homeScreen")), "openImportSheet");
  QObject* sheet = page.find(QStringLiteral("subscriptionImportSheet"));
  ASSERT_NE(sheet, nullptr);
  // Fully open: its enter transition over, not only its position at the end.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return sheet->property("opened").toBool() && sheet->property("position").toDouble() == 1.0; },
      kHangLimitMs));
  const QPointF top(window->width() / 2.0, sheet->property("y").toDouble() + 4);
  drag(top, QPointF(top.x(), window->height() - 1));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(); }, kHangLimitMs));

  EXPECT_FALSE(drag(edge, high));
  page.settle();
  EXPECT_FALSE(shown());
}

}  // namespace

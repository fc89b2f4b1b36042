// The import sheet on both pages that open it, while a message shows: the bar
// stays clear of the sheet's buttons, and they still take a click.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>

#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"

using tamrik::ImportResult;
using tamrik::test::FakeControllerPort;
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
    page.grab(QStringLiteral("import-sheet-clear-%1.png").arg(QString::fromLatin1(c.page)));

    // Still shown, and "Import from clipboard" takes the click.
    ASSERT_TRUE(page.find("snackBarHost")->property("showing").toBool());
    page.click(QStringLiteral("importSheetClipboard"));
    EXPECT_EQ(port.clipboardImportCalls, 1);
  }
}

}  // namespace

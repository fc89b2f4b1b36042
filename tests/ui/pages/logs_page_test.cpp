/*
 * Drives the diagnostics logs page through a fake diagnostics source and checks what it shows.
 * Each test builds a LogsPage, which loads the source with entries and a status and hands it to
 * the page harness under the name "diagnostics". The test then clicks, types or presses keys,
 * settles the page, and reads back the counters, entry texts, snack bar and clipboard. Status
 * changes, appended or republished entries and clear failures are set on the source while the page
 * is open, and the page must follow them.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>

#include "support/async_test.h"
#include "ui/support/fake_diagnostics_source.h"
#include "ui/support/page_harness.h"

using namespace tamrik;
using tamrik::test::FakeDiagnosticsSource;
using tamrik::test::PageHarness;

namespace {

const char* kPage = "LogsSettingsScreen { anchors.fill: parent }";
// Entry times are whole-second offsets from one fixed UTC instant, so each entry's time, and so
// its place in the newest-first feed, depends only on its `second`.
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'772'600'767'089, Qt::UTC);

// For example, second 3 gives kStart plus 3 s.
DiagnosticsEntry entry(int second, DiagnosticsLogLevel level, const QString& tag, const QString& message) {
  return {kStart.addSecs(second), level, tag, message};
}

// Six entries at seconds 0 to 5 that span five levels and four tags, three of them VpnCore. The
// newest, at second 5, is a VpnCore INFO entry, which is what row 0 must show.
QList<DiagnosticsEntry> sample() {
  return {entry(0, DiagnosticsLogLevel::info, "Bootstrap", "Start-up step finished."),
          entry(1, DiagnosticsLogLevel::debug, "LatencySyncWorker", "Ping sweep of 12 servers"),
          entry(2, DiagnosticsLogLevel::warn, "VpnCore", "Proxy port 10808 busy, trying 10809"),
          entry(3, DiagnosticsLogLevel::error, "VpnCore", "connect_failed: core exited with code 1  "),
          entry(4, DiagnosticsLogLevel::trace, "SubscriptionSyncWorker", "Nothing to refresh"),
          entry(5, DiagnosticsLogLevel::info, "VpnCore", "Connected through <Frankfurt 1> & co..")};
}

// `source` is declared before `page`, so `page` is destroyed first and never outlives the source
// it was given.
struct LogsPage {
  FakeDiagnosticsSource source;
  std::unique_ptr<PageHarness> page;

  // The entries and status go into the source before the harness is built, so the page starts out
  // with them.
  explicit LogsPage(const QList<DiagnosticsEntry>& entries = sample(), const QString& status = QStringLiteral("ready"),
                    QSize size = {1000, 900}) {
    source.current = entries;
    source.currentStatus = status;
    // No controller port is passed; the only object added to the page is the source, under the
    // name "diagnostics".
    page = std::make_unique<PageHarness>("screens", kPage, nullptr, size,
                                         QMap<QString, QObject*>{{QStringLiteral("diagnostics"), &source}});
  }
  // For example, count("Total") reads the text of the item named logsCountTotal.
  QString count(const char* name) const { return page->text(QStringLiteral("logsCount") + name); }
  QString snack() const { return page->text("snackBarText"); }
};

}  // namespace

TEST(LogsPage, ShowsLoadingThenTheLoadErrorOfTheLog) {
  LogsPage logs({}, QStringLiteral("loading"));
  ASSERT_NE(logs.page->window(), nullptr) << logs.page->errors().toStdString();
  EXPECT_TRUE(logs.page->item("logsLoading")->isVisible());
  // Moving from loading to failed must hide the spinner and show the source's reason after a fixed
  // prefix.
  logs.source.setStatus(QStringLiteral("failed"), QStringLiteral("Application support folder not available"));
  logs.page->settle();
  EXPECT_FALSE(logs.page->item("logsLoading")->isVisible());
  EXPECT_TRUE(logs.page->item("logsError")->isVisible());
  EXPECT_EQ(logs.page->text("logsError"),
            QStringLiteral("Failed to load diagnostics logger: Application support folder not available"));
}

TEST(LogsPage, TheFiltersChangeTheCountsAndTheFeed) {
  LogsPage logs;
  ASSERT_NE(logs.page->window(), nullptr) << logs.page->errors().toStdString();
  auto& page = *logs.page;
  EXPECT_EQ(page.text("logsTitle"), QStringLiteral("Diagnostics Logs"));
  EXPECT_EQ(logs.count("Total"), "6");
  EXPECT_EQ(logs.count("Shown"), "6");
  // Newest first, its message cleaned.
  EXPECT_EQ(page.text("logsEntryTag_0"), QStringLiteral("VpnCore"));
  EXPECT_EQ(page.text("logsEntryLevel_0"), QStringLiteral("INFO"));

  page.click("logsPreset_coreOnly");
  // Core only keeps the three VpnCore entries. Issues only then keeps the warn and error entries
  // among them, so the newest row becomes the ERROR one.
  EXPECT_EQ(logs.count("Filtered"), "3");
  page.click("logsIssuesOnlySwitch");
  EXPECT_EQ(logs.count("Filtered"), "2");
  EXPECT_EQ(page.text("logsEntryLevel_0"), QStringLiteral("ERROR"));
  EXPECT_TRUE(page.find("logsIssuesOnlySwitch")->property("checked").toBool());

  // The search text is set directly and then settled, not typed.
  page.find("logsSearch")->setProperty("text", "zzz");
  page.settle();
  EXPECT_EQ(logs.count("Shown"), "0");
  EXPECT_TRUE(page.item("logsEmpty")->isVisible());
  EXPECT_EQ(page.text("logsEmpty"), QStringLiteral("No logs for current filters"));
  // With nothing shown, Copy and Export are off, but Clear stays on because the log still holds
  // six entries.
  EXPECT_FALSE(page.item("logsCopy")->isEnabled());
  EXPECT_FALSE(page.item("logsExport")->isEnabled());
  EXPECT_TRUE(page.item("logsClear")->isEnabled());

  // Clearing the search keeps the preset and the switch, so the count goes back to 2, not 6.
  page.click("logsClearSearch");
  EXPECT_EQ(page.find("logsSearch")->property("text").toString(), QString());
  EXPECT_EQ(logs.count("Shown"), "2");
  // A 50-row limit is above the two filtered rows, so nothing is dropped.
  page.click("logsLimitChip_50");
  EXPECT_EQ(logs.count("Shown"), "2");
}

TEST(LogsPage, NewEntriesAppearOnTopWhileOpen) {
  LogsPage logs;
  ASSERT_NE(logs.page->window(), nullptr) << logs.page->errors().toStdString();
  logs.source.append(entry(10, DiagnosticsLogLevel::warn, "Network", "DNS answer late"));
  logs.page->settle();
  EXPECT_EQ(logs.count("Total"), "7");
  EXPECT_EQ(logs.page->text("logsEntryTag_0"), QStringLiteral("Network"));
}

TEST(LogsPage, CopySaysHowManyRowsItCopied) {
  LogsPage logs;
  ASSERT_NE(logs.page->window(), nullptr) << logs.page->errors().toStdString();
  logs.page->click("logsPreset_network");
  ASSERT_EQ(logs.count("Shown"), "2");
  logs.page->click("logsCopy");
  EXPECT_EQ(logs.snack(), QStringLiteral("Copied 2 log entries to clipboard"));
  const QString copied = QGuiApplication::clipboard()->text();
  // Copied rows are written as " | LEVEL | tag | message" lines joined by newlines, with no
  // newline after the last one.
  EXPECT_TRUE(copied.contains(QStringLiteral(" | TRACE | SubscriptionSyncWorker | Nothing to refresh\n")))
      << copied.toStdString();
  EXPECT_FALSE(copied.endsWith(u'\n'));
}

TEST(LogsPage, ClearAsksFirstAndSaysClearedOnlyWhenItWas) {
  LogsPage logs;
  ASSERT_NE(logs.page->window(), nullptr) << logs.page->errors().toStdString();
  auto& page = *logs.page;

  page.click("logsClear");
  ASSERT_NE(page.find("logsClearDialog"), nullptr);
  ASSERT_TRUE(page.find("logsClearDialog")->property("visible").toBool());
  EXPECT_EQ(page.text("logsClearTitle"), QStringLiteral("Clear diagnostics logs?"));
  page.click("logsClearCancel");
  EXPECT_FALSE(page.find("logsClearDialog")->property("visible").toBool());
  EXPECT_EQ(logs.source.clearCalls, 0);

  // A non-empty clearFailure makes the fake's clear fail with that text. The wait on clearCalls is
  // there because the clear ends after the click returns.
  logs.source.clearFailure = QStringLiteral("Diagnostics log could not be deleted");
  page.click("logsClear");
  page.click("logsClearConfirm");
  ASSERT_TRUE(test::spinUntil([&] { return logs.source.clearCalls == 1; }));
  page.settle();
  EXPECT_EQ(logs.snack(), QStringLiteral("Could not clear the diagnostics logs: Diagnostics log could not be deleted"));
  // A failed clear leaves every entry in place.
  EXPECT_EQ(logs.count("Total"), "6");

  logs.source.clearFailure.clear();
  page.click("logsClear");
  page.click("logsClearConfirm");
  ASSERT_TRUE(test::spinUntil([&] { return logs.source.clearCalls == 2; }));
  page.settle();
  EXPECT_EQ(logs.snack(), QStringLiteral("Diagnostics logs cleared"));
  EXPECT_EQ(logs.count("Total"), "0");
  EXPECT_TRUE(page.item("logsEmpty")->isVisible());
  EXPECT_FALSE(page.item("logsClear")->isEnabled());
}

// The log republishes its list with every write; a list that did not change
// leaves the feed where the user scrolled it.
TEST(LogsPage, TheFeedStaysPutWhenTheSameEntriesArePublishedAgain) {
  // With 120 entries the feed is much taller than a 640 px window, so it can be scrolled far down.
  QList<DiagnosticsEntry> many;
  for (int i = 0; i < 120; ++i) many << entry(i, DiagnosticsLogLevel::info, "VpnCore", QStringLiteral("line %1").arg(i));
  LogsPage logs(many, QStringLiteral("ready"), {900, 640});
  ASSERT_NE(logs.page->window(), nullptr) << logs.page->errors().toStdString();
  auto* feed = logs.page->item("logsFeed");
  feed->setProperty("contentY", 2400);
  logs.page->settle();
  // The offset is read back rather than assumed to be 2400, because the view may clamp it.
  const double scrolled = feed->property("contentY").toDouble();
  ASSERT_GT(scrolled, 1000);
  QQuickItem* card = nullptr;
  for (int i = 0; i < 120 && !card; ++i) {
    auto* candidate = logs.page->item(QStringLiteral("logsEntry_%1").arg(i));
    // This picks the first entry card at or below the scrolled offset, as the row to compare
    // identity on later.
    if (candidate && candidate->y() >= scrolled) card = candidate;
  }
  ASSERT_NE(card, nullptr);
  for (int i = 0; i < 3; ++i) {
    // The same list is published three times, settling after each, as the log does with every
    // write.
    logs.source.setEntries(many);
    logs.page->settle(10);
  }
  EXPECT_EQ(feed->property("contentY").toDouble(), scrolled);
  // Getting the same item pointer back shows that the row was kept, not rebuilt.
  EXPECT_EQ(logs.page->item(card->objectName()), card);
}

TEST(LogsPage, RendersInEnglishAndGerman) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    LogsPage logs;
    ASSERT_NE(logs.page->window(), nullptr) << logs.page->errors().toStdString();
    logs.page->setLanguage(QString::fromLatin1(language));
    logs.page->settle();
    // Only the German title is checked; both languages are grabbed as images.
    if (QString::fromLatin1(language) == QStringLiteral("de")) {
      EXPECT_EQ(logs.page->text("logsTitle"), QStringLiteral("Diagnoseprotokolle"));
    }
    logs.page->grab(QStringLiteral("logs-%1.png").arg(QString::fromLatin1(language)));
  }
}

// The keyboard alone: Tab goes from the back arrow through the presets, the
// search and its clear button, the issues switch, the row limits and the three
// actions with the focus ring; Return or Space presses the control reached;
// Clear's question takes the focus, and Esc answers no and gives the focus
// back to Clear.
TEST(LogsPage, TabReachesEveryControlAndReturnPressesIt) {
  LogsPage logs;
  auto& page = *logs.page;
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  // The window is activated so that key presses reach the page.
  page.activate();
  const QStringList order = {"logsBack", "logsPreset_all", "logsPreset_coreOnly", "logsPreset_network",
                             "logsPreset_background", "logsPreset_authUi", "logsSearch", "logsClearSearch",
                             "logsIssuesOnlySwitch", "logsLimitChip_50", "logsLimitChip_150", "logsLimitChip_300",
                             "logsLimitChip_600", "logsCopy", "logsExport", "logsClear"};
  page.expectTabOrder(order);

  ASSERT_TRUE(page.tabTo("logsPreset_coreOnly"));
  // Return on Core only filters; Shift+Tab goes back to All, and Space there restores all six.
  page.press(Qt::Key_Return);
  EXPECT_NE(logs.count("Filtered"), "6");
  page.press(Qt::Key_Backtab, Qt::ShiftModifier);
  page.press(Qt::Key_Space);
  EXPECT_EQ(logs.count("Filtered"), "6");
  ASSERT_TRUE(page.tabTo("logsIssuesOnlySwitch"));
  // With the All preset, Issues only leaves the warn and error entries: 2.
  page.press(Qt::Key_Space);
  EXPECT_EQ(logs.count("Filtered"), "2");

  ASSERT_TRUE(page.tabTo("logsClear"));
  page.press(Qt::Key_Return);
  // The question opens with a delay, so the test waits for `opened` before pressing Tab, which
  // reaches Cancel first.
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return page.find("logsClearDialog")->property("opened").toBool(); }));
  page.press(Qt::Key_Tab);
  EXPECT_EQ(page.focused().toStdString(), "logsClearCancel");
  EXPECT_TRUE(page.ringShown("logsClearCancelFocusRing"));
  page.press(Qt::Key_Tab);
  EXPECT_EQ(page.focused().toStdString(), "logsClearConfirm");
  // Esc answers no even with Confirm focused: nothing is cleared, and the focus and ring return to
  // Clear.
  page.press(Qt::Key_Escape);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return !page.find("logsClearDialog")->property("opened").toBool(); }));
  page.settle(100);
  EXPECT_EQ(logs.count("Total"), "6");
  EXPECT_EQ(page.focused().toStdString(), "logsClear");
  EXPECT_TRUE(page.ringShown("logsClearFocusRing"));
}

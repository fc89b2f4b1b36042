/*
 * Tests the subscription card at three levels: the free formatting functions (bytes, remaining
 * time, plan periods, usage and details lines, progress), SubscriptionCardViewModel fed by a
 * SubscriptionRepository and a FakeClock, and the SubscriptionStatusCard QML item loaded in a
 * QmlHarness. Date texts depend on the local time zone, so the tests that check them first set TZ
 * to UTC through UtcZone. The QML tests find items by objectName, then invoke their clicked
 * signals or send real mouse and key events, and save renders of the card.
 */
#include <gtest/gtest.h>

#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>
#include <ctime>

#include "../theme/qml_render_support.h"
#include "platform/json_file_key_value_store.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "ui/subscription/subscription_card_view_model.h"
#include "ui/subscription/subscription_format.h"

namespace tamrik::ui {
namespace {

// The day and the hour are in milliseconds and kGiB is in bytes; every expiry in these tests is in
// epoch milliseconds.
constexpr qint64 kDay = 86'400'000;
constexpr qint64 kHour = 3'600'000;
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// Dates on the card are local; the tests read them in UTC.
struct UtcZone {
  // Sets TZ and then calls tzset so the C runtime rereads the zone before any date is formatted.
  // No destructor restores the old value, so UTC stays for the rest of the process.
  UtcZone() {
    qputenv("TZ", "UTC");
    tzset();
  }
};

TEST(FormatBytes, StepsOf1024RoundedNotCut) {
  struct Case {
    qint64 bytes;
    const char* text;
  };
  // Counts below 1024 print as whole bytes, KB and MB get one decimal and GB two, rounded: 1280 is
  // 1.25 KB and shows 1.3. 1048575 stays in KB as 1024.0, so the unit is chosen before rounding.
  // GB is the largest unit, so 3 TiB shows 3072.00 GB, and negative counts stay in bytes.
  const Case cases[] = {
      {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},          {1280, "1.3 KB"},
      {1536, "1.5 KB"},     {1048575, "1024.0 KB"},    {1048576, "1.0 MB"},       {5 * kGiB, "5.00 GB"},
      {kGiB * 15 / 2, "7.50 GB"}, {1024LL * kGiB * 3, "3072.00 GB"}, {-5, "-5 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(_formatBytes(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST(SubscriptionFormat, RemainingTimeAndDayLabels) {
  const qint64 now = 1'767'225'600'000;
  struct Case {
    const char* lang;
    std::optional<qint64> expiry;
    const char* text;
  };
  // Nullopt, zero and negative expiries all read "Not set". An expiry at or before now is Expired,
  // and less than a day left is "Less than 1 day". Otherwise whole days are shown, cut down, so 15
  // days 5 hours reads "15 days". Russian picks the plural from the last digits: 21 takes день, 22
  // дня, and 11 and 25 дней.
  const Case cases[] = {
      {"en", std::nullopt, "Not set"},
      {"en", 0, "Not set"},
      {"en", -5, "Not set"},
      {"en", now, "Expired"},
      {"en", now - 1, "Expired"},
      {"en", now + 10 * kHour, "Less than 1 day"},
      {"en", now + kDay, "1 day"},
      {"en", now + 15 * kDay + 5 * kHour, "15 days"},
      {"ru", now + 21 * kDay + kHour, "21 день"},
      {"ru", now + 22 * kDay, "22 дня"},
      {"ru", now + 11 * kDay, "11 дней"},
      {"ru", now + 25 * kDay, "25 дней"},
      {"ru", now + 10 * kHour, "Меньше 1 дня"},
      {"de", now + 2 * kDay, "2 Tage"},
      {"es", std::nullopt, "Sin definir"},
  };
  for (const auto& c : cases) {
    const auto l10n = AppLocalizations::forLanguageCode(QString::fromLatin1(c.lang));
    EXPECT_EQ(_formatSubscriptionRemaining(c.expiry, now, l10n).toStdString(), c.text)
        << c.lang << " " << c.expiry.value_or(-1);
  }
}

TEST(SubscriptionFormat, PlanPeriods) {
  // Any day count snaps up to the next of 30, 90, 180 and 365. Zero and negative counts become 30
  // and 365 is the cap, so 31 becomes 90 and 900 becomes 365.
  const std::pair<qint64, qint64> normalised[] = {{-1, 30}, {0, 30}, {1, 30}, {30, 30}, {31, 90}, {60, 90},
                                                  {90, 90}, {91, 180}, {180, 180}, {181, 365}, {365, 365},
                                                  {900, 365}};
  for (const auto& [d, n] : normalised) EXPECT_EQ(_normalizePlanPeriodDays(d), n) << d;
  struct Label {
    qint64 days;
    const char* lang;
    const char* text;
  };
  // A count outside the four periods, like 7, gets the year label, and an unknown language such as
  // pt falls back to English.
  const Label labels[] = {{30, "en", "1 month"}, {90, "en", "3 months"}, {180, "en", "6 months"},
                          {365, "en", "1 year"}, {7, "en", "1 year"},    {90, "ru", "3 месяца"},
                          {365, "es", "1 año"},  {180, "de", "6 Monate"}, {30, "pt", "1 month"}};
  for (const auto& l : labels)
    EXPECT_EQ(_formatPlanPeriod(l.days, QString::fromLatin1(l.lang)).toStdString(), l.text) << l.days << l.lang;
}

TEST(SubscriptionFormat, CardLinesAndProgress) {
  // UtcZone is created before any date is formatted, so the Until texts come out in UTC.
  UtcZone utc;
  test::FakeClock clock;
  const qint64 now = clock.nowMs();
  struct Case {
    const char* name;
    SubscriptionState state;
    const char* lang;
    const char* usage;
    const char* details;
    double progress;
  };
  // Each state lists used bytes, total bytes, expiry and period days. With a future expiry,
  // progress is the days left over the period, and a started day counts as whole: 15 days 5 hours
  // of 30 gives 16/30 and 10 hours gives 1/30, even with a traffic limit, as the Russian case
  // shows. Once expired it is the share of traffic left (60 of 100 spent gives 0.4), or 0 when
  // unlimited. With no expiry it is the share of traffic left (a quarter spent gives 0.75, over
  // the limit 0), else 1.0. Without a period, the plan comes from the days left: 40 normalises to
  // 90.
  const Case cases[] = {
      {"nothing known", {}, "en", "Spent: 0 B  -  Remaining: Unlimited", "", 1.0},
      {"quarter of 10 GiB", {10 * kGiB / 4, 10 * kGiB, std::nullopt, std::nullopt}, "en",
       "Spent: 2.50 GB  -  Remaining: 7.50 GB", "", 0.75},
      {"15 days of 30", {0, std::nullopt, now + 15 * kDay + 5 * kHour, 30}, "en",
       "Spent: 0 B  -  Remaining: Unlimited", "Period: 1 month  -  Until: 16.01.2026", 16.0 / 30},
      {"10 hours left", {0, std::nullopt, now + 10 * kHour, 30}, "en", "Spent: 0 B  -  Remaining: Unlimited",
       "Period: 1 month  -  Until: 01.01.2026", 1.0 / 30},
      {"expired, 40 % traffic left", {60, 100, now - kDay, 30}, "en", "Spent: 60 B  -  Remaining: 40 B",
       "Period: 1 month  -  Until: 31.12.2025", 0.4},
      {"expired, unlimited", {0, std::nullopt, now - kDay, 30}, "en", "Spent: 0 B  -  Remaining: Unlimited",
       "Period: 1 month  -  Until: 31.12.2025", 0.0},
      {"period 365", {0, std::nullopt, std::nullopt, 365}, "en", "Spent: 0 B  -  Remaining: Unlimited",
       "Period: 1 year", 1.0},
      {"period 60", {0, std::nullopt, std::nullopt, 60}, "en", "Spent: 0 B  -  Remaining: Unlimited",
       "Period: 3 months", 1.0},
      {"no period, plan from remaining days", {0, std::nullopt, now + 40 * kDay, std::nullopt}, "en",
       "Spent: 0 B  -  Remaining: Unlimited", "Period: 3 months  -  Until: 10.02.2026", 40.0 / 90},
      {"limit of 0 is not unlimited", {0, 0, std::nullopt, std::nullopt}, "en",
       "Spent: 0 B  -  Remaining: 0 B", "", 1.0},
      {"over the limit", {150, 100, std::nullopt, std::nullopt}, "en", "Spent: 150 B  -  Remaining: 0 B", "", 0.0},
      {"negative use", {-5, std::nullopt, std::nullopt, std::nullopt}, "en",
       "Spent: 0 B  -  Remaining: Unlimited", "", 1.0},
      {"Russian", {kGiB, 4 * kGiB, now + 10 * kDay, 30}, "ru",
       "Потрачено: 1.00 GB  -  Остаток: 3.00 GB", "Период: 1 месяц  -  До: 11.01.2026", 10.0 / 30},
      {"Spanish", {0, std::nullopt, std::nullopt, 180}, "es", "Gastado: 0 B  -  Restante: Ilimitado",
       "Periodo: 6 meses", 1.0},
      {"German", {0, 2048, std::nullopt, 90}, "de", "Verbraucht: 0 B  -  Rest: 2.0 KB", "Zeitraum: 3 Monate", 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString lang = QString::fromLatin1(c.lang);
    EXPECT_EQ(subscriptionUsageLine(c.state, lang).toStdString(), c.usage);
    EXPECT_EQ(subscriptionDetailsLine(c.state, clock, lang).toStdString(), c.details);
    // The second argument is nullopt in every case here.
    EXPECT_NEAR(_subscriptionProgress(c.state, std::nullopt, clock), c.progress, 1e-9);
  }
}

TEST(SubscriptionCardViewModel, FollowsTheRepositoryAndTheMinute) {
  test::FakeClock clock;
  // Before any repository is followed, the view model shows the empty-state texts.
  SubscriptionCardViewModel vm(clock);
  EXPECT_EQ(vm.remainingText(), QStringLiteral("Not set"));
  EXPECT_EQ(vm.usageText(), QStringLiteral("Spent: 0 B  -  Remaining: Unlimited"));
  EXPECT_EQ(vm.detailsText(), QString());
  EXPECT_EQ(vm.progress(), 1.0);
  EXPECT_EQ(vm.title(), QStringLiteral("Subscription"));

  // The store lives in memory. applyRemoteInfo takes expiry, total and used, so 1 GiB spent of 4
  // GiB leaves 3.00 GB, and it is run to completion before the texts are read.
  SubscriptionRepository repository(std::make_shared<InMemoryKeyValueStore>(), clock);
  vm.followRepository(&repository);
  const qint64 expiry = clock.nowMs() + 2 * kDay + kHour;
  test::runTask(repository.applyRemoteInfo(expiry, 4 * kGiB, kGiB));
  EXPECT_EQ(vm.remainingText(), QStringLiteral("2 days"));
  EXPECT_EQ(vm.usageText(), QStringLiteral("Spent: 1.00 GB  -  Remaining: 3.00 GB"));

  // Time passes with nothing published: the minute tick brings the text up to date.
  clock.advance(std::chrono::hours(25));
  // Advancing the fake clock alone triggers nothing, so the test calls recompute itself. 2 days 1
  // hour minus 25 hours is exactly one day.
  vm.recompute();
  EXPECT_EQ(vm.remainingText(), QStringLiteral("1 day"));

  // Changing the language recomputes at once, with no recompute call needed.
  vm.setLanguageCode(QStringLiteral("ru"));
  EXPECT_EQ(vm.remainingText(), QStringLiteral("1 день"));
  EXPECT_EQ(vm.title(), QStringLiteral("Подписка"));

  // Passing nullptr drops the repository and brings back the empty usage line, still in Russian
  // because the language is kept.
  vm.followRepository(nullptr);
  EXPECT_EQ(vm.usageText(), QStringLiteral("Потрачено: 0 B  -  Остаток: Безлимит"));
}

TEST(SubscriptionCardViewModel, RefreshIsIgnoredWhileRefreshingImportIsNot) {
  SubscriptionCardViewModel vm;
  int imports = 0;
  int refreshes = 0;
  QObject::connect(&vm, &SubscriptionCardViewModel::importRequested, [&] { ++imports; });
  QObject::connect(&vm, &SubscriptionCardViewModel::refreshRequested, [&] { ++refreshes; });
  // A refresh before refreshing is set gets emitted. Once setRefreshing(true), a second refresh is
  // dropped, yet import still gets emitted.
  vm.requestRefresh();
  vm.setRefreshing(true);
  vm.requestRefresh();
  vm.requestImport();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(imports, 1);
}

// A page with one card that counts its import and refresh requests and
// refreshes while `busy` is set; `cardLines` adds to the card's own lines.
QByteArray cardPage(const char* cardLines) {
  QByteArray page = R"(
import QtQuick
import Tamrik
Rectangle {
    // A stand-in for the controller adapter, when the test gives one.
    property QtObject fakeProfile: null
    property int imports: 0
    property int refreshes: 0
    property bool busy: false
    color: Theme.pageBackground
    SubscriptionStatusCard {
        %1
        width: 380
        refreshing: parent.busy
        onImportRequested: parent.imports += 1
        onRefreshRequested: parent.refreshes += 1
    }
}
)";
  // The raw string keeps %1 literally. replace puts the caller's attributes into the card's body,
  // where they can set objectName, position and source.
  return page.replace("%1", cardLines);
}

TEST(SubscriptionStatusCardQml, ShowsTheSubscriptionAndForwardsClicks) {
  UtcZone utc;
  test::QmlHarness h;
  // A stand-in for the controller adapter: the properties the card reads.
  QQmlPropertyMap source;
  // The numbers go in as doubles. The expiry is taken from the wall clock because this page is
  // given no FakeClock.
  source.insert(QStringLiteral("subscriptionUsedBytes"), double(kGiB * 5 / 2));
  source.insert(QStringLiteral("subscriptionTotalBytes"), double(10 * kGiB));
  source.insert(QStringLiteral("subscriptionExpiryAtMs"),
                double(QDateTime::currentMSecsSinceEpoch() + 15 * kDay + 5 * kHour));
  source.insert(QStringLiteral("subscriptionPeriodDays"), 30);
  source.insert(QStringLiteral("languageCode"), QStringLiteral("en"));
  // The property map becomes the root's fakeProfile, and the card's source binds to it.
  QQuickItem* item = h.load(cardPage(R"(objectName: "card"; x: 16; y: 16; source: parent.fakeProfile)"), 412, 120,
                            {{QStringLiteral("fakeProfile"), QVariant::fromValue<QObject*>(&source)}});
  ASSERT_NE(item, nullptr) << h.errors.toStdString();
  // Reads an item's text by objectName. A missing item gives "<missing>", so the comparison fails
  // instead of crashing.
  auto text = [&](const char* name) {
    auto* o = h.find(QString::fromLatin1(name));
    return o ? o->property("text").toString().toStdString() : std::string("<missing>");
  };
  EXPECT_EQ(text("subscriptionTitle"), "Subscription");
  EXPECT_EQ(text("subscriptionRemaining"), "15 days");
  EXPECT_EQ(text("subscriptionUsage"), "Spent: 2.50 GB  -  Remaining: 7.50 GB");
  // Only the prefix is compared, because the date depends on when the test runs.
  EXPECT_EQ(text("subscriptionDetails").substr(0, 27), "Period: 1 month  -  Until: ");
  auto* bar = h.find<QQuickItem>(QStringLiteral("subscriptionBar"));
  auto* fill = h.find<QQuickItem>(QStringLiteral("subscriptionBarFill"));
  ASSERT_TRUE(bar && fill);
  // The fill's share of the bar equals the progress: 15 days 5 hours of a 30-day period gives
  // 16/30.
  EXPECT_NEAR(fill->width() / bar->width(), 16.0 / 30, 1e-6);
  EXPECT_EQ(h.find(QStringLiteral("subscriptionImportButton"))->property("tip").toString(),
            QStringLiteral("Import subscription"));

  // invokeMethod emits clicked directly without any input event, so each counter rises by one.
  QMetaObject::invokeMethod(h.find(QStringLiteral("subscriptionImportButton")), "clicked");
  QMetaObject::invokeMethod(h.find(QStringLiteral("subscriptionRefreshButton")), "clicked");
  EXPECT_EQ(h.root->property("imports").toInt(), 1);
  EXPECT_EQ(h.root->property("refreshes").toInt(), 1);
  // Lets the scene settle before the render is saved.
  test::spinFor(std::chrono::milliseconds(50));
  h.grab().save(test::renderPath(QStringLiteral("subscription_card.png")));

  // Refreshing: the spinner replaces the refresh button, import still works.
  h.root->setProperty("busy", true);
  EXPECT_TRUE(h.find(QStringLiteral("subscriptionRefreshSpinner"))->property("visible").toBool());
  EXPECT_FALSE(h.find(QStringLiteral("subscriptionRefreshButton"))->property("visible").toBool());
  // While busy, a click on the hidden refresh button is not counted, but an import click is.
  QMetaObject::invokeMethod(h.find(QStringLiteral("subscriptionRefreshButton")), "clicked");
  QMetaObject::invokeMethod(h.find(QStringLiteral("subscriptionImportButton")), "clicked");
  EXPECT_EQ(h.root->property("refreshes").toInt(), 1);
  EXPECT_EQ(h.root->property("imports").toInt(), 2);
  test::spinFor(std::chrono::milliseconds(50));
  h.grab().save(test::renderPath(QStringLiteral("subscription_card_refreshing.png")));

  // The empty state, in Russian.
  source.insert(QStringLiteral("subscriptionUsedBytes"), 0.0);
  source.insert(QStringLiteral("subscriptionTotalBytes"), QVariant());
  source.insert(QStringLiteral("subscriptionExpiryAtMs"), QVariant());
  source.insert(QStringLiteral("subscriptionPeriodDays"), QVariant());
  source.insert(QStringLiteral("languageCode"), QStringLiteral("ru"));
  EXPECT_EQ(text("subscriptionRemaining"), "Не задано");
  EXPECT_EQ(text("subscriptionUsage"), "Потрачено: 0 B  -  Остаток: Безлимит");
  EXPECT_FALSE(h.find(QStringLiteral("subscriptionDetails"))->property("visible").toBool());
  EXPECT_NEAR(fill->width(), bar->width(), 1e-6);
}


// The card's two buttons work as buttons: a press gives one the focus without
// the ring and Tab gives it with the ring; Space clicks on its release, Return
// at once; a hover shows the button's tip half a second in, and leaving hides it.
TEST(SubscriptionStatusCardQml, ButtonsTakeTheFocusThePressAndTheHoverAsButtons) {
  test::QmlHarness h;
  QQuickItem* item = h.load(cardPage("x: 16; y: 40"), 412, 140);
  ASSERT_NE(item, nullptr) << h.errors.toStdString();
  // Real key and mouse events need an active window, so the test waits for it.
  h.window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(h.window.get()));

  struct Case {
    const char* button;
    const char* count;
    const char* tip;
  };
  for (const Case& c : {Case{"subscriptionImportButton", "imports", "Import subscription"},
                        Case{"subscriptionRefreshButton", "refreshes", "Update configuration"}}) {
    SCOPED_TRACE(c.button);
    auto* button = h.find<QQuickItem>(QString::fromLatin1(c.button));
    auto* ring = h.find<QQuickItem>(QString::fromLatin1(c.button) + QStringLiteral("FocusRing"));
    ASSERT_TRUE(button && ring);
    auto count = [&] { return h.root->property(c.count).toInt(); };
    // The button's centre in scene coordinates, where the mouse click lands.
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();

    // A mouse click gives the button focus without the ring and counts one request.
    QTest::mouseClick(h.window.get(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(button->hasActiveFocus());
    EXPECT_FALSE(ring->isVisible());
    EXPECT_EQ(count(), 1);

    QTest::keyPress(h.window.get(), Qt::Key_Space);
    EXPECT_TRUE(button->property("pressed").toBool());
    EXPECT_EQ(count(), 1);
    QTest::keyRelease(h.window.get(), Qt::Key_Space);
    EXPECT_FALSE(button->property("pressed").toBool());
    EXPECT_EQ(count(), 2);
    QTest::keyClick(h.window.get(), Qt::Key_Return);
    EXPECT_EQ(count(), 3);

    // The tip: the button's own text, half a second into the hover, above it.
    QQuickItem* label = nullptr;
    // Walks the whole item tree for a visible item, other than the button, whose text is the tip.
    // The tip counts as shown when that label's parent has a QObject parent that reports opened.
    // label stays set for the checks that follow.
    auto tipShown = [&] {
      label = nullptr;
      std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
        if (at != button && at->isVisible() && at->property("text").toString() == QLatin1String(c.tip)) label = at;
        for (QQuickItem* child : at->childItems()) walk(child);
      };
      walk(h.window->contentItem());
      return label != nullptr && label->parentItem() && label->parentItem()->parent() &&
             label->parentItem()->parent()->property("opened").toBool();
    };
    ASSERT_TRUE(test::spinUntil(tipShown));
    QObject* tip = label->parentItem()->parent();
    // A delay of 500 ms and a timeout of -1 mean the tip stays for as long as the hover lasts.
    EXPECT_EQ(tip->property("delay").toInt(), 500);
    EXPECT_EQ(tip->property("timeout").toInt(), -1);
    // The tip's top is above the button's top in scene coordinates.
    EXPECT_LT(label->parentItem()->mapToScene(QPointF(0, 0)).y(), button->mapToScene(QPointF(0, 0)).y());
    // Moving the pointer to the corner leaves the button, and the tip must then hide.
    QTest::mouseMove(h.window.get(), QPoint(2, 2));
    EXPECT_TRUE(test::spinUntil([&] { return !tip->property("visible").toBool(); }));
  }

  // Tab from the first button: the second has the focus, with the ring.
  h.find<QQuickItem>(QStringLiteral("subscriptionImportButton"))->forceActiveFocus(Qt::MouseFocusReason);
  QTest::keyClick(h.window.get(), Qt::Key_Tab);
  EXPECT_TRUE(h.find<QQuickItem>(QStringLiteral("subscriptionRefreshButton"))->hasActiveFocus());
  EXPECT_TRUE(h.find<QQuickItem>(QStringLiteral("subscriptionRefreshButtonFocusRing"))->isVisible());
  EXPECT_FALSE(h.find<QQuickItem>(QStringLiteral("subscriptionImportButtonFocusRing"))->isVisible());

  // A refresh puts the spinner in the button's place while it runs; the focus
  // comes back to the button afterwards, with the ring it had.
  auto* refresh = h.find<QQuickItem>(QStringLiteral("subscriptionRefreshButton"));
  // Busy puts the spinner in the button's place and takes its focus away. The focus may not return
  // the moment busy clears, hence the spinUntil.
  h.root->setProperty("busy", true);
  EXPECT_FALSE(refresh->hasActiveFocus());
  h.root->setProperty("busy", false);
  ASSERT_TRUE(test::spinUntil([&] { return refresh->hasActiveFocus(); }));
  EXPECT_TRUE(h.find<QQuickItem>(QStringLiteral("subscriptionRefreshButtonFocusRing"))->isVisible());
}

}  // namespace
}  // namespace tamrik::ui


/*
 * Tests the shared settings controls in QML: a header, a toggle tile, a selection tile, a slider
 * and a loading scaffold, all inside one Column host. The host binds its own properties into the
 * controls and appends every reported value to an array. Flags decide whether the host writes a
 * report back into the value it binds. Kit loads this host through PageHarness, drives it with
 * QTest mouse events, and reads the report arrays and child items back. The tests check that each
 * control reports what the user did and shows only the value the host holds.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>
#include <QList>
#include <QVariantList>

#include "ui/support/page_harness.h"

using tamrik::test::PageHarness;

namespace {

// One of each kit control over a host that records every report and, unless
// told to, does not change the value it hands in (a setter that publishes
// nothing).
const char* kKitHost = R"(
Column {
    id: host
    objectName: "host"
    width: 560
    spacing: 12
    property bool toggleValue: false
    property bool followToggle: false
    property var toggleReports: []
    property string language: "de"
    property var chipReports: []
    property real sliderValue: 1
    property bool followSlider: false
    property var sliderReports: []

    SettingsSectionHeader { objectName: "bare"; width: parent.width; title: "Only a title" }
    SettingsSectionHeader { objectName: "full"; width: parent.width; title: "Title"; subtitle: "Below" }
    SettingsToggleTile {
        objectName: "toggle"
        width: parent.width
        title: "Toggle"
        subtitle: ""
        icon: "shield"
        value: host.toggleValue
        onChanged: (checked) => {
            host.toggleReports = host.toggleReports.concat([checked])
            if (host.followToggle) host.toggleValue = checked
        }
    }
    SettingsToggleTile { objectName: "filled"; width: parent.width; title: "Toggle"; subtitle: "Line" }
    SettingsSelectionTile {
        objectName: "chips"
        width: parent.width
        title: "Language"
        options: ["en", "ru", "es", "de"]
        value: host.language
        labelOf: (code) => code.toUpperCase()
        onSelected: (option) => host.chipReports = host.chipReports.concat([option])
    }
    SettingsSlider {
        objectName: "slider"
        width: parent.width
        title: "Scale"
        min: 0; max: 2; divisions: 2
        value: host.sliderValue
        valueLabel: (v) => ["Small", "Normal", "Large"][Math.round(v)]
        onMoved: (position) => {
            host.sliderReports = host.sliderReports.concat([position])
            if (host.followSlider) host.sliderValue = position
        }
    }
    LoadingScaffold { objectName: "loading"; width: parent.width; height: 80 }
}
)";

struct Kit : PageHarness {
  // Builds the host with no controller object in a 600 by 760 window. A load failure leaves
  // window() null, and errors() then holds the reason.
  Kit() : PageHarness("components", QString::fromLatin1(kKitHost), nullptr, {600, 760}) {}
  // Reads a property of the Column whose objectName is "host".
  QVariant host(const char* name) const { return find("host")->property(name); }
  QVariantList reports(const char* name) const { return host(name).toList(); }
  QList<double> positions() const {
    QList<double> out;
    // Converts the reported slider positions to doubles so they can be compared with
    // QList<double>.
    for (const QVariant& v : reports("sliderReports")) out << v.toDouble();
    return out;
  }
  // Child items are named with the control's objectName plus a suffix; for example, the tile
  // "toggle" has "toggleSwitch", "toggleTitle" and "toggleSubtitle".
  bool switchShows() const { return find("toggleSwitch")->property("checked").toBool(); }
  QPoint at(const QString& name, qreal fx, qreal fy = 0.5) const {
    auto* target = item(name);
    // Maps a point given as fractions of the item's size to scene coordinates. For an item 200
    // wide, fx 0.5 is 100 in the item before mapping.
    return target->mapToScene(QPointF(target->width() * fx, target->height() * fy)).toPoint();
  }
  // Presses at the slider's left end and drags to the right end in small steps.
  void sweepSlider() {
    QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, at("sliderControl", 0.01));
    // Each of the 50 moves advances by 0.98/50, which is 0.0196 of the width, so the thumb crosses
    // every division several times over.
    for (int step = 1; step <= 50; ++step) QTest::mouseMove(window(), at("sliderControl", 0.01 + 0.98 * step / 50));
    QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, at("sliderControl", 0.99));
    // Lets the queued events and bindings settle before reports are read.
    settle(10);
  }
};

TEST(SettingsKit, HeaderDrawsNoSubtitleWhenEmptyAndToggleKeepsItsLine) {
  Kit kit;
  ASSERT_NE(kit.window(), nullptr) << kit.errors().toStdString();
  // A header with only a title hides its subtitle and is exactly as tall as its title.
  EXPECT_FALSE(kit.item("bareSubtitle")->isVisible());
  EXPECT_TRUE(kit.item("fullSubtitle")->isVisible());
  EXPECT_EQ(kit.item("bare")->height(), kit.item("bareTitle")->height());
  // An empty toggle subtitle takes as much room as a filled one.
  EXPECT_TRUE(kit.item("toggleSubtitle")->isVisible());
  EXPECT_GT(kit.item("toggleSubtitle")->height(), 0);
  EXPECT_EQ(kit.item("toggle")->height(), kit.item("filled")->height());
  EXPECT_TRUE(kit.item("loadingIndicator")->isVisible());
  kit.grab("settings-kit.png");
}

// Only a click on the switch itself reports. When the host does not take the value, one report of
// the opposite value arrives and the switch keeps showing the host's value.
TEST(SettingsKit, OnlyTheSwitchActsAndItShowsTheHostsValue) {
  Kit kit;
  ASSERT_NE(kit.window(), nullptr) << kit.errors().toStdString();
  kit.click("toggleTitle");
  kit.click("toggleSubtitle");
  kit.click("toggle");
  EXPECT_TRUE(kit.reports("toggleReports").isEmpty());

  // The host publishes nothing: one report of the opposite, the switch stays.
  kit.click("toggleSwitch");
  EXPECT_EQ(kit.reports("toggleReports"), QVariantList{true});
  EXPECT_FALSE(kit.switchShows());
  // A later change of the value still reaches the switch (its binding holds).
  kit.find("host")->setProperty("toggleValue", true);
  EXPECT_TRUE(kit.switchShows());
  kit.find("host")->setProperty("toggleValue", false);
  EXPECT_FALSE(kit.switchShows());

  // The host takes the change: the switch follows it.
  kit.find("host")->setProperty("followToggle", true);
  kit.click("toggleSwitch");
  // With followToggle set, each click reports the opposite of the current value, and the switch
  // shows it because the host writes it back.
  EXPECT_EQ(kit.reports("toggleReports"), (QVariantList{true, true}));
  EXPECT_TRUE(kit.switchShows());
  kit.click("toggleSwitch");
  EXPECT_EQ(kit.reports("toggleReports"), (QVariantList{true, true, false}));
  EXPECT_FALSE(kit.switchShows());
}

TEST(SettingsKit, ChipsFollowTheValueAndTheSelectedOneReportsAgain) {
  Kit kit;
  ASSERT_NE(kit.window(), nullptr) << kit.errors().toStdString();
  const QStringList codes{"en", "ru", "es", "de"};
  auto selected = [&] {
    QStringList out;
    for (const QString& code : codes)
      if (kit.find("chipsChip_" + code)->property("current").toBool()) out << code;
    return out;
  };
  // The label comes from labelOf, which uppercases the code.
  EXPECT_EQ(kit.text("chipsChip_ru"), "RU");
  EXPECT_EQ(selected(), QStringList{"de"});
  kit.click("chipsChip_de");
  kit.click("chipsChip_ru");
  // Clicking "de", which is already current, still reports it, so a repeated selection reaches the
  // host.
  EXPECT_EQ(kit.reports("chipReports"), (QVariantList{"de", "ru"}));
  EXPECT_EQ(selected(), QStringList{"de"});  // the host did not change it
  kit.find("host")->setProperty("language", "pt");
  // "pt" is not among the options, so no chip is current.
  EXPECT_TRUE(selected().isEmpty());
  // The chips wrap in option order.
  EXPECT_LT(kit.item("chipsChip_en")->x(), kit.item("chipsChip_ru")->x());
}

TEST(SettingsKit, SliderReportsOnlyItsPositionsOnceEach) {
  struct Case {
    const char* name;
    bool hostFollows;
    double start;
    QList<double> expected;
    double shownAfter;
  };
  // The host keeps 1: the sweep passes 0, 1 and 2, but only positions that differ from the current
  // value are reported, giving 0 and 2, and the thumb returns to 1. The host follows from 0: 0 is
  // the start, so 1 and 2 are reported and the thumb ends at 2. Each position is reported once
  // despite 50 moves.
  const Case cases[] = {
      // The host publishes nothing: the thumb stays, each position is reported once.
      {"host keeps its value", false, 1, {0.0, 2.0}, 1},
      {"host takes each position", true, 0, {1.0, 2.0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kit kit;
    ASSERT_NE(kit.window(), nullptr) << kit.errors().toStdString();
    kit.find("host")->setProperty("followSlider", c.hostFollows);
    kit.find("host")->setProperty("sliderValue", c.start);
    kit.sweepSlider();
    EXPECT_EQ(kit.positions(), c.expected);
    EXPECT_DOUBLE_EQ(kit.find("sliderControl")->property("value").toDouble(), c.shownAfter);
    // valueLabel rounds the value, so 1 reads "Normal" and 2 reads "Large".
    EXPECT_EQ(kit.text("sliderValue"), c.shownAfter == 2 ? "Large" : "Normal");
  }
}

TEST(SettingsKit, TappingTheTrackReportsThatPosition) {
  Kit kit;
  ASSERT_NE(kit.window(), nullptr) << kit.errors().toStdString();
  // A click at 97% of the track is nearest division 2, so 2 is reported. The host keeps its value,
  // so the control stays at 1.
  QTest::mouseClick(kit.window(), Qt::LeftButton, Qt::NoModifier, kit.at("sliderControl", 0.97));
  kit.settle(10);
  EXPECT_EQ(kit.positions(), QList<double>{2.0});
  EXPECT_DOUBLE_EQ(kit.find("sliderControl")->property("value").toDouble(), 1);
}

}  // namespace

/*
 * Loads a TapRipple over a rounded rectangle in a harness window, presses with QTest, and checks
 * both its properties and pixels of grabbed images. The press fixes the ripple's centre; once
 * spread reaches 1, spots inside and outside the corner curves are sampled. After release it waits
 * for the ripple to hide.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "qml_render_support.h"
#include "support/async_test.h"

namespace tamrik {
namespace {

// A press ripples out from where it lands until it covers the control, inside
// the control's rounded corners only, and fades once the press ends.
TEST(TapRipple, CoversTheControlInsideItsCornersFromThePressThenFades) {
  test::QmlHarness h;
  QQuickItem* item = h.load(R"(
import QtQuick
import Tamrik
Item {
    Rectangle {
        x: 20; y: 20; width: 300; height: 100; radius: 30
        color: "#402a70"
        MouseArea { id: tap; anchors.fill: parent }
        TapRipple {
            objectName: "ripple"
            anchors.fill: parent
            radius: 30
            pressed: tap.pressed
            anchor: tap
            color: "white"
        }
    }
}
)",
                            340, 140);
  ASSERT_NE(item, nullptr) << h.errors.toStdString();
  auto* ripple = h.find<QQuickItem>(QStringLiteral("ripple"));
  ASSERT_NE(ripple, nullptr);
  EXPECT_FALSE(ripple->isVisible());

  const QPoint press(60, 90);
  QTest::mousePress(h.window.get(), Qt::LeftButton, {}, press);
  // The press at window (60, 90) minus the rectangle's offset (20, 20) gives the local centre (40,
  // 70).
  EXPECT_DOUBLE_EQ(ripple->property("centreX").toDouble(), 40);
  EXPECT_DOUBLE_EQ(ripple->property("centreY").toDouble(), 70);
  ASSERT_TRUE(test::spinUntil([&] { return ripple->property("spread").toDouble() == 1; }));

  struct Spot {
    const char* what;
    QPoint at;
    bool white;
  };
  // (305, 35) is local (285, 15), 21.2 from the top right corner's centre (270, 30), within radius
  // 30. (23, 23) is local (3, 3), 38.2 from (30, 30), so it lies outside.
  const Spot held[] = {
      {"where the press landed", press, true},
      {"the far end of the control", {310, 70}, true},
      {"inside the top right corner's curve", {305, 35}, true},
      {"outside the top left corner's curve", {23, 23}, false},
      {"outside the control", {330, 130}, false},
  };
  const QImage pressed = h.grab();
  pressed.save(test::renderPath(QStringLiteral("tap_ripple_pressed.png")));
  for (const Spot& s : held) {
    SCOPED_TRACE(s.what);
    const QColor c = pressed.pixelColor(s.at);
    // White here means every channel above 240.
    EXPECT_EQ(c.red() > 240 && c.green() > 240 && c.blue() > 240, s.white) << c.name().toStdString();
  }

  QTest::mouseRelease(h.window.get(), Qt::LeftButton, {}, press);
  ASSERT_TRUE(test::spinUntil([&] { return !ripple->isVisible(); }));
  // Once hidden, the press spot shows the rectangle's own colour exactly.
  EXPECT_EQ(h.grab().pixelColor(press), QColor(QStringLiteral("#402a70")));
}

}  // namespace
}  // namespace tamrik

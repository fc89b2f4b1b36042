// The home map's gestures on the real QML: the glide after a quick drag, the
// pinch zoom within the map's limits, and the two-finger turn, after which the
// markers, the route and taps still land on the right servers. Mouse and touch
// events go through the window as a desktop delivers them; the map's clock is
// driven, so the glide is stepped frame by frame.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QSignalSpy>
#include <QTest>
#include <QLineF>
#include <cmath>

#include "../theme/qml_render_support.h"
#include "support/async_test.h"
#include "ui/map/home_map_item.h"
#include "ui/support/page_harness.h"

namespace tamrik::map {
namespace {

class DrivenClock final : public MonotonicClock {
 public:
  qint64 elapsedMs() const override { return now; }
  qint64 now = 100'000;
};

constexpr int kWidth = 900;
constexpr int kHeight = 600;

// Three servers apart, and the selection on the first; no tiles, no lookup.
const char* kMapQml = R"(
  import QtQuick
  import Tamrik
  HomeMap {
    servers: [
      { id: "tr-1", name: "Istanbul", countryCode: "TR", city: "Istanbul", ping: 40, isAvailable: true },
      { id: "nl-1", name: "Amsterdam", countryCode: "NL", city: "Amsterdam", ping: 70, isAvailable: true },
      { id: "gb-1", name: "London", countryCode: "GB", city: "London", ping: 55, isAvailable: true }
    ]
    selectedId: "tr-1"
    tileUrlTemplate: ""
    locationServiceUrls: []
  })";

class HomeMapGestures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // On a real display Qt Quick holds touch moves back until the next frame and
    // merges them, so on a busy machine the pinch would start further along than
    // the fingers' first steps. Each move is delivered as sent instead (read once,
    // at the first touch of the process).
    qputenv("QML_NO_TOUCH_COMPRESSION", "1");
  }

  void SetUp() override {
    root = h.load(kMapQml, kWidth, kHeight);
    ASSERT_NE(root, nullptr) << h.errors.toStdString();
    view = h.find<HomeMapItem>(QStringLiteral("homeMapView"));
    ASSERT_NE(view, nullptr);
    view->setClockForTests(clock);
    ASSERT_TRUE(test::spinUntil([&] { return view->mapReady(); }));
    // The first flight to the selection runs to its end.
    for (int i = 0; i < 20 && view->controller().isAnimating(); ++i) {
      clock->now += 1500;
      view->advanceFrame();
    }
    ASSERT_FALSE(view->controller().isAnimating());
    touch = QTest::createTouchDevice();
  }

  void mouse(QEvent::Type type, QPointF pos, ulong timestampMs) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, pos, h.window->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    event.setTimestamp(timestampMs);
    QGuiApplication::sendEvent(h.window.get(), &event);
  }

  // A drag from `from` by `step` pixels every 10 ms, `steps` times; then it rests
  // `restMs` before the release.
  void drag(QPointF from, QPointF step, int steps, int restMs) {
    ulong t = 5000;
    mouse(QEvent::MouseButtonPress, from, t);
    QPointF at = from;
    for (int i = 0; i < steps; ++i) {
      t += 10;
      at += step;
      mouse(QEvent::MouseMove, at, t);
    }
    t += ulong(restMs);
    if (restMs > 0) mouse(QEvent::MouseMove, at, t);
    mouse(QEvent::MouseButtonRelease, at, t);
  }

  // Runs frames 16 ms apart while the map glides (at most `limit` of them).
  int runGlide(int limit = 1000) {
    int frames = 0;
    while (view->flinging() && frames < limit) {
      clock->now += 16;
      view->advanceFrame();
      ++frames;
    }
    return frames;
  }

  // Where the camera's centre is, in world pixels at the current zoom.
  QPointF centreWorld() const { return projectToWorld({view->centerLatitude(), view->centerLongitude()}, view->zoom()); }

  // Two touch points on a circle about `centre`, turned from `from` to `to` degrees.
  void turnFingers(QPointF centre, double radius, double from, double to, int steps) {
    auto at = [&](double degrees, double side) {
      const double a = (degrees + side) * M_PI / 180.0;
      return (centre + QPointF(radius * std::cos(a), radius * std::sin(a))).toPoint();
    };
    QTest::touchEvent(h.window.get(), touch).press(0, at(from, 180)).press(1, at(from, 0));
    for (int i = 1; i <= steps; ++i) {
      const double d = from + (to - from) * i / steps;
      QTest::touchEvent(h.window.get(), touch).move(0, at(d, 180)).move(1, at(d, 0));
    }
    QTest::touchEvent(h.window.get(), touch).release(0, at(to, 180)).release(1, at(to, 0));
  }

  // Two touch points moved from (a0, b0) to (a1, b1) in `steps` steps.
  void twoFingers(QPointF a0, QPointF b0, QPointF a1, QPointF b1, int steps) {
    QTest::touchEvent(h.window.get(), touch).press(0, a0.toPoint()).press(1, b0.toPoint());
    for (int i = 1; i <= steps; ++i) {
      const double f = double(i) / steps;
      const QPointF a = a0 + (a1 - a0) * f, b = b0 + (b1 - b0) * f;
      QTest::touchEvent(h.window.get(), touch).move(0, a.toPoint()).move(1, b.toPoint());
    }
    QTest::touchEvent(h.window.get(), touch).release(0, a1.toPoint()).release(1, b1.toPoint());
  }

  // A point within 20 px of the server's dot, nearer to it than to any other,
  // and outside every marker's box (so the click reaches the map, not a marker).
  QPointF clearSpotNear(const QString& id) const {
    const QPointF dot = markerPoint(id);
    for (int ring = 10; ring <= 20; ring += 2) {
      for (int step = 0; step < 24; ++step) {
        const double a = step * M_PI / 12.0;
        const QPointF p = dot + QPointF(ring * std::cos(a), ring * std::sin(a));
        bool clear = true;
        for (const MapServer& s : view->controller().drawnServers()) {
          auto* marker = qobject_cast<QQuickItem*>(test::findIn(root, "homeMapMarker_" + s.id));
          const QRectF box(marker->x(), marker->y(), marker->width(), marker->height());
          if (box.contains(p)) clear = false;
          if (s.id != id && QLineF(p, markerPoint(s.id)).length() <= ring) clear = false;
        }
        if (clear) return p;
      }
    }
    ADD_FAILURE() << "no clear spot near " << id.toStdString();
    return dot;
  }

  QPointF markerPoint(const QString& id) const {
    const auto& drawn = view->controller().drawnServers();
    for (std::size_t i = 0; i < drawn.size(); ++i)
      if (drawn[i].id == id) {
        const GeoPoint p = view->controller().markerPoints()[i];
        return view->project(p.lat, p.lon);
      }
    ADD_FAILURE() << "no marker " << id.toStdString();
    return {};
  }

  test::QmlHarness h;
  QQuickItem* root = nullptr;
  HomeMapItem* view = nullptr;
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  QPointingDevice* touch = nullptr;
};

TEST_F(HomeMapGestures, AQuickDragGlidesOnAndSlowsToAStop) {
  struct Case {
    const char* name;
    QPointF step;  // per 10 ms
    int restMs;    // still before the release
    bool glides;
  };
  const Case cases[] = {
      {"quick drag to the right", {20, 0}, 0, true},   // 2000 px/s
      {"quick drag upwards", {0, -15}, 0, true},       // 1500 px/s
      {"drag that came to rest", {20, 0}, 200, false},  // no speed left at the release
      {"slow drag", {1, 0}, 0, false},                 // 100 px/s, below a glide
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QPointF start(450, 470);  // below the markers, on the map itself
    const QPointF before = centreWorld();
    drag(start, c.step, 10, c.restMs);
    const QPointF afterDrag = centreWorld();
    // The drag itself moved the map with the pointer (the centre goes the other way).
    EXPECT_NEAR((before - afterDrag).x(), c.step.x() * 10, 1.0);
    EXPECT_NEAR((before - afterDrag).y(), c.step.y() * 10, 1.0);
    EXPECT_EQ(view->flinging(), c.glides);
    const int frames = runGlide();
    EXPECT_FALSE(view->flinging());
    const QPointF glide = afterDrag - centreWorld();
    if (!c.glides) {
      EXPECT_EQ(frames, 0);
      EXPECT_NEAR(glide.x(), 0, 1e-6);
      EXPECT_NEAR(glide.y(), 0, 1e-6);
      continue;
    }
    // The glide goes on in the drag's direction by about speed × 325 ms, and ends.
    const QPointF speed = c.step * 100.0;  // px/s
    const QPointF expected = speed * 0.325;
    EXPECT_NEAR(glide.x(), expected.x(), std::abs(expected.x()) * 0.03 + 1.0);
    EXPECT_NEAR(glide.y(), expected.y(), std::abs(expected.y()) * 0.03 + 1.0);
    EXPECT_GT(frames, 10);
    EXPECT_LT(frames, 1000);
  }
}

TEST_F(HomeMapGestures, APressStopsTheGlideWhereItIs) {
  drag({300, 470}, {20, 0}, 10, 0);
  ASSERT_TRUE(view->flinging());
  for (int i = 0; i < 5; ++i) {
    clock->now += 16;
    view->advanceFrame();
  }
  mouse(QEvent::MouseButtonPress, {600, 470}, 9000);
  EXPECT_FALSE(view->flinging());
  const QPointF held = centreWorld();
  clock->now += 500;
  view->advanceFrame();
  EXPECT_EQ(centreWorld(), held);
  mouse(QEvent::MouseButtonRelease, {600, 470}, 9010);
}

TEST_F(HomeMapGestures, PinchZoomsAboutTheFingersWithinTheZoomLimits) {
  struct Case {
    const char* name;
    double spreadFrom, spreadTo;  // distance between the fingers
    int repeats;
    double expected;  // zoom after the pinches (none: only its direction)
  };
  // Nothing under the fingers but the map itself.
  root->setProperty("servers", QVariantList());
  root->setProperty("selectedId", QString());
  QCoreApplication::processEvents();
  const double start = view->zoom();
  const Case cases[] = {
      // The handler counts from where the fingers passed its threshold: up to one step.
      {"spread: twice the distance is up to one zoom step up", 100, 200, 1, std::min(start + 1.0, kMaxZoom)},
      {"spread far and again: held at the largest zoom", 60, 480, 4, kMaxZoom},
      {"pinch far and again: held at the smallest zoom", 480, 60, 6, kMinZoom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QPointF centre(450, 470);
    for (int r = 0; r < c.repeats; ++r) {
      twoFingers(centre - QPointF(c.spreadFrom / 2, 0), centre + QPointF(c.spreadFrom / 2, 0),
                 centre - QPointF(c.spreadTo / 2, 0), centre + QPointF(c.spreadTo / 2, 0), 12);
    }
    if (c.repeats == 1) {
      EXPECT_GT(view->zoom(), start + 0.3);
      EXPECT_LE(view->zoom(), c.expected + 0.01);
    } else {
      EXPECT_NEAR(view->zoom(), c.expected, 1e-9);
    }
    EXPECT_GE(view->zoom(), kMinZoom);
    EXPECT_LE(view->zoom(), kMaxZoom);
  }
}

TEST_F(HomeMapGestures, TwoFingersTurnTheMapClockwise) {
  root->setProperty("servers", QVariantList());
  root->setProperty("selectedId", QString());
  QCoreApplication::processEvents();
  const double zoomBefore = view->zoom();
  turnFingers({450, 300}, 100, 0, 90, 30);
  // The handler counts from where the fingers passed its threshold.
  EXPECT_GT(view->bearing(), 45);
  EXPECT_LE(view->bearing(), 91);
  EXPECT_NEAR(view->zoom(), zoomBefore, 0.05);  // the fingers kept their distance
  turnFingers({450, 300}, 100, 90, 0, 30);
  EXPECT_NEAR(view->bearing(), 0, 12);
}

TEST_F(HomeMapGestures, ATurnedMapPlacesMarkersAndTapsRight) {
  // A quarter turn about a point below the markers, as the pinch handler hands it on.
  const QPointF mid(450, 480);
  const QPointF amsterdamNorthUp = markerPoint("nl-1");
  const QPointF londonNorthUp = markerPoint("gb-1");
  view->beginPinch();
  for (int i = 0; i < 9; ++i) view->pinchBy(1.0, 10.0, mid.x(), mid.y());
  EXPECT_NEAR(view->bearing(), 90, 1e-9);

  // Each marker lies where its north-up place lies turned about the fingers'
  // centre; the QML markers follow.
  const double a = view->bearing() * M_PI / 180.0;
  auto turned = [&](QPointF p) {
    const QPointF d = p - mid;
    return mid + QPointF(d.x() * std::cos(a) - d.y() * std::sin(a), d.x() * std::sin(a) + d.y() * std::cos(a));
  };
  for (const auto& [id, northUp] : {std::pair{QStringLiteral("nl-1"), amsterdamNorthUp},
                                   std::pair{QStringLiteral("gb-1"), londonNorthUp}}) {
    SCOPED_TRACE(id.toStdString());
    const QPointF now = markerPoint(id);
    EXPECT_NEAR(now.x(), turned(northUp).x(), 6.0);
    EXPECT_NEAR(now.y(), turned(northUp).y(), 6.0);
    auto* marker = qobject_cast<QQuickItem*>(test::findIn(root, "homeMapMarker_" + id));
    ASSERT_NE(marker, nullptr);
    EXPECT_NEAR(marker->x() + marker->width() / 2, now.x(), 0.5);
    EXPECT_NEAR(marker->y() + marker->height(), now.y(), 0.5);
  }

  // A click near a marker's dot, on the map itself (clear of every marker's
  // label box), picks that server.
  QSignalSpy chosen(root, SIGNAL(serverChosen(QString)));
  for (const QString id : {QStringLiteral("gb-1"), QStringLiteral("nl-1"), QStringLiteral("tr-1")}) {
    const QPointF below = clearSpotNear(id);
    QTest::mouseClick(h.window.get(), Qt::LeftButton, Qt::NoModifier, below.toPoint());

    ASSERT_FALSE(chosen.isEmpty()) << id.toStdString();
    EXPECT_EQ(chosen.takeLast().at(0).toString(), id);
  }

  // The same place under the same screen point both ways.
  const QVariantMap geo = view->unproject(200, 150);
  const QPointF back = view->project(geo.value("latitude").toDouble(), geo.value("longitude").toDouble());
  EXPECT_NEAR(back.x(), 200, 1e-6);
  EXPECT_NEAR(back.y(), 150, 1e-6);
}

}  // namespace
}  // namespace tamrik::map

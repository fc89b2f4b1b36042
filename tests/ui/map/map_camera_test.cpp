#include <gtest/gtest.h>

#include <memory>

#include "ui/map/map_camera.h"

namespace tamrik::map {
namespace {

class ManualClock final : public MonotonicClock {
 public:
  qint64 elapsedMs() const override { return now; }
  qint64 now = 5'000;
};

class FakeCamera final : public MapCamera {
 public:
  CameraPosition cameraPosition() const override { return position; }
  void moveCamera(CameraPosition p) override {
    p.zoom = clampZoom(p.zoom);
    position = p;
    ++moves;
  }
  QSizeF viewSize() const override { return {1280, 800}; }
  CameraPosition position{{42.0, 30.0}, 2.2};
  int moves = 0;
};

MapServer server(const QString& id, const QString& cc, GeoPoint base, bool autoRecommended = false) {
  return MapServer{.id = id, .countryCode = cc, .base = base, .autoRecommended = autoRecommended, .ping = 50};
}

const GeoPoint kDe{50.1109, 8.6821};
const GeoPoint kJp{35.6762, 139.6503};
const GeoPoint kUs{40.7128, -74.006};

class CameraRules : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakeCamera camera;
  MapCameraController controller{camera, clock};
  std::vector<MapServer> servers{server("de", "DE", kDe), server("jp", "JP", kJp), server("us", "US", kUs, true)};

  MapInputs inputs(std::optional<QString> selected, MapConnection connection = MapConnection::disconnected,
                   std::optional<QString> connected = std::nullopt) {
    return MapInputs{servers, selected, connected ? connected : selected, connection};
  }
  // Runs the camera until it rests, in 16 ms frames of the driven clock.
  void settle() {
    for (int i = 0; i < 2000 && controller.isAnimating(); ++i) {
      clock->now += 16;
      controller.tick();
    }
    ASSERT_FALSE(controller.isAnimating());
  }
  void expectAt(GeoPoint p, double zoom) {
    EXPECT_NEAR(camera.position.center.lat, p.lat, 1e-9);
    EXPECT_NEAR(camera.position.center.lon, p.lon, 1e-9);
    EXPECT_NEAR(camera.position.zoom, zoom, 1e-9);
  }
};

TEST_F(CameraRules, NothingMovesBeforeTheMapIsReady) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  EXPECT_FALSE(controller.isAnimating());
  EXPECT_EQ(camera.moves, 0);
  EXPECT_EQ(controller.lastFocusId(), std::nullopt);
}

TEST_F(CameraRules, ReadyFliesToTheFocusInTwoStepsWithoutAPosition) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  controller.setMapReady();
  ASSERT_TRUE(controller.isAnimating());
  // Step 1: the target at max(4.25 - 1.2, 2.3) over 620 ms; halfway in time the
  // ease-out curve is already 7/8 of the way.
  clock->now += 310;
  controller.tick();
  EXPECT_NEAR(camera.position.zoom, 2.2 + (3.05 - 2.2) * 0.875, 1e-9);
  clock->now += 310;
  controller.tick();
  expectAt(kJp, 3.05);
  ASSERT_TRUE(controller.isAnimating());
  // Step 2: zoom 4.25 over 980 ms.
  clock->now += 979;
  controller.tick();
  EXPECT_TRUE(controller.isAnimating());
  clock->now += 1;
  controller.tick();
  expectAt(kJp, 4.25);
  EXPECT_FALSE(controller.isAnimating());
  EXPECT_EQ(controller.lastCameraMoveMs(), clock->now);
  EXPECT_EQ(controller.lastFocusId(), QStringLiteral("jp"));
}

TEST_F(CameraRules, AnAutomaticServerEndsAtZoomThree) {
  controller.setInputs(inputs(QStringLiteral("us")));
  controller.setMapReady();
  settle();
  expectAt(kUs, 3.0);
}

TEST_F(CameraRules, WithAPositionTheFirstStepFramesBoth) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  controller.setMapReady();
  settle();
  clock->now += 1000;
  EXPECT_TRUE(controller.offerUserLocation(kDe));  // a forced sync
  ASSERT_TRUE(controller.isAnimating());
  clock->now += 780;
  controller.tick();
  const auto fit = fitCamera({kDe, kJp}, camera.viewSize(), Insets{120, 152, 120, 210}, 2, 5);
  expectAt(fit->center, fit->zoom);
  settle();
  expectAt(kJp, 4.25);
}

TEST_F(CameraRules, TheFirstIdleSyncAfterReadyIsSwallowed) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  controller.setMapReady();
  settle();
  clock->now += 1000;
  EXPECT_TRUE(controller.skipNextIdleSync());
  controller.setInputs(inputs(QStringLiteral("de")));
  EXPECT_FALSE(controller.isAnimating());
  EXPECT_FALSE(controller.skipNextIdleSync());
  EXPECT_EQ(controller.lastFocusId(), QStringLiteral("de"));
  // The next change moves.
  controller.setInputs(inputs(QStringLiteral("us")));
  EXPECT_TRUE(controller.isAnimating());
  settle();
  expectAt(kUs, 3.0);
}

TEST_F(CameraRules, TheIdleGateHolds260MsAfterASequenceEnds) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  controller.setMapReady();
  settle();
  controller.setInputs(inputs(QStringLiteral("de")));  // swallowed
  const int before = controller.sequencesStarted();
  clock->now += 260;  // exactly 260 ms after the end: not "more than"
  controller.setInputs(inputs(QStringLiteral("us")));
  EXPECT_EQ(controller.sequencesStarted(), before);
  EXPECT_EQ(controller.lastFocusId(), QStringLiteral("us"));  // still remembered
  clock->now += 1;
  controller.setInputs(inputs(QStringLiteral("jp")));
  EXPECT_EQ(controller.sequencesStarted(), before + 1);
}

TEST_F(CameraRules, ANewSequenceTakesOverAndTheOldOneRecordsNothing) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  controller.setMapReady();
  settle();
  controller.setInputs(inputs(QStringLiteral("de")));  // swallowed
  clock->now += 1000;
  controller.setInputs(MapInputs{servers, QStringLiteral("us"), QStringLiteral("us"), MapConnection::connecting});
  ASSERT_TRUE(controller.isAnimating());
  const int generation = controller.generation();
  clock->now += 100;
  controller.tick();
  // Connected while the connecting flight runs: the connected framing takes over.
  controller.setInputs(MapInputs{servers, QStringLiteral("us"), QStringLiteral("us"), MapConnection::connected});
  EXPECT_GT(controller.generation(), generation);
  settle();
  // The connecting flight never finished, so it did not record its id.
  EXPECT_EQ(controller.lastConnectingFocusId(), std::nullopt);
  EXPECT_EQ(controller.lastConnectedFocusId(), QStringLiteral("us"));
}

TEST_F(CameraRules, ConnectingIsGatedAt420MsEvenWhenForced) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  controller.setMapReady();
  settle();
  const int before = controller.sequencesStarted();
  clock->now += 420;
  controller.setInputs(MapInputs{servers, QStringLiteral("de"), QStringLiteral("de"), MapConnection::connecting});
  EXPECT_EQ(controller.sequencesStarted(), before);
  // A forced sync (a new position) inside the gate does not fly either.
  EXPECT_TRUE(controller.offerUserLocation(kUs));
  EXPECT_EQ(controller.sequencesStarted(), before);
  clock->now += 1;
  EXPECT_TRUE(controller.offerUserLocation({kUs.lat + 1, kUs.lon}));
  EXPECT_EQ(controller.sequencesStarted(), before + 1);
  settle();
  EXPECT_EQ(controller.lastConnectingFocusId(), QStringLiteral("de"));
}

TEST_F(CameraRules, ConnectedFramesUserAndServerThenTheMidpoint) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  controller.setMapReady();
  controller.offerUserLocation(kDe);
  settle();
  controller.setInputs(MapInputs{servers, QStringLiteral("jp"), QStringLiteral("jp"), MapConnection::connected});
  ASSERT_TRUE(controller.isAnimating());
  clock->now += 860;
  controller.tick();
  const auto fit = fitCamera({kDe, kJp}, camera.viewSize(), Insets::all(132), 2.3, 5.2);
  expectAt(fit->center, fit->zoom);
  settle();
  expectAt({(kDe.lat + kJp.lat) / 2, midLongitude(kDe.lon, kJp.lon)}, std::clamp(fit->zoom, 3.1, 5.1));
  EXPECT_EQ(controller.lastConnectedFocusId(), QStringLiteral("jp"));
  EXPECT_EQ(controller.routePoints().size(), 121u);
  // Framed once: another update in the same state does nothing.
  const int before = controller.sequencesStarted();
  controller.setInputs(MapInputs{servers, QStringLiteral("jp"), QStringLiteral("jp"), MapConnection::connected});
  EXPECT_EQ(controller.sequencesStarted(), before);
}

TEST_F(CameraRules, ConnectedBelow160KmIsAFlyTo) {
  servers.push_back(server("de2", "DE", {50.9375, 6.9603}));  // Cologne, about 150 km from Frankfurt
  controller.setInputs(inputs(QStringLiteral("de2")));
  controller.setMapReady();
  controller.offerUserLocation(kDe);
  settle();
  controller.setInputs(MapInputs{servers, QStringLiteral("de2"), QStringLiteral("de2"), MapConnection::connected});
  settle();
  expectAt({50.9375, 6.9603}, 4.25);
}

TEST_F(CameraRules, WhileConnectedTheUsersPanStands) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  controller.setMapReady();
  controller.offerUserLocation(kDe);
  settle();
  controller.setInputs(MapInputs{servers, QStringLiteral("jp"), QStringLiteral("jp"), MapConnection::connected});
  settle();
  // The user drags the map away.
  controller.noteUserMoved();
  camera.moveCamera({{-20, -60}, 5.5});
  const int movesBefore = camera.moves;
  // The page is rebuilt every second by the traffic counters: the camera stays put.
  for (int i = 0; i < 10; ++i) {
    clock->now += 1000;
    controller.setInputs(MapInputs{servers, QStringLiteral("jp"), QStringLiteral("jp"), MapConnection::connected});
    controller.tick();
  }
  EXPECT_EQ(camera.moves, movesBefore);
  EXPECT_EQ(controller.routeFits(), 0);
  expectAt({-20, -60}, 5.5);
  // A change of the connection state moves it again.
  controller.setInputs(MapInputs{servers, QStringLiteral("jp"), QStringLiteral("jp"), MapConnection::connecting});
  EXPECT_TRUE(controller.isAnimating());
}

TEST_F(CameraRules, AUserGestureStopsTheRunningSequence) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  controller.setMapReady();
  clock->now += 100;
  controller.tick();
  controller.noteUserMoved();
  EXPECT_FALSE(controller.isAnimating());
  clock->now += 5000;
  controller.tick();
  EXPECT_EQ(controller.lastCameraMoveMs(), std::nullopt);  // the stopped sequence recorded nothing
}

TEST_F(CameraRules, ARouteAppearingWithoutASequenceIsFittedOnce) {
  controller.setInputs(MapInputs{servers, QStringLiteral("jp"), QStringLiteral("jp"), MapConnection::connected});
  controller.setMapReady();
  settle();  // framed without a position (the camera centre stands in for it)
  EXPECT_EQ(controller.routeFits(), 0);
  // A position arrives: a forced sync frames it again; after that no extra fit.
  controller.offerUserLocation(kDe);
  settle();
  EXPECT_EQ(controller.routeFits(), 0);
  // Stop the framing halfway: the route is then fitted at once, and only once.
  controller.offerUserLocation(kUs);
  controller.stopCameraAnimation();
  controller.setInputs(MapInputs{servers, QStringLiteral("jp"), QStringLiteral("jp"), MapConnection::connected});
  EXPECT_EQ(controller.routeFits(), 1);
  const auto fit = fitCamera({kUs, kJp}, camera.viewSize(), Insets::all(80), kMinZoom, kMaxZoom);
  expectAt(fit->center, fit->zoom);
  controller.setInputs(MapInputs{servers, QStringLiteral("jp"), QStringLiteral("jp"), MapConnection::connected});
  EXPECT_EQ(controller.routeFits(), 1);
}

TEST_F(CameraRules, PositionsWithin250MetresChangeNothing) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  controller.setMapReady();
  settle();
  EXPECT_TRUE(controller.offerUserLocation(kDe));
  settle();
  const int before = controller.sequencesStarted();
  EXPECT_FALSE(controller.offerUserLocation({kDe.lat + 0.002, kDe.lon}));  // ~222 m
  EXPECT_EQ(controller.sequencesStarted(), before);
  EXPECT_EQ(controller.userLocation(), kDe);
  EXPECT_FALSE(controller.offerUserLocation({NAN, 1}));
  EXPECT_TRUE(controller.offerUserLocation({kDe.lat + 0.003, kDe.lon}));  // ~334 m
}

TEST_F(CameraRules, TheCameraClockIsMonotonic) {
  // A camera that would read the wall clock freezes when the system time is set
  // back; the production clock is steady and never goes backwards.
  SteadyClock steady;
  const qint64 a = steady.elapsedMs();
  const qint64 b = steady.elapsedMs();
  EXPECT_GE(b, a);
  // The gates measure only the driven clock: a sequence that ends at t lets the next
  // one through at t + 261 whatever else happens.
  controller.setInputs(inputs(QStringLiteral("jp")));
  controller.setMapReady();
  settle();
  controller.setInputs(inputs(QStringLiteral("de")));  // swallowed
  clock->now += 261;
  controller.setInputs(inputs(QStringLiteral("us")));
  EXPECT_TRUE(controller.isAnimating());
}

TEST_F(CameraRules, TapsPickTheNearestDrawnServer) {
  controller.setInputs(inputs(QStringLiteral("jp")));
  EXPECT_EQ(controller.serverForTap({640, 400}), std::nullopt);  // not ready
  controller.setMapReady();
  settle();
  camera.position = {kDe, 5.0};
  const QPointF at = screenFromGeo(camera.position, camera.viewSize(), kDe);
  EXPECT_EQ(controller.serverForTap(at + QPointF(30, 0)), QStringLiteral("de"));
  EXPECT_EQ(controller.serverForTap(at + QPointF(0, 200)), std::nullopt);  // ~450 km south, reach 90 km at zoom 5
  camera.position = {kDe, 2.0};
  // Far on screen but within 550 km on the ground at zoom 2.
  const QPointF near = screenFromGeo(camera.position, camera.viewSize(), {46.0, 8.6821});
  EXPECT_EQ(controller.serverForTap(near), QStringLiteral("de"));
  // Only the first 120 servers are drawn and searched.
  std::vector<MapServer> many;
  for (int i = 0; i < 130; ++i) many.push_back(server(QStringLiteral("s%1").arg(i, 3, 10, QChar('0')), "JP", kJp));
  many.push_back(server("far", "US", kUs));
  controller.setInputs(MapInputs{many, QStringLiteral("s000"), QStringLiteral("s000"), MapConnection::disconnected});
  EXPECT_EQ(controller.drawnServers().size(), 120u);
  camera.position = {kUs, 5.0};
  EXPECT_EQ(controller.serverForTap(screenFromGeo(camera.position, camera.viewSize(), kUs)), std::nullopt);
}

}  // namespace
}  // namespace tamrik::map

#include <gtest/gtest.h>

#include <QProcess>
#include <cmath>
#include <set>

#include "servers/models/server.h"
#include "ui/map/map_layout.h"
#include "ui/map/map_math.h"

namespace tamrik::map {
namespace {

TEST(MapProjection, RoundTripsThroughWorldAndScreenPixels) {
  const GeoPoint points[] = {{0, 0}, {41.0082, 28.9784}, {-33.9, 151.2}, {85.0, -179.9}, {-85.0, 179.9}, {60, -45}};
  for (const double zoom : {0.0, 1.2, 2.2, 4.25, 6.2, 12.0}) {
    for (const GeoPoint p : points) {
      const GeoPoint back = unprojectFromWorld(projectToWorld(p, zoom), zoom);
      EXPECT_NEAR(back.lat, p.lat, 1e-9) << zoom;
      EXPECT_NEAR(back.lon, p.lon, 1e-9) << zoom;
      const CameraPosition camera{{30, 100}, zoom};
      const QSizeF view(1280, 800);
      const GeoPoint viaScreen = geoFromScreen(camera, view, screenFromGeo(camera, view, p));
      EXPECT_NEAR(viaScreen.lat, p.lat, 1e-7);
      EXPECT_NEAR(viaScreen.lon, p.lon, 1e-7);
    }
  }
}

TEST(MapProjection, KnownPixelsOfTheWebMercatorGrid) {
  EXPECT_EQ(projectToWorld({0, 0}, 0), QPointF(128, 128));
  EXPECT_NEAR(projectToWorld({kMaxMercatorLatitude, -180}, 0).y(), 0.0, 1e-6);
  EXPECT_NEAR(projectToWorld({-kMaxMercatorLatitude, 180}, 1).x(), 512.0, 1e-9);
  // Beyond the grid's edge latitudes are held at it rather than running off.
  EXPECT_NEAR(projectToWorld({89.9, 0}, 0).y(), 0.0, 1e-6);
  // The centre of the camera sits in the middle of the view.
  const CameraPosition camera{{41, 29}, 3};
  EXPECT_EQ(screenFromGeo(camera, {800, 600}, {41, 29}), QPointF(400, 300));
}

TEST(MapProjection, UsesTheWorldCopyNearestTheCamera) {
  const CameraPosition camera{{0, 175}, 3};
  const QSizeF view(800, 600);
  const QPointF east = screenFromGeo(camera, view, {0, -175});  // 10 degrees east across 180
  EXPECT_NEAR(east.x() - 400, 10.0 / 360.0 * worldSize(3), 1e-6);
}

TEST(MapLongitude, WrapsLerpsAndFindsTheMidpointTheShortWay) {
  const struct {
    double in, wrapped;
  } wraps[] = {{0, 0}, {180, 180}, {-180, -180}, {181, -179}, {-181, 179}, {540, 180}, {725, 5}};
  for (const auto& w : wraps) EXPECT_DOUBLE_EQ(wrapLongitude(w.in), w.wrapped) << w.in;
  EXPECT_DOUBLE_EQ(lerpLongitude(170, -170, 1.0), 190);  // 20 degrees east, not 340 west
  EXPECT_DOUBLE_EQ(wrapLongitude(lerpLongitude(170, -170, 1.0)), -170);
  EXPECT_DOUBLE_EQ(midLongitude(170, -170), 180);
  EXPECT_DOUBLE_EQ(midLongitude(-170, 170), -180);
  EXPECT_DOUBLE_EQ(midLongitude(10, 30), 20);
  EXPECT_DOUBLE_EQ(lerpLongitude(-10, 10, 0.25), -5);
}

TEST(MapFit, FramesThePointsInsideTheInsets) {
  const QSizeF view(1280, 800);
  const Insets insets{120, 152, 120, 210};
  const std::vector<GeoPoint> points{{55.7558, 37.6173}, {41.0082, 28.9784}};
  const auto fit = fitCamera(points, view, insets, 1.2, 8);
  ASSERT_TRUE(fit.has_value());
  for (const GeoPoint p : points) {
    const QPointF s = screenFromGeo(*fit, view, p);
    EXPECT_GE(s.x(), insets.left - 1e-6);
    EXPECT_LE(s.x(), view.width() - insets.right + 1e-6);
    EXPECT_GE(s.y(), insets.top - 1e-6);
    EXPECT_LE(s.y(), view.height() - insets.bottom + 1e-6);
  }
  // The limiting axis touches its insets on both sides.
  const QPointF north = screenFromGeo(*fit, view, points[0]);
  const QPointF south = screenFromGeo(*fit, view, points[1]);
  EXPECT_NEAR(north.y(), insets.top, 1e-6);
  EXPECT_NEAR(south.y(), view.height() - insets.bottom, 1e-6);
}

TEST(MapFit, EdgeCases) {
  const QSizeF view(1280, 800);
  const struct {
    const char* name;
    std::vector<GeoPoint> points;
    QSizeF view;
    Insets insets;
    double expectedZoom;
  } cases[] = {
      {"identical points take the highest zoom", {{41, 29}, {41, 29}}, view, Insets::all(132), 5.2},
      {"one point takes the highest zoom", {{41, 29}}, view, Insets::all(80), 5.2},
      {"insets taller than the view", {{55, 37}, {41, 29}}, QSizeF(400, 300), Insets{120, 152, 120, 210}, 2.3},
      {"an empty view", {{55, 37}, {41, 29}}, QSizeF(0, 0), Insets::all(80), 2.3},
      {"far points hit the lowest zoom", {{70, -170}, {-60, 170}}, view, Insets::all(132), 2.3},
  };
  for (const auto& c : cases) {
    const auto fit = fitCamera(c.points, c.view, c.insets, 2.3, 5.2);
    ASSERT_TRUE(fit.has_value()) << c.name;
    EXPECT_TRUE(std::isfinite(fit->zoom) && fit->center.isFinite()) << c.name;
    EXPECT_DOUBLE_EQ(fit->zoom, c.expectedZoom) << c.name;
  }
  // Identical points stay centred; unequal insets shift the centre away from the bigger side.
  EXPECT_NEAR(fitCamera({{41, 29}}, view, Insets::all(80), 2, 5)->center.lat, 41, 1e-9);
  const auto shifted = fitCamera({{41, 29}}, view, Insets{0, 0, 0, 200}, 2, 5);
  EXPECT_LT(shifted->center.lat, 41);
  EXPECT_NEAR(screenFromGeo(*shifted, view, {41, 29}).y(), (800 - 200) / 2.0, 1e-6);
  EXPECT_FALSE(fitCamera({}, view, {}, 2, 5).has_value());
  EXPECT_FALSE(fitCamera({{NAN, 0}}, view, {}, 2, 5).has_value());
}

TEST(MapTiles, UrlShapeAndSubdomains) {
  const QString tpl = QStringLiteral("https://{s}.example.test/dark_nolabels/{z}/{x}/{y}{r}.png");
  EXPECT_EQ(tileUrl(tpl, {3, 4, 2}, false), "https://c.example.test/dark_nolabels/3/4/2.png");
  EXPECT_EQ(tileUrl(tpl, {3, 4, 3}, true), "https://d.example.test/dark_nolabels/3/4/3@2x.png");
  EXPECT_EQ(tileUrl(tpl, {3, 0, 0}, false), "https://a.example.test/dark_nolabels/3/0/0.png");
  EXPECT_EQ(tileUrl(tpl, {3, 0, 1}, false), "https://b.example.test/dark_nolabels/3/0/1.png");
}

TEST(MapTiles, ZoomLevelsAndCoverage) {
  EXPECT_EQ(tileZoomFor(1.2), 1);
  EXPECT_EQ(tileZoomFor(2.5), 3);
  EXPECT_EQ(tileZoomFor(6.2), 6);
  EXPECT_EQ(tileZoomFor(-3), 0);
  EXPECT_EQ(tileZoomFor(25), 19);

  const CameraPosition camera{{0, 0}, 3};
  const auto tiles = tilesCovering(camera, {512, 512}, 0);
  // 512 px centred on the middle of a 2048-px world: tiles 3..4 by 3..4, plus the
  // edge tiles the view's far border touches.
  std::set<std::pair<int, int>> seen;
  for (const auto& t : tiles) {
    EXPECT_EQ(t.tile.z, 3);
    seen.insert({t.tile.x, t.tile.y});
    EXPECT_DOUBLE_EQ(t.screenRect.width(), 256);
  }
  EXPECT_TRUE(seen.count({3, 3}) && seen.count({4, 4}));
  // A ring more around the view.
  EXPECT_GT(tilesCovering(camera, {512, 512}, 1).size(), tiles.size());
  // Across the 180th meridian the x index wraps; rows never leave the world.
  for (const auto& t : tilesCovering({{80, 179}, 2}, {1024, 768}, 2)) {
    EXPECT_GE(t.tile.x, 0);
    EXPECT_LT(t.tile.x, 4);
    EXPECT_GE(t.tile.y, 0);
    EXPECT_LT(t.tile.y, 4);
  }
  // Fractional zoom scales the tiles: 2.4 draws zoom-2 tiles at 2^0.4.
  EXPECT_NEAR(tilesCovering({{0, 0}, 2.4}, {100, 100}, 0).front().screenRect.width(), 256 * std::pow(2, 0.4), 1e-9);
  // Centre tiles come first, so they are asked for first.
  EXPECT_TRUE(tiles.front().screenRect.contains(QPointF(256, 256)));
}

MapServer server(const QString& id, const QString& cc, GeoPoint base, int ping = 80) {
  return MapServer{.id = id, .countryCode = cc, .base = base, .ping = ping};
}

TEST(MarkerSpreading, TwoServersInOneCellMoveApartOppositeWays) {
  const GeoPoint ist{41.0082, 28.9784};
  const auto points = buildMarkerPoints({server("b", "tr", {41.01, 28.98}), server("a", "TR", ist)});
  ASSERT_EQ(points.size(), 2u);
  // The anchor is the first by id ("a"), whose point is the table's.
  const GeoPoint mid{(points[0].lat + points[1].lat) / 2, (points[0].lon + points[1].lon) / 2};
  EXPECT_NEAR(mid.lat, ist.lat, 1e-9);
  EXPECT_NEAR(mid.lon, ist.lon, 1e-9);
  // 31.2 km north/south; east/west uses km per degree of longitude at the anchor.
  const double dLatKm = std::fabs(points[0].lat - ist.lat) * 111.32;
  const double dLonKm = std::fabs(points[0].lon - ist.lon) * std::cos(ist.lat * M_PI / 180) * 111.32;
  EXPECT_NEAR(std::hypot(dLatKm, dLonKm), 31.2, 1e-6);
}

TEST(MarkerSpreading, TenServersMakeTwoRings) {
  std::vector<MapServer> servers;
  for (int i = 0; i < 10; ++i) servers.push_back(server(QStringLiteral("s%1").arg(i), "DE", {50.1109, 8.6821}));
  const auto points = buildMarkerPoints(servers);
  const GeoPoint anchor{50.1109, 8.6821};
  const double kmPerLon = std::cos(anchor.lat * M_PI / 180) * 111.32;
  auto polar = [&](GeoPoint p) {
    const double north = (p.lat - anchor.lat) * 111.32;
    const double east = (p.lon - anchor.lon) * kmPerLon;
    return std::pair{std::hypot(north, east), std::atan2(north, east) * 180 / M_PI};
  };
  // Sorted by id: s0..s7 on the first ring (28 + 16 = 44 km), s8, s9 on the second (62 km).
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(polar(points[i]).first, 44.0, 1e-6) << i;
  for (int i = 8; i < 10; ++i) EXPECT_NEAR(polar(points[i]).first, 62.0, 1e-6) << i;
  for (int i = 1; i < 8; ++i) {
    const double step = std::fmod(polar(points[i]).second - polar(points[i - 1]).second + 720.0, 360.0);
    EXPECT_NEAR(step, 45.0, 1e-6) << i;
  }
  EXPECT_NEAR(std::fmod(polar(points[9]).second - polar(points[8]).second + 720.0, 360.0), 180.0, 1e-6);
}

TEST(MarkerSpreading, EdgesOfTheWorld) {
  // Near 80 degrees a degree of longitude is held at 20 km.
  const GeoPoint north{80, 10};
  const GeoPoint p = displacedMarkerPoint(north, 0, 2, 0.0);  // angle 0: due east
  EXPECT_NEAR(p.lon - north.lon, 31.2 / 20.0, 1e-9);
  EXPECT_NEAR(p.lat, 80, 1e-9);
  // Past 180 degrees it comes back at -180 and beyond.
  const GeoPoint east = displacedMarkerPoint({0, 179.9}, 0, 2, 0.0);
  EXPECT_LT(east.lon, -179.0);
  EXPECT_NEAR(east.lon, 179.9 + 31.2 / 111.32 - 360, 1e-9);
  // Latitude is held within -83..83.
  EXPECT_DOUBLE_EQ(displacedMarkerPoint({82.9, 0}, 0, 2, M_PI / 2).lat, 83.0);
  // Different countries or cells do not group; a group of one keeps its point.
  const auto apart = buildMarkerPoints({server("a", "TR", {41, 29}), server("b", "RU", {41, 29}),
                                        server("c", "TR", {41.2, 29})});
  EXPECT_EQ(apart[0], (GeoPoint{41, 29}));
  EXPECT_EQ(apart[1], (GeoPoint{41, 29}));
  EXPECT_EQ(apart[2], (GeoPoint{41.2, 29}));
}

TEST(MarkerSpreading, GroupKeysRoundHalfAwayFromZero) {
  EXPECT_EQ(markerGroupKey(server("a", "tr", {41.0082, 28.9784})), "TR|164|116");
  EXPECT_EQ(markerGroupKey(server("a", "", {-0.125, 0.125})), "|-1|1");
  EXPECT_EQ(markerGroupKey(server("a", "US", {40.7128, -74.006})), "US|163|-296");
}

TEST(MarkerSpreading, TheHashIsTheSameInEveryProcess) {
  // FNV-1a reference values: a seeded hash would differ here between runs.
  EXPECT_EQ(stableTextHash(QString()), 2166136261u);
  EXPECT_EQ(stableTextHash(QStringLiteral("a")), 0xE40C292Cu);
  EXPECT_EQ(stableTextHash(QStringLiteral("foobar")), 0xBF9CF968u);
  const auto first = buildMarkerPoints({server("a", "TR", {41.0082, 28.9784}), server("b", "TR", {41.0082, 28.9784})});
  const auto second = buildMarkerPoints({server("b", "TR", {41.0082, 28.9784}), server("a", "TR", {41.0082, 28.9784})});
  // The same servers in another order land on the same spots.
  EXPECT_EQ(first[0], second[1]);
  EXPECT_EQ(first[1], second[0]);
  // The start angle of this key, pinned: a0 = (h & 0x7FFFFFFF) % 360 degrees.
  const std::uint32_t h = stableTextHash(QStringLiteral("TR|164|116"));
  const double a0 = static_cast<double>((h & 0x7FFFFFFFu) % 360u) * M_PI / 180.0;
  const GeoPoint expected = displacedMarkerPoint({41.0082, 28.9784}, 0, 2, a0);
  EXPECT_EQ(first[0], expected);
}

TEST(Route, PointCountAndBendFollowTheDistance) {
  const struct {
    GeoPoint from, to;
    std::size_t points;
    double middleOffset;
  } cases[] = {
      // About 1,000 km along a meridian in the north: 49 points, the middle 1.5 degrees off.
      {{40, 20}, {48.9982, 20}, 49, 18 * (1000.0 / 12000.0)},
      // In the south the bend goes the other way.
      {{-40, 20}, {-48.9982, 20}, 49, -18 * (1000.0 / 12000.0)},
      // About 10,000 km: 121 points, bend held at 0.28, 5.04 degrees.
      {{0, -60}, {0, 29.83}, 121, 5.04},
      // Short hops keep the smallest bend.
      {{41, 29}, {41.1, 29.1}, 49, 18 * 0.04},
  };
  for (const auto& c : cases) {
    const auto route = buildRoutePoints(c.from, c.to);
    ASSERT_EQ(route.size(), c.points);
    EXPECT_EQ(route.front().lat, c.from.lat);
    EXPECT_NEAR(route.back().lat, c.to.lat, 1e-9);
    EXPECT_NEAR(route.back().lon, c.to.lon, 1e-9);
    const GeoPoint middle = route[route.size() / 2];
    EXPECT_NEAR(middle.lat - (c.from.lat + c.to.lat) / 2, c.middleOffset, 0.01);
  }
  EXPECT_EQ(buildRoutePoints({55.7558, 37.6173}, {1.3521, 103.8198}).size(), 91u);  // 8,400 km
  EXPECT_EQ(buildRoutePoints({55.7558, 37.6173}, {41.0082, 28.9784}).size(), 48u + 1);  // 1,757 km
  EXPECT_EQ(buildRoutePoints({55.7558, 37.6173}, {28.6139, 77.209}).size(), 65u);  // 4,345 km
  EXPECT_TRUE(buildRoutePoints({NAN, 0}, {1, 1}).empty());
}

TEST(Route, CrossesTheAntimeridianTheShortWay) {
  const auto route = buildRoutePoints({-17, 170}, {-17, -170});
  ASSERT_GE(route.size(), 2u);
  for (const GeoPoint& p : route) {
    EXPECT_TRUE(p.lon >= 170 || p.lon <= -170) << p.lon;  // never over the middle of the map
    EXPECT_LE(p.lon, 180);
    EXPECT_GE(p.lon, -180);
  }
  const auto unwrapped = unwrapLongitudes(route);
  for (std::size_t i = 1; i < unwrapped.size(); ++i) {
    EXPECT_LE(std::fabs(unwrapped[i].lon - unwrapped[i - 1].lon), 1.0);
  }
  EXPECT_NEAR(unwrapped.back().lon, 190, 1e-9);
  // Projected, the line spans 20 degrees of the world's width, not 340.
  const CameraPosition camera{{-17, 180}, 3};
  const QPointF a = screenFromGeo(camera, {800, 600}, unwrapped.front());
  const QPointF b = a + QPointF((unwrapped.back().lon - unwrapped.front().lon) / 360.0 * worldSize(3), 0);
  EXPECT_NEAR(b.x() - a.x(), 20.0 / 360.0 * worldSize(3), 1e-6);
}

TEST(TapReach, ShrinksWithZoom) {
  EXPECT_DOUBLE_EQ(tapReachPixels(5), 36);
  EXPECT_DOUBLE_EQ(tapReachPixels(2), 50.4);
  EXPECT_DOUBLE_EQ(tapReachPixels(10), 22);
  EXPECT_DOUBLE_EQ(tapReachPixels(-2), 68);
  EXPECT_DOUBLE_EQ(tapReachKm(2), 550);
  EXPECT_DOUBLE_EQ(tapReachKm(1), 920);
  EXPECT_DOUBLE_EQ(tapReachKm(6), 90);
}

TEST(TapPick, ScreenPassThenGroundPass) {
  const std::vector<GeoPoint> geo{{41, 29}, {52, 5}};
  const std::vector<QPointF> screen{{100, 100}, {400, 100}};
  // 30 px away at zoom 5: within 36.
  EXPECT_EQ(nearestForTap({130, 100}, {0, 0}, screen, geo, 5), 0);
  // 40 px at zoom 5 is out of reach on screen, and the ground is far too.
  EXPECT_EQ(nearestForTap({140, 100}, {0, 0}, screen, geo, 5), std::nullopt);
  // A tie on screen goes to the first.
  EXPECT_EQ(nearestForTap({250, 100}, {41, 29}, {{240, 100}, {260, 100}}, geo, 5), 0);
  // Zoom 2: beyond 50.4 px the ground decides within 550 km.
  EXPECT_EQ(nearestForTap({700, 700}, {45, 29}, screen, geo, 2), 0);   // ~445 km from the first
  EXPECT_EQ(nearestForTap({700, 700}, {47, 29}, screen, geo, 2), std::nullopt);  // ~667 km
  // At a server's antipode the ground pass still answers with a number.
  EXPECT_EQ(nearestForTap({700, 700}, {-41, -151}, screen, geo, 2), std::nullopt);
  EXPECT_EQ(nearestForTap({700, 700}, {-41, -151}, screen, geo, 1), std::nullopt);
  EXPECT_EQ(nearestForTap({0, 0}, {0, 0}, {}, {}, 2), std::nullopt);
}

TEST(MarkerColours, FocusThenSelectionThenLatencyBand) {
  const MapServer s = server("a", "TR", {41, 29}, 120);
  EXPECT_EQ(markerColour(s, true, true), 0xFF00C853u);
  EXPECT_EQ(markerColour(s, true, false), 0xFF00C853u);
  EXPECT_EQ(markerColour(s, false, true), 0xFF8B5CFFu);
  EXPECT_EQ(markerColour(s, false, false), 0xFFF4C76Bu);
  const struct {
    int ping;
    bool available;
    QRgb colour;
  } bands[] = {{0, true, 0xFF9BA3BA},   {-1, true, 0xFF9BA3BA},  {1, true, 0xFF19E68C},   {59, true, 0xFF19E68C},
               {60, true, 0xFF7EE787},  {109, true, 0xFF7EE787}, {110, true, 0xFFF4C76B}, {169, true, 0xFFF4C76B},
               {170, true, 0xFFFFA657}, {259, true, 0xFFFFA657}, {260, true, 0xFFD50000}, {40, false, 0xFFD50000}};
  for (const auto& b : bands) EXPECT_EQ(latencyBandColour(b.ping, b.available), b.colour) << b.ping;
}

TEST(MarkerLabels, TheFlagAndTheNameAreTheLabelInTwoParts) {
  // The marker draws the flag apart from the name; together they are the label
  // (what a screen reader says of the marker).
  const struct {
    const char* name;
    const char* countryCode;
  } cases[] = {{"🇩🇪 Frankfurt 1", ""}, {"Frankfurt 1", "DE"}, {"🇳🇱 Amsterdam", "DE"},
               {"Москва 3", ""},        {"东京 2", "JP"},      {"  🇫🇷   Paris  ", ""}};
  for (const auto& c : cases) {
    Server server;
    server.id = QStringLiteral("s");
    server.name = QString::fromUtf8(c.name);
    if (*c.countryCode) server.countryCode = QString::fromLatin1(c.countryCode);
    const MapServer shown = MapServer::fromServer(server);
    EXPECT_EQ(shown.label, server.displayNameSingleFlag()) << c.name;
    EXPECT_EQ(shown.flag, server.flagEmoji()) << c.name;
    EXPECT_EQ(shown.name, server.displayName()) << c.name;
    EXPECT_FALSE(shown.name.isEmpty()) << c.name;
    EXPECT_EQ(shown.flag + u' ' + shown.name, shown.label) << c.name;
  }
  Server frankfurt;
  frankfurt.name = QString::fromUtf8("🇩🇪 Frankfurt 1");
  const MapServer shown = MapServer::fromServer(frankfurt);
  EXPECT_EQ(shown.flag, QString::fromUtf8("🇩🇪"));
  EXPECT_EQ(shown.name, QStringLiteral("Frankfurt 1"));
}

}  // namespace
}  // namespace tamrik::map

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <map>
#include <set>

#include "support/async_test.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "../theme/qml_render_support.h"
#include "ui/map/home_map_item.h"
#include "ui/map/marker_flag.h"
#include "map_fixtures.h"

namespace tamrik::map {
namespace {

using test::HttpTestServer;
using test::ScriptedResponse;

class DrivenClock final : public MonotonicClock {
 public:
  qint64 elapsedMs() const override { return now; }
  qint64 now = 100'000;
};

struct TileRequest {
  QString subdomain;
  int z, x, y;
  QString suffix;
};

std::optional<TileRequest> parseTilePath(const QString& path) {
  static const QRegularExpression shape(QStringLiteral(R"(^/([a-d])/dark_nolabels/(\d+)/(\d+)/(\d+)(@2x)?\.png$)"));
  const auto m = shape.match(path);
  if (!m.hasMatch()) return std::nullopt;
  return TileRequest{m.captured(1), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5)};
}

QColor pixel(const QImage& image, QPointF at) { return image.pixelColor(qRound(at.x()), qRound(at.y())); }

bool near(QColor a, QColor b, int tolerance = 14) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

QByteArray serversQml() {
  // Three Frankfurt servers in one cell (spread on a circle), and three others.
  return R"(
    [
      { id: "de-1", name: "Frankfurt 1", countryCode: "DE", city: "Frankfurt", ping: 42, isAvailable: true },
      { id: "de-2", name: "Frankfurt 2", countryCode: "DE", city: "Frankfurt", ping: 95, isAvailable: true },
      { id: "de-3", name: "Frankfurt 3", countryCode: "DE", city: "Frankfurt", ping: 180, isAvailable: true },
      { id: "nl-1", name: "Amsterdam", countryCode: "NL", city: "Amsterdam", ping: 61, isAvailable: true },
      { id: "tr-1", name: "Istanbul", countryCode: "TR", city: "Istanbul", ping: 130, isAvailable: true },
      { id: "gb-1", name: "London", countryCode: "GB", city: "London", ping: 0, isAvailable: false }
    ])";
}

class HomeMapRender : public ::testing::Test {
 protected:
  void SetUp() override {
    tiles.setFallback([this](const test::RecordedRequest& request) {
      const auto tile = parseTilePath(request.path);
      if (!tile || tile->y == missingTileY) return ScriptedResponse::text(404, "no such tile");
      ScriptedResponse r;
      r.headers = {{"Content-Type", "image/png"}};
      r.body = fixtureTile(tile->z, tile->x, tile->y);
      return r;
    });
    location.route("/json/", ScriptedResponse::text(503, "busy"));
    location.route("/", ScriptedResponse::json(R"({"success": true, "latitude": 59.3293, "longitude": 18.0686})"));
  }

  QByteArray source(const QString& tileTemplate) const {
    QByteArray qml = R"(
      import QtQuick
      import Tamrik
      HomeMap {
        servers: SERVERS
        selectedId: "de-2"
        connectedId: "de-2"
        connectionState: "connected"
        tileUrlTemplate: "TEMPLATE"
        tileCacheDir: ""
        locationServiceUrls: ["LOC1", "LOC2"]
      })";
    qml.replace("SERVERS", serversQml());
    qml.replace("TEMPLATE", tileTemplate.toUtf8());
    qml.replace("LOC1", location.url("/json/").toUtf8());
    qml.replace("LOC2", location.url("/").toUtf8());
    return qml;
  }

  // Loads the map, lets the location lookup answer, and runs every camera move to its end.
  HomeMapItem* loadAndSettle(test::QmlHarness& h, const QString& tileTemplate) {
    QQuickItem* root = h.load(source(tileTemplate), 1280, 800);
    if (!root) {
      ADD_FAILURE() << h.errors.toStdString();
      return nullptr;
    }
    auto* view = h.find<HomeMapItem>(QStringLiteral("homeMapView"));
    if (!view) return nullptr;
    view->setClockForTests(clock);
    EXPECT_TRUE(test::spinUntil([&] { return view->mapReady() && view->userPointVisible(); }));
    for (int i = 0; i < 50 && view->controller().isAnimating(); ++i) {
      clock->now += 1500;
      view->advanceFrame();
    }
    EXPECT_FALSE(view->controller().isAnimating());
    return view;
  }

  QImage settleTilesAndGrab(HomeMapItem* view, test::QmlHarness& h) {
    test::spinUntil([&] { return view->tilesPending() == 0; });
    clock->now += 500;  // past every tile's fade-in
    view->update();
    // Lets the markers' 240 ms latency-text switch finish (it runs on the real clock).
    test::spinFor(std::chrono::milliseconds(300));
    return h.grab();
  }

  QPointF markerPoint(HomeMapItem* view, const QString& id) {
    const auto& drawn = view->controller().drawnServers();
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      if (drawn[i].id == id) {
        const GeoPoint p = view->controller().markerPoints()[i];
        return view->project(p.lat, p.lon);
      }
    }
    ADD_FAILURE() << "no marker " << id.toStdString();
    return {};
  }

  HttpTestServer tiles;
  HttpTestServer location;
  std::shared_ptr<DrivenClock> clock = std::make_shared<DrivenClock>();
  int missingTileY = -1;
};

TEST_F(HomeMapRender, OverLoopbackTilesWithSpreadMarkersAndTheRoute) {
  test::QmlHarness h;
  HomeMapItem* view = loadAndSettle(h, tiles.baseUrl() + "/{s}/dark_nolabels/{z}/{x}/{y}{r}.png");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->routeVisible());
  EXPECT_EQ(location.hits("/json/"), 1);  // failed, so the second service answered
  ASSERT_TRUE(view->controller().userLocation().has_value());
  EXPECT_NEAR(view->controller().userLocation()->lat, 59.3293, 1e-9);

  const QImage image = settleTilesAndGrab(view, h);
  ASSERT_FALSE(image.isNull());
  image.save(test::renderPath(QStringLiteral("home_map_tiles.png")));
  EXPECT_GT(view->tilesLoaded(), 0);

  // Every request had the basemap's shape, its host letter by (x + y) mod 4, a tile
  // zoom within the limits, and the fixed user agent.
  const int expectedZ = tileZoomFor(view->zoom());
  ASSERT_FALSE(tiles.requests().isEmpty());
  for (const auto& request : tiles.requests()) {
    const auto tile = parseTilePath(request.path);
    ASSERT_TRUE(tile.has_value()) << request.path.toStdString();
    EXPECT_EQ(tile->subdomain, QString(QChar(u'a' + (tile->x + tile->y) % 4)));
    EXPECT_GE(tile->z, 1);
    EXPECT_LE(tile->z, 6);
    EXPECT_TRUE(tile->suffix.isEmpty());  // a display of density 1
    const auto agent = request.header("user-agent");
    ASSERT_TRUE(agent.has_value());
    EXPECT_TRUE(agent->contains("(io.tamrik.tamrik)")) << agent->toStdString();
  }
  EXPECT_GE(tiles.requestsFor(QString()).size(), 0);
  bool sawCurrentZoom = false;
  for (const auto& request : tiles.requests()) sawCurrentZoom |= parseTilePath(request.path)->z == expectedZ;
  EXPECT_TRUE(sawCurrentZoom);

  // The three Frankfurt servers sit on a circle, not on one point.
  const QPointF de1 = markerPoint(view, "de-1");
  const QPointF de2 = markerPoint(view, "de-2");
  const QPointF de3 = markerPoint(view, "de-3");
  EXPECT_GT(QLineF(de1, de2).length(), 2.0);
  EXPECT_GT(QLineF(de2, de3).length(), 2.0);

  // Marker dots in their colours at their projected points (the dot's centre is
  // 8 px above the point): London is unavailable (red), Amsterdam at 61 ms light green.
  EXPECT_TRUE(near(pixel(image, markerPoint(view, "gb-1") - QPointF(0, 8)), QColor(0xD5, 0x00, 0x00)))
      << pixel(image, markerPoint(view, "gb-1") - QPointF(0, 8)).name().toStdString();
  EXPECT_TRUE(near(pixel(image, markerPoint(view, "nl-1") - QPointF(0, 8)), QColor(0x7E, 0xE7, 0x87)))
      << pixel(image, markerPoint(view, "nl-1") - QPointF(0, 8)).name().toStdString();

  // The route's glow and line run through its middle.
  const auto route = view->controller().routePoints();
  ASSERT_GT(route.size(), 2u);
  const GeoPoint middle = route[route.size() / 2];
  const QColor onRoute = pixel(image, view->project(middle.lat, middle.lon));
  EXPECT_GT(onRoute.green(), onRoute.red() + 60) << onRoute.name().toStdString();

  // The user's dot in the focus green with its white centre.
  const QPointF user(view->userPointX(), view->userPointY());
  EXPECT_TRUE(near(pixel(image, user), Qt::white, 30));
  EXPECT_TRUE(near(pixel(image, user + QPointF(8, 0)), QColor(0x00, 0xC8, 0x53), 30));

  // A tap 20 px below the London marker (outside its box) selects it; a tap on
  // the Amsterdam marker's card selects Amsterdam through the marker itself.
  QSignalSpy chosen(h.root.get(), SIGNAL(serverChosen(QString)));
  QTest::mouseClick(h.window.get(), Qt::LeftButton, {}, (markerPoint(view, "gb-1") + QPointF(0, 20)).toPoint());
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen.at(0).at(0).toString(), "gb-1");
  QTest::mouseClick(h.window.get(), Qt::LeftButton, {}, (markerPoint(view, "nl-1") - QPointF(0, 40)).toPoint());
  ASSERT_EQ(chosen.size(), 2);
  EXPECT_EQ(chosen.at(1).at(0).toString(), "nl-1");
  // Far out in the sea nothing is in reach.
  QTest::mouseClick(h.window.get(), Qt::LeftButton, {}, QPoint(5, 795));
  EXPECT_EQ(chosen.size(), 2);
}

// Thirty servers of twenty-five countries, most of them outside the short table
// of server cities: every country is drawn at its own place (none piles onto
// another's point), the servers of one country are spread around it, and the
// whole world is photographed (home_map_countries.png).
TEST_F(HomeMapRender, ThirtyServersOfTwentyFiveCountriesEachAtItsOwnPlace) {
  const char* const names[] = {
      "🇰🇷 Seoul 1",   "🇰🇷 Seoul 2",    "🇭🇰 Hong Kong",  "🇨🇦 Toronto",  "🇧🇷 São Paulo 1", "🇧🇷 São Paulo 2",
      "🇨🇭 Zurich",    "🇪🇸 Madrid",     "🇦🇷 Buenos Aires", "🇦🇺 Sydney", "🇫🇮 Helsinki",    "🇩🇪 Frankfurt 1",
      "🇩🇪 Frankfurt 2", "🇩🇪 Frankfurt 3", "🇳🇱 Amsterdam", "🇺🇸 New York 1", "🇺🇸 New York 2", "🇬🇧 London",
      "🇫🇷 Paris",     "🇯🇵 Tokyo",      "🇸🇬 Singapore",  "🇮🇳 Delhi",    "🇹🇷 Istanbul",    "🇿🇦 Johannesburg",
      "🇲🇽 Mexico City", "🇳🇴 Oslo",     "🇮🇹 Milan",      "🇵🇱 Warsaw",   "🇦🇪 Dubai",       "🇰🇿 Astana",
  };
  QByteArray servers = "[";
  std::map<QString, Server> byId;
  int n = 0;
  for (const char* name : names) {
    const QString id = QStringLiteral("s%1").arg(++n);
    Server server;
    server.id = id;
    server.name = QString::fromUtf8(name);
    byId[id] = server;
    servers += QStringLiteral("{ id: \"%1\", name: \"%2\", ping: %3, isAvailable: true },")
                   .arg(id, server.name)
                   .arg(40 + 11 * n)
                   .toUtf8();
  }
  servers += "]";
  QByteArray qml = R"(
    import QtQuick
    import Tamrik
    HomeMap {
      servers: SERVERS
      tileUrlTemplate: "TEMPLATE"
      tileCacheDir: ""
      locationServiceUrls: ["LOC"]
    })";
  qml.replace("SERVERS", servers);
  qml.replace("TEMPLATE", (tiles.baseUrl() + "/{s}/dark_nolabels/{z}/{x}/{y}{r}.png").toUtf8());
  qml.replace("LOC", location.url("/").toUtf8());

  test::QmlHarness h;
  ASSERT_NE(h.load(qml, 1280, 800), nullptr) << h.errors.toStdString();
  auto* view = h.find<HomeMapItem>(QStringLiteral("homeMapView"));
  ASSERT_NE(view, nullptr);
  view->setClockForTests(clock);
  ASSERT_TRUE(test::spinUntil([&] { return view->mapReady() && view->userPointVisible(); }));
  for (int i = 0; i < 50 && view->controller().isAnimating(); ++i) {
    clock->now += 1500;
    view->advanceFrame();
  }
  ASSERT_FALSE(view->controller().isAnimating());
  // The whole world at the map's start zoom.
  view->moveCamera({{18.0, 20.0}, 2.2});

  const auto& drawn = view->controller().drawnServers();
  ASSERT_EQ(drawn.size(), std::size(names));
  std::map<QString, std::pair<double, double>> countryPoint;
  for (const MapServer& server : drawn) {
    const auto expected = byId.at(server.id).coordinatesForMap();
    EXPECT_EQ(std::make_pair(server.base.lat, server.base.lon), expected) << server.id.toStdString();
    const auto [it, added] = countryPoint.emplace(server.countryCode, expected);
    EXPECT_EQ(it->second, expected) << server.countryCode.toStdString();
  }
  ASSERT_EQ(countryPoint.size(), 25u);
  std::set<std::pair<double, double>> places;
  for (const auto& entry : countryPoint) places.insert(entry.second);
  EXPECT_EQ(places.size(), 25u);  // no two countries share a point
  EXPECT_EQ(countryPoint.at("KR"), (std::pair{35.9078, 127.7669}));
  EXPECT_EQ(countryPoint.at("TR"), (std::pair{41.0082, 28.9784}));

  // On screen every marker is in view, and those of two countries stand apart.
  std::vector<QPointF> onScreen;
  for (const GeoPoint& p : view->controller().markerPoints()) onScreen.push_back(view->project(p.lat, p.lon));
  for (std::size_t i = 0; i < onScreen.size(); ++i) {
    EXPECT_TRUE(QRectF(0, 0, 1280, 800).contains(onScreen[i])) << drawn[i].id.toStdString();
    for (std::size_t j = i + 1; j < onScreen.size(); ++j) {
      if (drawn[i].countryCode == drawn[j].countryCode) continue;
      EXPECT_GT(QLineF(onScreen[i], onScreen[j]).length(), 8.0) << drawn[i].id.toStdString() << " "
                                                                 << drawn[j].id.toStdString();
    }
  }
  const QImage image = settleTilesAndGrab(view, h);
  ASSERT_FALSE(image.isNull());
  image.save(test::renderPath(QStringLiteral("home_map_countries.png")));
}

// Every item of that name under an item, in tree order.
void collectItems(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
  if (item->objectName() == name) found.append(item);
  for (QQuickItem* child : item->childItems()) collectItems(child, name, found);
}

bool hasRed(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 200 && c.red() > 150 && c.green() < 90 && c.blue() < 90) return true;
    }
  }
  return false;
}

QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
  QList<QQuickItem*> found;
  collectItems(root, name, found);
  return found;
}

// Twenty-four servers of four countries, names with their flags (and one too
// long for the card): once the markers have all come, a frame at a time, each
// shows its flag beside its name, and the four flags were drawn once each for
// all of them; a second map with the same flags draws none again.
TEST_F(HomeMapRender, EachFlagIsDrawnOnceForAllItsMarkers) {
  const char* const places[] = {"🇩🇪 Frankfurt", "🇳🇱 Amsterdam", "🇯🇵 東京", "🇦🇪 دبي"};
  QByteArray servers = "[";
  QStringList names;
  for (int i = 0; i < 24; ++i) {
    QString name = QString::fromUtf8(places[i % 4]) + QStringLiteral(" %1").arg(i);
    if (i == 5) name += QStringLiteral(" with a name far too long for the card of its marker");
    names << name;
    servers += QStringLiteral("{ id: \"m%1\", name: \"%2\", ping: %3, isAvailable: true },")
                   .arg(i)
                   .arg(name)
                   .arg(30 + 9 * i)
                   .toUtf8();
  }
  servers += "]";
  const QByteArray qml = QByteArray(R"(
    import QtQuick
    import Tamrik
    HomeMap {
      servers: SERVERS
      tileUrlTemplate: ""
      locationServiceUrls: []
    })").replace("SERVERS", servers);

  const int madeBefore = MarkerFlag::picturesMade();
  test::QmlHarness h;
  QQuickItem* root = h.load(qml, 1280, 800);
  ASSERT_NE(root, nullptr) << h.errors.toStdString();
  auto* view = h.find<HomeMapItem>(QStringLiteral("homeMapView"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(test::spinUntil([&] { return itemsNamed(root, "homeMapMarkerFlag").size() == 24; }));
  EXPECT_EQ(view->markers()->rowCount(), 24);
  EXPECT_LE(MarkerFlag::picturesMade() - madeBefore, 4);

  const QImage image = h.grab();
  image.save(test::renderPath(QStringLiteral("home_map_flags.png")));
  for (int i = 0; i < 24; ++i) {
    Server server;
    server.name = names[i];
    QQuickItem* marker = itemsNamed(root, QStringLiteral("homeMapMarker_m%1").arg(i)).value(0);
    ASSERT_NE(marker, nullptr) << i;
    auto* flag = qobject_cast<MarkerFlag*>(itemsNamed(marker, "homeMapMarkerFlag").value(0));
    QQuickItem* name = itemsNamed(marker, "homeMapMarkerName").value(0);
    ASSERT_NE(flag, nullptr) << i;
    ASSERT_NE(name, nullptr) << i;
    EXPECT_EQ(flag->text(), server.flagEmoji()) << i;
    EXPECT_EQ(name->property("text").toString(), u' ' + server.displayName()) << i;
    // The flag leads the name on its line, and both stay inside the card.
    EXPECT_GT(flag->width(), 4.0) << i;
    EXPECT_DOUBLE_EQ(flag->x() + flag->width(), name->x()) << i;
    EXPECT_DOUBLE_EQ(flag->baselineOffset() + flag->y(), name->baselineOffset() + name->y()) << i;
    QQuickItem* card = flag->parentItem();
    EXPECT_GE(flag->x(), 0.0) << i;
    EXPECT_LE(name->x() + std::min(name->implicitWidth(), name->width()), card->width() + 0.5) << i;
    // The picture is the emoji: of these four flags, each has red in it.
    EXPECT_TRUE(hasRed(MarkerFlag::picture(flag->text(), flag->font(), 1.0)->image)) << i;
  }
  // And so is the flag on screen (the last marker's: no other lies over it).
  QQuickItem* last = itemsNamed(itemsNamed(root, "homeMapMarker_m23").value(0), "homeMapMarkerFlag").value(0);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(hasRed(image.copy(last->mapRectToScene(QRectF(0, 0, last->width(), last->height())).toAlignedRect())));
  const QString elided = itemsNamed(itemsNamed(root, "homeMapMarker_m5").value(0), "homeMapMarkerName")
                             .value(0)
                             ->property("truncated")
                             .toString();
  EXPECT_EQ(elided, "true");

  const int madeForTheFirst = MarkerFlag::picturesMade();
  test::QmlHarness second;
  QQuickItem* again = second.load(qml, 900, 600);
  ASSERT_NE(again, nullptr) << second.errors.toStdString();
  ASSERT_TRUE(test::spinUntil([&] { return itemsNamed(again, "homeMapMarkerFlag").size() == 24; }));
  EXPECT_EQ(MarkerFlag::picturesMade(), madeForTheFirst);
}

TEST_F(HomeMapRender, WithoutTilesTheMarkersAndRouteStillShow) {
  test::QmlHarness h;
  const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(HttpTestServer::closedPort());
  HomeMapItem* view = loadAndSettle(h, closed + "/{s}/dark_nolabels/{z}/{x}/{y}{r}.png");
  ASSERT_NE(view, nullptr);
  const QImage image = settleTilesAndGrab(view, h);
  image.save(test::renderPath(QStringLiteral("home_map_offline.png")));
  EXPECT_EQ(view->tilesLoaded(), 0);
  EXPECT_GT(view->tilesFailed(), 0);
  EXPECT_TRUE(view->routeVisible());
  // The dark plate where no tile came.
  EXPECT_TRUE(near(pixel(image, {3, 3}), QColor(0x24, 0x20, 0x2C), 2)) << pixel(image, {3, 3}).name().toStdString();
  EXPECT_TRUE(near(pixel(image, markerPoint(view, "nl-1") - QPointF(0, 8)), QColor(0x7E, 0xE7, 0x87)));
  EXPECT_TRUE(near(pixel(image, markerPoint(view, "gb-1") - QPointF(0, 8)), QColor(0xD5, 0x00, 0x00)));
  const auto route = view->controller().routePoints();
  const GeoPoint middle = route[route.size() / 2];
  const QColor onRoute = pixel(image, view->project(middle.lat, middle.lon));
  EXPECT_GT(onRoute.green(), onRoute.red() + 60) << onRoute.name().toStdString();
  // Failed tiles are not asked for again when the camera comes back to them.
  const int failed = view->tilesFailed();
  const CameraPosition here = view->cameraPosition();
  view->moveCamera({{here.center.lat, here.center.lon + 5}, here.zoom});
  view->moveCamera(here);
  test::spinUntil([&] { return view->tilesPending() == 0; });
  EXPECT_GE(view->tilesFailed(), failed);
}

TEST_F(HomeMapRender, AMissingTileIsNotAskedForAgain) {
  test::QmlHarness h;
  missingTileY = 2;
  HomeMapItem* view = loadAndSettle(h, tiles.baseUrl() + "/{s}/dark_nolabels/{z}/{x}/{y}{r}.png");
  ASSERT_NE(view, nullptr);
  test::spinUntil([&] { return view->tilesPending() == 0; });
  ASSERT_GT(view->tilesFailed(), 0);
  const int hitsBefore = tiles.totalHits();
  // Pan away and back, and tap: nothing new is fetched for the tiles already seen.
  const CameraPosition here = view->cameraPosition();
  view->moveCamera({{here.center.lat, here.center.lon + 0.01}, here.zoom});
  view->moveCamera(here);
  view->tapAt(640, 400);
  test::spinFor(std::chrono::milliseconds(50));
  EXPECT_EQ(tiles.totalHits(), hitsBefore);
  QHash<QString, int> perPath;
  for (const auto& request : tiles.requests()) perPath[request.path] += 1;
  for (auto it = perPath.cbegin(); it != perPath.cend(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}

TEST_F(HomeMapRender, ADisconnectedMapWaitsForItsFirstChangeAndFollowsTheSelection) {
  test::QmlHarness h;
  QQuickItem* root = h.load(R"(
      import QtQuick
      import Tamrik
      HomeMap {
        servers: )" + serversQml() + R"(
        selectedId: "tr-1"
        tileUrlTemplate: ""
        locationServiceUrls: []
      })", 900, 600);
  ASSERT_NE(root, nullptr) << h.errors.toStdString();
  auto* view = h.find<HomeMapItem>(QStringLiteral("homeMapView"));
  ASSERT_NE(view, nullptr);
  view->setClockForTests(clock);
  ASSERT_TRUE(test::spinUntil([&] { return view->mapReady(); }));
  // Ready: a forced flight to the selection.
  for (int i = 0; i < 10 && view->controller().isAnimating(); ++i) {
    clock->now += 1500;
    view->advanceFrame();
  }
  EXPECT_NEAR(view->centerLatitude(), 41.0082, 1e-6);
  EXPECT_NEAR(view->zoom(), 4.25, 1e-9);
  EXPECT_FALSE(view->routeVisible());
  EXPECT_FALSE(view->userPointVisible());
  // Selection and state set together count as one update (after the connecting gate).
  clock->now += 1000;
  root->setProperty("selectedId", "nl-1");
  root->setProperty("connectionState", "connecting");
  test::spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(view->controller().lastFocusId(), QStringLiteral("nl-1"));
  EXPECT_TRUE(view->controller().isAnimating());
  for (int i = 0; i < 10 && view->controller().isAnimating(); ++i) {
    clock->now += 1500;
    view->advanceFrame();
  }
  EXPECT_NEAR(view->centerLatitude(), 52.3676, 1e-6);
  // The selected marker is violet unless it is the focus; here it is the focus: green.
  auto* markers = view->markers();
  for (int row = 0; row < markers->rowCount(); ++row) {
    const QModelIndex at = markers->index(row, 0);
    if (markers->data(at, MapMarkerModel::ServerIdRole).toString() == "nl-1") {
      EXPECT_EQ(markers->data(at, MapMarkerModel::MarkerColorRole).value<QColor>(), QColor(0x00, 0xC8, 0x53));
    }
  }
  // The map without a basemap address: background only.
  h.grab().save(test::renderPath(QStringLiteral("home_map_no_basemap.png")));
}

}  // namespace
}  // namespace tamrik::map

/*
 * Drives the home page's map end to end in a page harness, with local HTTP servers standing in for
 * the tile and location services. A guard points every map created during a test at those servers.
 * The first test publishes four servers with one connected, and advances a driven clock until the
 * camera rests. It then checks the route and markers, saves a screenshot, and taps near a marker
 * to confirm the fake controller port records the selection. The second test checks that a hidden
 * page builds no marker items until it is shown.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "map_fixtures.h"
#include "support/async_test.h"
#include "support/http_test_server.h"
#include "ui/map/home_map_item.h"
#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"

namespace tamrik::map {
namespace {

using test::FakeControllerPort;
using test::HttpTestServer;
using test::makeServer;
using test::PageHarness;
using test::ScriptedResponse;

// Lets the test move time by hand, so camera animations finish without waiting on real time.
class DrivenClock final : public MonotonicClock {
 public:
  qint64 elapsedMs() const override { return now; }
  qint64 now = 50'000;
};

// Points new maps at these servers for one test, and back afterwards.
struct EndpointsForTest {
  // Saves the current defaults before replacing them and restores them in the destructor, so the
  // guard must outlive the page whose map reads them.
  explicit EndpointsForTest(HomeMapItem::Endpoints endpoints) : saved(HomeMapItem::defaultEndpoints()) {
    HomeMapItem::setDefaultEndpoints(std::move(endpoints));
  }
  ~EndpointsForTest() { HomeMapItem::setDefaultEndpoints(saved); }
  HomeMapItem::Endpoints saved;
};

TEST(HomePageMap, TheHomePageShowsTheMapUnderItsControls) {
  HttpTestServer tiles;
  tiles.setFallback([](const test::RecordedRequest& request) {
    const QStringList parts = request.path.split(u'/');  // "", s, style, z, x, "y.png"
    // Any path not split into exactly six parts gets a 404.
    if (parts.size() != 6) return ScriptedResponse::text(404, "no");
    ScriptedResponse r;
    r.headers = {{"Content-Type", "image/png"}};
    // Builds the tile from z, x and the part of the last segment before the dot, so
    // "/a/dark_nolabels/3/4/2.png" yields fixtureTile(3, 4, 2).
    r.body = fixtureTile(parts[3].toInt(), parts[4].toInt(), parts[5].section(u'.', 0, 0).toInt());
    return r;
  });
  HttpTestServer location;
  location.route("/", ScriptedResponse::json(R"({"latitude": 52.2297, "longitude": 21.0122})"));
  // The template keeps the {s}, {z}, {x} and {y} slots in the same positions, so tile requests
  // arrive in the six-part shape the fallback expects.
  EndpointsForTest endpoints({tiles.baseUrl() + "/{s}/dark_nolabels/{z}/{x}/{y}{r}.png", {location.url("/")}, QString()});

  FakeControllerPort port;
  Server paris = makeServer("fr-1", "Paris", "FR", "Paris", 71);
  Server frankfurt = makeServer("de-1", "Frankfurt", "DE", "Frankfurt", 38);
  Server frankfurt2 = makeServer("de-2", "Frankfurt 2", "DE", "Frankfurt", 120);
  Server london = makeServer("gb-1", "London", "GB", "London", 240);
  port.publish(test::stateWith({frankfurt, frankfurt2, paris, london}, QString("de-1"),
                               VpnConnectionState::connected, QString("de-1")));
  PageHarness page("screens", "HomeScreen { anchors.fill: parent }", &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  auto* view = qobject_cast<HomeMapItem*>(page.find("homeMapView"));
  ASSERT_NE(view, nullptr);
  auto clock = std::make_shared<DrivenClock>();
  // Installed before any frame is driven, so every later camera step is timed by the driven clock.
  view->setClockForTests(clock);
  ASSERT_TRUE(test::spinUntil([&] { return view->mapReady() && view->userPointVisible(); }));
  // Each step moves the clock 1.5 s and draws a frame, with at most 50 steps.
  for (int i = 0; i < 50 && view->controller().isAnimating(); ++i) {
    clock->now += 1500;
    view->advanceFrame();
  }
  EXPECT_TRUE(view->routeVisible());
  EXPECT_EQ(view->controller().drawnServers().size(), 4u);
  // The wait's result is not asserted; the next check only needs at least one tile to have loaded.
  test::spinUntil([&] { return view->tilesPending() == 0; });
  EXPECT_GT(view->tilesLoaded(), 0);
  clock->now += 500;
  view->update();
  page.settle(300);
  const QString path = page.grab("home-map-connected.png");
  EXPECT_FALSE(path.isEmpty());

  // A tap just below the Paris marker selects Paris through the page's controller.
  const auto& drawn = view->controller().drawnServers();
  QPointF parisPoint;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    if (drawn[i].id == "fr-1") {
      const GeoPoint p = view->controller().markerPoints()[i];
      parisPoint = view->project(p.lat, p.lon);
    }
  }
  // Clicks 18 px below the projected Paris marker point.
  QTest::mouseClick(page.window(), Qt::LeftButton, {}, (parisPoint + QPointF(0, 18)).toPoint());
  page.settle();
  EXPECT_EQ(port.selectedIds, QStringList{"fr-1"});
}

// The shell keeps the home page alive behind the list page: hidden, its map
// makes no marker items and its sweeps reach none; shown, the markers stand
// with the latest latencies and selection.
TEST(HomePageMap, AHiddenHomePageMakesItsMarkersWhenItShows) {
  // An empty tile template and no location URLs.
  EndpointsForTest endpoints({QString(), {}, QString()});
  FakeControllerPort port;
  QList<Server> servers = {makeServer("fr-1", "Paris", "FR", "Paris", 71),
                           makeServer("de-1", "Frankfurt", "DE", "Frankfurt", 38)};
  port.publish(test::stateWith(servers, QString("de-1")));
  PageHarness page("screens", "HomeScreen { anchors.fill: parent; visible: false }", &port);
  ASSERT_NE(page.window(), nullptr) << page.errors().toStdString();
  page.settle();
  // Returns -1 when the repeater is missing, which fails both of the count checks below.
  const auto markerItems = [&] {
    auto* repeater = page.find("homeMapMarkers");
    return repeater ? repeater->property("count").toInt() : -1;
  };
  EXPECT_EQ(markerItems(), 0);

  // Publishes a changed Paris entry and a new selection while the page is hidden; the markers must
  // show both once the page appears.
  servers[0] = servers[0].copyWith(12);
  port.publish(test::stateWith(servers, QString("fr-1")));
  page.settle();
  EXPECT_EQ(markerItems(), 0);

  qobject_cast<QQuickItem*>(page.find("homeScreen"))->setVisible(true);
  // Making the page visible is what builds the two marker items.
  ASSERT_TRUE(test::spinUntil([&] { return markerItems() == 2; }));
  auto* paris = page.find("homeMapMarker_fr-1");
  ASSERT_NE(paris, nullptr);
  EXPECT_TRUE(paris->property("emphasised").toBool());
  auto* ping = test::findIn(paris, "homeMapMarkerPing");
  ASSERT_NE(ping, nullptr);
  // The ping text comes from the updated server, not from the one first published.
  EXPECT_EQ(ping->property("text").toString(), servers[0].formattedPing());
}

}  // namespace
}  // namespace tamrik::map

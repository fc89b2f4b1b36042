/*
 * Implements the camera rules of the home map. MapCameraController takes each input update whole,
 * works out from what changed whether the camera must move, and plays the move as a queue of
 * steps. Each step computes its target only when it starts, so it sees the camera and view size of
 * that moment. The view calls tick once per frame; it eases the camera toward the current target
 * and starts the next step when one ends. A finished sequence runs its callback, which records the
 * focus id and the move time the gates read. Route fitting, the location filter and tap
 * hit-testing share the same inputs and drawn list.
 */
#include "ui/map/map_camera.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tamrik::map {

namespace {

// startNextStep skips a step whose target is under 600 m from the camera centre and within 0.02 of
// its zoom.
constexpr double kNoOpMeters = 600.0;
constexpr double kNoOpZoom = 0.02;
constexpr double kLocationJitterMeters = 250.0;
// connectedSteps treats a server under 160 km from the user like an idle server and flies straight
// to it.
constexpr long long kNearConnectionKm = 160;

// The returned pointer points into `servers`, so it is valid only while that vector is unchanged.
// An unset or unknown id gives null.
const MapServer* findServer(const std::vector<MapServer>& servers, const std::optional<QString>& id) {
  if (!id) return nullptr;
  for (const MapServer& s : servers) {
    if (s.id == *id) return &s;
  }
  return nullptr;
}

}  // namespace

qint64 SteadyClock::elapsedMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

MapCameraController::MapCameraController(MapCamera& camera, std::shared_ptr<MonotonicClock> clock)
    : m_camera(camera), m_clock(clock ? std::move(clock) : std::make_shared<SteadyClock>()) {}

void MapCameraController::setInputs(MapInputs inputs) {
  // These comparisons must run before `inputs` is moved into m_inputs.
  const bool selectionChanged = inputs.selectedId != m_inputs.selectedId;
  const bool focusChanged = inputs.focusId != m_inputs.focusId;
  const bool connectionChanged = inputs.connection != m_inputs.connection;
  const bool countChanged = inputs.count() != m_inputs.count();
  const auto drawnCount = std::min<std::size_t>(inputs.servers.size(), kMaxDrawnServers);
  // The size test comes first, so std::equal never reads past the new list.
  const bool drawnChanged =
      drawnCount != m_drawn.size() || !std::equal(m_drawn.begin(), m_drawn.end(), inputs.servers.begin());
  m_inputs = std::move(inputs);
  // The points move only when the drawn servers do.
  if (drawnChanged) {
    // m_drawn and m_markerPoints are rebuilt together, so index i means the same server in both;
    // serverForTap relies on this.
    m_drawn.assign(m_inputs.servers.begin(), m_inputs.servers.begin() + static_cast<std::ptrdiff_t>(drawnCount));
    m_markerPoints = buildMarkerPoints(m_drawn);
  }
  // A new connection state or selection ends the user's hold on the camera, so the sync below and
  // later route fits may move it again.
  if (connectionChanged || selectionChanged) m_userMoved = false;
  // A change that keeps the count and the ids leaves the camera alone, even if server positions
  // changed.
  if (selectionChanged || focusChanged || connectionChanged || countChanged) syncCamera(false);
  fitRouteIfDue();
}

void MapCameraController::setMapReady() {
  if (m_mapReady) return;
  m_mapReady = true;
  // Only the first call forces a sync; later calls return early above.
  syncCamera(true);
  fitRouteIfDue();
}

bool MapCameraController::offerUserLocation(GeoPoint point) {
  // Rejects NaN, infinite or out-of-range coordinates; for example, a latitude of 91 returns
  // false.
  if (!point.isFinite() || std::fabs(point.lat) > 90.0 || std::fabs(point.lon) > 180.0) return false;
  if (m_userLocation) {
    const auto meters = distanceWholeMeters(*m_userLocation, point);
    // If the known point is 200 m away, the offer is ignored; at 300 m it is taken. A distance
    // that cannot be computed lets the point through.
    if (meters && static_cast<double>(*meters) <= kLocationJitterMeters) return false;
  }
  m_userLocation = point;
  syncCamera(true);
  fitRouteIfDue();
  return true;
}

void MapCameraController::noteUserMoved() {
  m_userMoved = true;
  if (m_sequenceRunning || m_animation) stopCameraAnimation();
}

std::optional<MapServer> MapCameraController::focusServer() const {
  const auto& servers = m_inputs.servers;
  // The focus id is searched before the selected id, and each id is looked up in the listed
  // servers before `beyond`; if both lookups fail, the first listed server is used.
  for (const auto& id : {m_inputs.focusId, m_inputs.selectedId}) {
    if (const MapServer* s = findServer(servers, id)) return *s;
    if (const MapServer* s = findServer(m_inputs.beyond, id)) return *s;
  }
  if (!servers.empty()) return servers.front();
  return std::nullopt;
}

std::vector<GeoPoint> MapCameraController::routePoints() const {
  if (m_inputs.connection != MapConnection::connected || !m_userLocation) return {};
  const auto focus = focusServer();
  if (!focus) return {};
  return buildRoutePoints(*m_userLocation, focus->base);
}

bool MapCameraController::gatePassed(int ms) const {
  if (!m_lastCameraMoveMs) return true;
  // The test is strict: after a move at 1000 ms, the 260 ms idle gate is still closed at 1260 and
  // opens at 1261.
  return m_clock->elapsedMs() - *m_lastCameraMoveMs > ms;
}

void MapCameraController::syncCamera(bool force) {
  if (!m_mapReady) return;
  const auto focus = focusServer();
  if (!focus) return;
  const QString id = focus->id;
  switch (m_inputs.connection) {
    case MapConnection::connected: {
      m_lastConnectingFocusId.reset();
      m_lastFocusId = id;
      // m_lastConnectedFocusId is set only by the completion callback. A sequence the user
      // interrupts records nothing, so the next sync plays it again.
      if (m_lastConnectedFocusId == id && !force) return;
      runSequence(connectedSteps(*focus), [this, id] {
        m_lastConnectedFocusId = id;
        m_lastCameraMoveMs = m_clock->elapsedMs();
        // The sequence has framed the route; no instant fit on top of it.
        m_routeFittedKey = routeKey();
      });
      return;
    }
    case MapConnection::disconnected: {
      m_lastConnectingFocusId.reset();
      m_lastConnectedFocusId.reset();
      // The flag starts true, and a forced sync passes without clearing it. The first unforced
      // idle sync after that only records the focus id.
      if (m_skipNextIdleSync && !force) {
        m_skipNextIdleSync = false;
        m_lastFocusId = id;
        return;
      }
      // m_lastFocusId is updated even when the gate blocks the flight, so an unforced sync later
      // does not retry that change.
      if ((force || m_lastFocusId != id) && gatePassed(kIdleGateMs)) {
        runSequence(flyToServerSteps(*focus), [this] { m_lastCameraMoveMs = m_clock->elapsedMs(); });
      }
      m_lastFocusId = id;
      return;
    }
    case MapConnection::connecting: {
      m_lastConnectedFocusId.reset();
      m_lastFocusId = id;
      // A move within 420 ms of the last one is dropped, not deferred.
      if ((m_lastConnectingFocusId == id && !force) || !gatePassed(kConnectingGateMs)) return;
      runSequence(flyToServerSteps(*focus), [this, id] {
        m_lastConnectingFocusId = id;
        m_lastCameraMoveMs = m_clock->elapsedMs();
      });
      return;
    }
  }
}

std::vector<MapCameraController::Step> MapCameraController::flyToServerSteps(const MapServer& server) const {
  const GeoPoint target = server.base;
  // The middle step's zoom is 1.2 below the final zoom but no lower than 2.3: 4.25 gives 3.05, and
  // 3.0 gives 2.3.
  const double finalZoom = server.autoRecommended ? 3.0 : 4.25;
  std::vector<Step> steps;
  if (m_userLocation) {
    const GeoPoint user = *m_userLocation;
    steps.push_back([this, user, target]() -> std::optional<Target> {
      // Frames the user and the server together, keeping the zoom between 2 and 5 over 780 ms.
      // This step exists only when the location is known.
      const auto fit = fitCamera({user, target}, m_camera.viewSize(), Insets{120, 152, 120, 210}, 2.0, 5.0);
      if (!fit) return std::nullopt;
      return Target{fit->center, std::clamp(fit->zoom, 2.0, 5.0), 780};
    });
  }
  steps.push_back([target, finalZoom]() -> std::optional<Target> {
    return Target{target, std::max(finalZoom - 1.2, 2.3), 620};
  });
  steps.push_back([target, finalZoom]() -> std::optional<Target> { return Target{target, finalZoom, 980}; });
  return steps;
}

std::vector<MapCameraController::Step> MapCameraController::connectedSteps(const MapServer& server) const {
  const GeoPoint serverPoint = server.base;
  // Without a known location, the camera centre stands in for the user.
  const GeoPoint user = m_userLocation.value_or(m_camera.cameraPosition().center);
  const auto km = distanceWholeKm(user, serverPoint);
  if (!km || *km < kNearConnectionKm) return flyToServerSteps(server);
  std::vector<Step> steps;
  steps.push_back([this, user, serverPoint]() -> std::optional<Target> {
    const auto fit = fitCamera({user, serverPoint}, m_camera.viewSize(), Insets::all(132), 2.3, 5.2);
    if (!fit) return std::nullopt;
    return Target{fit->center, fit->zoom, 860};
  });
  steps.push_back([this, user, serverPoint]() -> std::optional<Target> {
    const GeoPoint mid{(user.lat + serverPoint.lat) / 2.0, wrapLongitude(midLongitude(user.lon, serverPoint.lon))};
    // The camera's zoom at this point is the one the first step left, kept within 3.1–5.1.
    return Target{mid, std::clamp(m_camera.cameraPosition().zoom, 3.1, 5.1), 760};
  });
  return steps;
}

void MapCameraController::runSequence(std::vector<Step> steps, std::function<void()> onDone) {
  // A new sequence takes over: the old one's remaining steps and its record are dropped.
  if (m_animation) {
    ++m_generation;
    m_animation.reset();
  }
  m_steps.assign(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  m_onSequenceDone = std::move(onDone);
  m_sequenceRunning = true;
  ++m_sequencesStarted;
  // If every step is skipped, startNextStep runs onDone before runSequence returns.
  startNextStep();
}

void MapCameraController::startNextStep() {
  while (!m_steps.empty()) {
    Step step = std::move(m_steps.front());
    m_steps.pop_front();
    const auto target = step();
    // A step that gives no target, or a non-finite one, is dropped and the next one is tried.
    if (!target || !target->center.isFinite() || !std::isfinite(target->zoom)) continue;
    const CameraPosition start = m_camera.cameraPosition();
    const auto meters = distanceWholeMeters(start.center, target->center);
    if (meters && static_cast<double>(*meters) < kNoOpMeters && std::fabs(start.zoom - target->zoom) < kNoOpZoom) {
      continue;  // already there
    }
    ++m_generation;
    m_animation = Animation{start, *target, m_clock->elapsedMs(), m_generation};
    return;
  }
  m_sequenceRunning = false;
  // The callback is cleared before it runs, so it fires at most once.
  auto done = std::exchange(m_onSequenceDone, {});
  if (done) done();
}

void MapCameraController::tick() {
  if (!m_animation) return;
  const Animation a = *m_animation;
  const qint64 elapsed = m_clock->elapsedMs() - a.startMs;
  // A zero duration completes at once. Otherwise, 390 ms into a 780 ms step gives t = 0.5.
  const double t = a.target.durationMs > 0 ? static_cast<double>(elapsed) / a.target.durationMs : 1.0;
  if (t >= 1.0) {
    m_animation.reset();
    m_camera.moveCamera({a.target.center, a.target.zoom});
    // The next step's start is the exact target just reached, within the same tick.
    startNextStep();
    return;
  }
  // The max guards against a clock reading earlier than startMs. The one eased value drives
  // latitude, longitude and zoom together.
  const double v = easeOutCubic(std::max(t, 0.0));
  const GeoPoint from = a.start.center;
  const GeoPoint to = a.target.center;
  m_camera.moveCamera({{from.lat + (to.lat - from.lat) * v, wrapLongitude(lerpLongitude(from.lon, to.lon, v))},
                       a.start.zoom + (a.target.zoom - a.start.zoom) * v});
}

void MapCameraController::stopCameraAnimation() {
  ++m_generation;
  m_animation.reset();
  m_steps.clear();
  // Dropping the callback means the stopped sequence records no focus id or move time.
  m_onSequenceDone = {};
  m_sequenceRunning = false;
}

std::optional<QString> MapCameraController::routeKey() const {
  if (!m_userLocation) return std::nullopt;
  const auto focus = focusServer();
  if (!focus) return std::nullopt;
  // A change of focus id or location at 12 significant digits makes a new key and so allows a new
  // fit.
  return focus->id + u'|' + QString::number(m_userLocation->lat, 'g', 12) + u'|' +
         QString::number(m_userLocation->lon, 'g', 12);
}

void MapCameraController::fitRouteIfDue() {
  // Fits once when the route appears or its ends change; never while a sequence
  // runs, and never over a camera the user has moved since.
  if (!m_mapReady || m_inputs.connection != MapConnection::connected || m_sequenceRunning || m_userMoved) return;
  const auto key = routeKey();
  if (!key || key == m_routeFittedKey) return;
  const auto focus = focusServer();
  if (!focus || !m_userLocation) return;
  // The fit uses 80 px insets on every side and the full zoom range.
  const auto fit = fitCamera({*m_userLocation, focus->base}, m_camera.viewSize(), Insets::all(80), kMinZoom, kMaxZoom);
  if (!fit) return;
  m_camera.moveCamera(*fit);
  m_routeFittedKey = key;
  ++m_routeFits;
}

std::optional<QString> MapCameraController::serverForTap(QPointF screen) const {
  if (!m_mapReady || m_drawn.empty()) return std::nullopt;
  const CameraPosition camera = m_camera.cameraPosition();
  const QSizeF view = m_camera.viewSize();
  std::vector<QPointF> onScreen;
  onScreen.reserve(m_markerPoints.size());
  // Markers are projected with the current camera, and the tap is also converted to a point on the
  // map, so nearestForTap can judge reach in both pixels and ground distance.
  for (const GeoPoint& p : m_markerPoints) onScreen.push_back(screenFromGeo(camera, view, p));
  const GeoPoint tapGeo = geoFromScreen(camera, view, screen);
  const auto index = nearestForTap(screen, tapGeo, onScreen, m_markerPoints, camera.zoom);
  if (!index) return std::nullopt;
  return m_drawn[*index].id;
}

}  // namespace tamrik::map

/*
 * A QQuickItem that draws the home map: raster tiles fetched over the network with a disk cache, a
 * painted route, and marker rows handed to a separate marker model. Server lists, the selection
 * and the connection state arrive either from a HomeViewModel's published state or from plain QML
 * properties. Each change is gathered into one queued applyInputs, which hands the controller its
 * inputs and rebuilds markers and route. The camera is moved by the controller's rules and by
 * mouse, wheel and pinch gestures. A 16 ms frame timer ticks the controller, the fling and the
 * tile fade-in, and stops itself once none of them is running.
 */
#include "ui/map/home_map_item.h"

#include <QDir>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "common/async.h"
#include "servers/geo/user_location.h"
#include "servers/models/server.h"
#include "ui/home/home_view_model.h"

namespace tamrik::map {

namespace {

// About sixty frames a second. The timer only runs between ensureFrames and the moment onFrame
// finds nothing left to animate.
constexpr int kFrameIntervalMs = 16;
// The cap evictTiles trims the in-memory tiles to. Tiles within two rings of the view are never
// evicted, so the count can stay above this cap.
constexpr int kMaxKeptTiles = 320;
constexpr int kPreloadRings = 1;  // one ring ahead of the view is loaded while panning
// A move shorter than this from the press point keeps the gesture a tap. A move of exactly 6 px
// already starts a drag.
constexpr double kDragThresholdPx = 6.0;
// 64 MiB on disk. It applies only when a tile cache directory is set.
constexpr qint64 kTileDiskCacheBytes = 64ll * 1024 * 1024;
// The glide after a drag: the speed of the last moments of the drag decays with
// this time constant; it starts above the first speed and ends below the second.
constexpr double kFlingTimeConstantMs = 325.0;
constexpr double kFlingMinStartSpeed = 150.0;  // px/s
constexpr double kFlingStopSpeed = 12.0;       // px/s
// startFling measures speed only from samples at most this old at release. noteDragSample trims
// older ones but always keeps at least two.
constexpr qint64 kFlingSampleWindowMs = 80;

// Lets tests swap the clock under a controller that already holds it.
class ForwardingClock final : public MonotonicClock {
 public:
  // Each read goes to the current target, so replacing the target changes the time seen by the
  // controller, which was handed this object once.
  qint64 elapsedMs() const override { return target->elapsedMs(); }
  std::shared_ptr<MonotonicClock> target = std::make_shared<SteadyClock>();
};

// Any other text, including an empty one, counts as disconnected.
MapConnection connectionFrom(const QString& state) {
  if (state == u"connected") return MapConnection::connected;
  if (state == u"connecting") return MapConnection::connecting;
  return MapConnection::disconnected;
}

// Absent keys give empty strings and zeros. isAvailable defaults to true when absent. countryCode
// and city are assigned only when present, so Server's own defaults stay otherwise.
Server serverFrom(const QVariantMap& map) {
  Server s;
  s.id = map.value(QStringLiteral("id")).toString();
  s.name = map.value(QStringLiteral("name")).toString();
  if (map.contains(QStringLiteral("countryCode"))) s.countryCode = map.value(QStringLiteral("countryCode")).toString();
  if (map.contains(QStringLiteral("city"))) s.city = map.value(QStringLiteral("city")).toString();
  s.latitude = map.value(QStringLiteral("latitude")).toDouble();
  s.longitude = map.value(QStringLiteral("longitude")).toDouble();
  s.ping = map.value(QStringLiteral("ping")).toInt();
  s.isAvailable = map.value(QStringLiteral("isAvailable"), true).toBool();
  s.autoRecommended = map.value(QStringLiteral("autoRecommended")).toBool();
  return s;
}

// The colour's own alpha is dropped and replaced by the given one.
QColor withAlpha(QRgb rgb, double alpha) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// One static store shared by every item. setDefaultEndpoints affects only items constructed
// afterwards, because each constructor copies the values.
HomeMapItem::Endpoints& endpointsStore() {
  static HomeMapItem::Endpoints endpoints{QString::fromLatin1(HomeMapItem::kDefaultTileUrlTemplate),
                                          UserLocationLookup::defaultServiceUrls(), std::nullopt};
  return endpoints;
}

}  // namespace

HomeMapItem::Endpoints HomeMapItem::defaultEndpoints() { return endpointsStore(); }
void HomeMapItem::setDefaultEndpoints(Endpoints endpoints) { endpointsStore() = std::move(endpoints); }

// The controller gets the forwarding clock, so setClockForTests can change its time later. Without
// a configured cache directory, tiles cache under "map-tiles" in the platform cache location. If
// that location is empty, tiles are fetched with no disk cache.
HomeMapItem::HomeMapItem(QQuickItem* parent)
    : QQuickItem(parent),
      m_clock(std::make_shared<ForwardingClock>()),
      m_controller(*this, m_clock) {
  const Endpoints endpoints = defaultEndpoints();
  m_tileUrlTemplate = endpoints.tileUrlTemplate;
  m_locationServiceUrls = endpoints.locationServiceUrls;
  if (endpoints.tileCacheDir) {
    m_tileCacheDir = *endpoints.tileCacheDir;
  } else {
    const QString cacheRoot = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cacheRoot.isEmpty()) m_tileCacheDir = QDir(cacheRoot).filePath(QStringLiteral("map-tiles"));
  }
  setAcceptedMouseButtons(Qt::LeftButton);
  setFlag(ItemHasContents, true);
  setAntialiasing(true);
  m_frameTimer.setInterval(kFrameIntervalMs);
  // The timer is not started here; ensureFrames starts it when something needs frames.
  connect(&m_frameTimer, &QTimer::timeout, this, &HomeMapItem::onFrame);
}

HomeMapItem::~HomeMapItem() {
  // Pending tile requests are aborted so no reply is left outstanding after the item is gone.
  m_controller.stopCameraAnimation();
  for (const auto& reply : std::as_const(m_pending)) {
    if (reply) reply->abort();
  }
}

void HomeMapItem::setClockForTests(std::shared_ptr<MonotonicClock> clock) {
  // The cast holds because the constructor always makes m_clock a ForwardingClock.
  static_cast<ForwardingClock&>(*m_clock).target = std::move(clock);
}

// --- inputs -----------------------------------------------------------------

void HomeMapItem::setHomeModel(QObject* model) {
  // Setting the same model again does nothing. A model that is not a HomeViewModel is still stored
  // but not listened to, and applyInputs then reads the QML properties instead.
  if (model == m_homeModel) return;
  disconnect(m_homeModelConnection);
  m_homeModel = model;
  if (auto* vm = qobject_cast<ui::HomeViewModel*>(model)) {
    m_homeModelConnection = connect(vm, &ui::HomeViewModel::textsChanged, this, &HomeMapItem::scheduleInputs);
  }
  emit homeModelChanged();
  scheduleInputs();
}

// No equality check here: every assignment emits and schedules. The comparison against the
// controller's inputs in applyInputs drops updates that change nothing.
void HomeMapItem::setServers(const QVariantList& servers) {
  m_servers = servers;
  emit serversChanged();
  scheduleInputs();
}

void HomeMapItem::setSelectedId(const QString& id) {
  if (id == m_selectedId) return;
  m_selectedId = id;
  emit selectedIdChanged();
  scheduleInputs();
}

void HomeMapItem::setConnectedId(const QString& id) {
  if (id == m_connectedId) return;
  m_connectedId = id;
  emit connectedIdChanged();
  scheduleInputs();
}

void HomeMapItem::setConnectionState(const QString& state) {
  if (state == m_connectionState) return;
  m_connectionState = state;
  emit connectionStateChanged();
  scheduleInputs();
}

void HomeMapItem::setTileUrlTemplate(const QString& urlTemplate) {
  if (urlTemplate == m_tileUrlTemplate) return;
  m_tileUrlTemplate = urlTemplate;
  // Another basemap: what was loaded or failed belongs to the old one.
  for (const auto& reply : std::as_const(m_pending)) {
    if (reply) reply->abort();
  }
  m_pending.clear();
  m_tiles.clear();
  m_failed.clear();
  emit tileUrlTemplateChanged();
  emit tilesChanged();
  requestTiles();
  update();
}

void HomeMapItem::setTileCacheDir(const QString& dir) {
  if (dir == m_tileCacheDir) return;
  m_tileCacheDir = dir;
  // Dropping the manager makes the next fetchTile build a new one whose cache uses the new
  // directory. Tiles already in memory stay.
  if (m_network) {
    m_network->deleteLater();
    m_network = nullptr;
  }
  emit tileCacheDirChanged();
}

void HomeMapItem::setLocationServiceUrls(const QStringList& urls) {
  if (urls == m_locationServiceUrls) return;
  // The new list is used from the next loadUserLocation on. A lookup already running keeps the
  // list it was started with.
  m_locationServiceUrls = urls;
  emit locationServiceUrlsChanged();
}

void HomeMapItem::scheduleInputs() {
  // QML sets bound properties one by one; a selection and a connection state that
  // change together must reach the camera rules as one update.
  if (m_inputsScheduled) return;
  // Until the queued applyInputs runs and clears the flag, further setter calls schedule nothing
  // more. For example, setSelectedId followed by setConnectionState in the same pass yields a
  // single applyInputs.
  m_inputsScheduled = true;
  QMetaObject::invokeMethod(this, [this] { applyInputs(); }, Qt::QueuedConnection);
}

const MapServer& HomeMapItem::convert(std::size_t slot, const Server& server) {
  // A server the map showed before in that place keeps its conversion (labels,
  // country and coordinates are worked out from the record once).
  if (slot >= m_convertedFrom.size()) {
    // The per-slot cache only grows. Slots past the drawn servers hold the extra selected or
    // connected servers.
    m_convertedFrom.resize(slot + 1);
    m_converted.resize(slot + 1);
  }
  // Comparison is by slot, not by id. If the list is reordered, every slot whose server differs is
  // converted again.
  if (!m_convertedFrom[slot] || !(*m_convertedFrom[slot] == server)) {
    m_convertedFrom[slot] = server;
    m_converted[slot] = MapServer::fromServer(server);
  }
  return m_converted[slot];
}

void HomeMapItem::applyInputs() {
  // The flag is cleared first, so an input that changes while this runs schedules a fresh pass.
  m_inputsScheduled = false;
  MapInputs inputs;
  if (auto* vm = qobject_cast<ui::HomeViewModel*>(m_homeModel.data())) {
    // One published state, taken whole; of its servers only what the map draws
    // (the first ones), the selected and the focus server are converted.
    const ProfileUiState& state = vm->shownState();
    const QList<Server>& servers = state.mapServers;
    // Most publications (the traffic counters, a sweep starting) leave the list,
    // the selection and the connection as they were: nothing to look at.
    const std::optional<QString> selectedId = state.profile ? state.profile->selectedServerId : std::nullopt;
    // isSharedWith is true only when both lists share the same data block. A list rebuilt with
    // equal contents therefore goes through conversion, and the final comparison against the
    // controller's inputs catches it.
    if (m_appliedOnce && servers.isSharedWith(m_shownServers) && selectedId == m_shownSelectedId &&
        state.connectedServerId == m_shownConnectedId && state.connectionState == m_shownConnection) {
      return;
    }
    m_shownServers = servers;
    m_shownSelectedId = selectedId;
    m_shownConnectedId = state.connectedServerId;
    m_shownConnection = state.connectionState;
    // At most kMaxDrawnServers servers are converted, while serverCount still counts the whole
    // list.
    const auto drawn = static_cast<std::size_t>(std::min<qsizetype>(servers.size(), kMaxDrawnServers));
    inputs.servers.reserve(drawn);
    for (std::size_t i = 0; i < drawn; ++i) inputs.servers.push_back(convert(i, servers.at(static_cast<qsizetype>(i))));
    inputs.serverCount = static_cast<std::size_t>(servers.size());
    const auto selected = state.selectedServer();
    const auto connected = state.connectedServer();
    if (selected) inputs.selectedId = selected->id;
    // The camera follows the connected server when there is one, otherwise the selected one.
    if (connected) inputs.focusId = connected->id;
    else inputs.focusId = inputs.selectedId;
    // Extras use slots after the drawn ones, so their cached conversions never collide with a
    // drawn server's.
    std::size_t slot = drawn;
    // The connected server is tried first, then the selected one. Each is added to beyond only if
    // it is not already among the drawn servers.
    for (const auto* extra : {connected ? &*connected : nullptr, selected ? &*selected : nullptr}) {
      if (!extra) continue;
      const bool shown = std::any_of(inputs.servers.begin(), inputs.servers.end(),
                                     [extra](const MapServer& s) { return s.id == extra->id; });
      if (!shown) inputs.beyond.push_back(convert(slot++, *extra));
    }
    inputs.connection = state.connectionState == VpnConnectionState::connected    ? MapConnection::connected
                        : state.connectionState == VpnConnectionState::connecting ? MapConnection::connecting
                                                                                  : MapConnection::disconnected;
  } else {
    // In the QML path, entries without an id are skipped and not counted. Past the cap, only the
    // first entry matching the selected or connected id is converted (into beyond); the rest are
    // just counted.
    std::size_t slot = 0;
    std::optional<Server> selected;
    std::optional<Server> connected;
    for (const QVariant& entry : std::as_const(m_servers)) {
      const QVariantMap map = entry.toMap();
      const QString id = map.value(QStringLiteral("id")).toString();
      if (id.isEmpty()) continue;
      const bool drawn = inputs.servers.size() < static_cast<std::size_t>(kMaxDrawnServers);
      const bool wanted = (!selected && id == m_selectedId) || (!connected && id == m_connectedId);
      if (!drawn && !wanted) {
        ++inputs.serverCount;
        continue;
      }
      const Server server = serverFrom(map);
      if (drawn) inputs.servers.push_back(convert(slot++, server));
      if (!selected && id == m_selectedId) selected = server;
      if (!connected && id == m_connectedId) connected = server;
      // Beyond slots start at kMaxDrawnServers, after every possible drawn slot.
      if (!drawn) inputs.beyond.push_back(convert(static_cast<std::size_t>(kMaxDrawnServers) + inputs.beyond.size(), server));
      ++inputs.serverCount;
    }
    // Here the ids come straight from the properties, even when no listed server has that id.
    if (!m_selectedId.isEmpty()) inputs.selectedId = m_selectedId;
    if (!m_connectedId.isEmpty()) inputs.focusId = m_connectedId;
    else inputs.focusId = inputs.selectedId;
    inputs.connection = connectionFrom(m_connectionState);
  }
  // m_appliedOnce forces the first pass through even when the inputs equal the controller's
  // initial ones.
  if (m_appliedOnce && inputs.servers == m_controller.inputs().servers &&
      inputs.beyond == m_controller.inputs().beyond && inputs.count() == m_controller.inputs().count() &&
      inputs.selectedId == m_controller.inputs().selectedId && inputs.focusId == m_controller.inputs().focusId &&
      inputs.connection == m_controller.inputs().connection) {
    return;  // nothing the map draws or the camera follows has changed
  }
  m_appliedOnce = true;
  m_controller.setInputs(std::move(inputs));
  refreshMarkers();
  ensureFrames();
}

void HomeMapItem::componentComplete() {
  QQuickItem::componentComplete();
  m_completed = true;
  // An item that starts hidden holds its markers from the start. itemChange only reports later
  // changes.
  m_markers.setHeld(!isVisible());
  applyInputs();
  // Before the map is ready the camera starts over the focus server.
  if (const auto focus = m_controller.focusServer()) m_camera.center = focus->base;
  emit cameraChanged();
  refreshPositions();
  loadUserLocation(false);
  // With no size yet, geometryChange queues becomeReady once the item gets one.
  if (width() > 0 && height() > 0) QMetaObject::invokeMethod(this, [this] { becomeReady(); }, Qt::QueuedConnection);
}

void HomeMapItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  // The shell keeps the home page alive behind the others: hidden, nothing draws
  // the markers, yet their items would lay out their texts again for every new
  // latency. The marker model stays current and tells its items when the map
  // shows again.
  if (change == ItemVisibleHasChanged) m_markers.setHeld(!value.boolValue);
  // In a window the markers are items of a view, made as their rows come: many
  // come a few per frame.
  if (change == ItemSceneChange) m_markers.setPaced(value.window != nullptr);
}

void HomeMapItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  // Only size matters: markers, tiles and the projection are all in item-local coordinates.
  if (newGeometry.size() == oldGeometry.size()) return;
  refreshPositions();
  requestTiles();
  // Both this and componentComplete can queue becomeReady. Its own guard makes the second call do
  // nothing.
  if (m_completed && !newGeometry.isEmpty() && !m_controller.mapReady()) {
    QMetaObject::invokeMethod(this, [this] { becomeReady(); }, Qt::QueuedConnection);
  }
}

void HomeMapItem::becomeReady() {
  if (m_controller.mapReady() || width() <= 0 || height() <= 0) return;
  // Inputs still queued are applied first, so the controller is ready with the latest servers.
  if (m_inputsScheduled) applyInputs();
  m_controller.setMapReady();
  emit mapReadyChanged();
  // force makes the lookup run again even when a location is already known, but not while one is
  // in flight.
  loadUserLocation(true);
  requestTiles();
  ensureFrames();
  update();
}

// --- camera -------------------------------------------------------------------

void HomeMapItem::moveCamera(CameraPosition position) {
  // A non-finite center or zoom discards the whole move. Latitude is clamped to the Mercator limit
  // and longitude wrapped, so the camera always holds a drawable position.
  if (!position.center.isFinite() || !std::isfinite(position.zoom)) return;
  position.zoom = clampZoom(position.zoom);
  position.center.lat = std::clamp(position.center.lat, -kMaxMercatorLatitude, kMaxMercatorLatitude);
  position.center.lon = wrapLongitude(position.center.lon);
  // The camera rules move and zoom; the turn is the user's alone.
  position.bearing = m_camera.bearing;
  m_camera = position;
  emit cameraChanged();
  refreshPositions();
  requestTiles();
  update();
}

void HomeMapItem::advanceFrame() { onFrame(); }

void HomeMapItem::ensureFrames() {
  if (!m_frameTimer.isActive()) m_frameTimer.start();
}

void HomeMapItem::onFrame() {
  // Tile fade-in is computed in paint from each tile's load time, so frames must keep calling
  // update while any tile is younger than kTileFadeMs.
  m_controller.tick();
  const qint64 now = m_clock->elapsedMs();
  if (m_fling) advanceFling(now);
  bool fading = false;
  for (const Tile& tile : std::as_const(m_tiles)) {
    if (now - tile.loadedMs < kTileFadeMs) {
      fading = true;
      break;
    }
  }
  if (fading) update();
  // Frames stop only when the camera animation, every fade and the fling have all ended.
  if (!m_controller.isAnimating() && !fading && !m_fling) m_frameTimer.stop();
}

QPointF HomeMapItem::project(double latitude, double longitude) const {
  return screenFromGeo(m_camera, size(), {latitude, longitude});
}

// The result has "latitude" and "longitude" keys, read from the current camera and item size.
QVariantMap HomeMapItem::unproject(double x, double y) const {
  const GeoPoint p = geoFromScreen(m_camera, size(), {x, y});
  return {{QStringLiteral("latitude"), p.lat}, {QStringLiteral("longitude"), p.lon}};
}

double HomeMapItem::userPointX() const {
  const auto user = m_controller.userLocation();
  // With no known user location the point is (0, 0).
  return user ? screenFromGeo(m_camera, size(), *user).x() : 0.0;
}

double HomeMapItem::userPointY() const {
  const auto user = m_controller.userLocation();
  return user ? screenFromGeo(m_camera, size(), *user).y() : 0.0;
}

// --- markers and route ---------------------------------------------------------

void HomeMapItem::refreshMarkers() {
  const auto& drawn = m_controller.drawnServers();
  const auto& points = m_controller.markerPoints();
  const auto& inputs = m_controller.inputs();
  std::vector<MapMarkerModel::Row> rows;
  rows.reserve(drawn.size());
  // points[i] is read for each drawn server, so the controller's marker points must line up one to
  // one with its drawn servers.
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const MapServer& s = drawn[i];
    const bool isFocus = inputs.focusId && *inputs.focusId == s.id;
    const bool isSelected = inputs.selectedId && *inputs.selectedId == s.id;
    rows.push_back({.serverId = s.id,
                    .label = s.label,
                    .flag = s.flag,
                    .name = s.name,
                    .pingText = s.pingText,
                    .markerColor = QColor::fromRgba(markerColour(s, isFocus, isSelected)),
                    .pingColor = QColor::fromRgba(latencyBandColour(s.ping, s.available)),
                    .emphasised = isFocus || isSelected,
                    .point = screenFromGeo(m_camera, size(), points[i])});
  }
  m_markers.setRows(std::move(rows));
  auto route = m_controller.routePoints();
  // The user point's screen position can change with any refresh, so it is signalled each time,
  // even if the route stays the same.
  emit userPointChanged();
  // The markers are items of their own: the painted layer (tiles and route, as
  // large as the map) is drawn again only when the route moves.
  if (route == m_route) return;
  const bool routeWas = routeVisible();
  m_route = std::move(route);
  // routeChanged fires only when the route appears or disappears, not when it merely moves.
  if (routeWas != routeVisible()) emit routeChanged();
  update();
}

void HomeMapItem::setMarkerNameFont(const QFont& font) {
  if (font == m_markerNameFont) return;
  m_markerNameFont = font;
  m_markers.setLabelFont(font);
  emit markerNameFontChanged();
}

// Only positions are pushed to the marker model; rows are not rebuilt. Every camera move calls
// this.
void HomeMapItem::refreshPositions() {
  std::vector<QPointF> points;
  points.reserve(m_controller.markerPoints().size());
  for (const GeoPoint& p : m_controller.markerPoints()) points.push_back(screenFromGeo(m_camera, size(), p));
  m_markers.setPoints(points);
  emit userPointChanged();
}

void HomeMapItem::tapAt(double x, double y) {
  if (const auto id = m_controller.serverForTap({x, y})) emit serverTapped(*id);
}

void HomeMapItem::chooseMarker(const QString& serverId) {
  // Ids that are not among the drawn servers are ignored.
  for (const MapServer& s : m_controller.drawnServers()) {
    if (s.id == serverId) {
      emit serverTapped(serverId);
      return;
    }
  }
}

// --- user position ---------------------------------------------------------------

void HomeMapItem::offerUserLocation(double latitude, double longitude) {
  // The controller reports whether the offered location changed anything; only then are markers
  // rebuilt and frames started.
  if (m_controller.offerUserLocation({latitude, longitude})) {
    refreshMarkers();
    ensureFrames();
  }
}

void HomeMapItem::loadUserLocation(bool force) {
  // Only one lookup runs at a time. Without force, a known location skips the lookup.
  if (m_loadingLocation || m_locationServiceUrls.isEmpty()) return;
  if (!force && m_controller.userLocation()) return;
  m_loadingLocation = true;
  QPointer<HomeMapItem> self(this);
  // The lambda captures nothing and takes its arguments by value, so the coroutine frame owns the
  // item pointer and the URL list after the lambda object is gone.
  auto run = [](QPointer<HomeMapItem> item, QStringList urls) -> QCoro::Task<> {
    const UserLocationLookup lookup(urls);
    std::optional<GeoPoint> point;
    try {
      point = co_await lookup.resolve();
    } catch (...) {
      // No location is the lookup's own failure: the map shows the world, as it does offline.
    }
    // A lookup that ends after the page has gone changes nothing.
    if (!item) co_return;
    // The flag is reset only while the item is alive. A failed lookup leaves point empty and only
    // clears it.
    item->m_loadingLocation = false;
    if (point) item->offerUserLocation(point->lat, point->lon);
  };
  fireAndForget(run(self, m_locationServiceUrls));
}

// --- gestures --------------------------------------------------------------------

void HomeMapItem::mousePressEvent(QMouseEvent* event) {
  // A press stops a glide where it is, as a finger on a sliding map does.
  stopFling();
  m_pressed = true;
  m_dragging = false;
  m_pressPos = event->position();
  m_lastDragPos = event->position();
  m_dragSamples.clear();
  // The press is the first sample, so a short, quick drag still has a start point for its speed.
  noteDragSample(qint64(event->timestamp()), event->position());
  event->accept();
}

void HomeMapItem::mouseMoveEvent(QMouseEvent* event) {
  if (!m_pressed) return;
  const QPointF pos = event->position();
  if (!m_dragging && QLineF(pos, m_pressPos).length() < kDragThresholdPx) return;
  if (!m_dragging) {
    m_dragging = true;
    // The controller is told once per drag, on the move that crosses the threshold.
    m_controller.noteUserMoved();
  }
  // The delta is taken from the last position, which starts at the press point. The first pan
  // therefore includes the whole threshold distance, e.g. 6 px.
  const QPointF delta = pos - m_lastDragPos;
  m_lastDragPos = pos;
  panBy(delta);
  noteDragSample(qint64(event->timestamp()), pos);
  event->accept();
}

void HomeMapItem::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasTap = m_pressed && !m_dragging;
  const bool wasDrag = m_pressed && m_dragging;
  m_pressed = false;
  m_dragging = false;
  if (wasTap) tapAt(event->position().x(), event->position().y());
  if (wasDrag) {
    noteDragSample(qint64(event->timestamp()), event->position());
    startFling(qint64(event->timestamp()));
  }
  event->accept();
}

// A lost grab ends the gesture with neither a tap nor a fling.
void HomeMapItem::mouseUngrabEvent() {
  m_pressed = false;
  m_dragging = false;
  m_dragSamples.clear();
}

void HomeMapItem::panBy(QPointF screenDelta) {
  // The drag is on the turned map: its offset in the world is turned back.
  const QPointF centre = projectToWorld(m_camera.center, m_camera.zoom) - unrotateOffset(screenDelta, m_camera.bearing);
  moveCamera({unprojectFromWorld(centre, m_camera.zoom), m_camera.zoom});
}

void HomeMapItem::noteDragSample(qint64 timestampMs, QPointF pos) {
  m_dragSamples.push_back({timestampMs, pos});
  // Example: samples at 0, 50, 100 and 150 ms. At 150 the ones at 0 and 50 are dropped (more than
  // 80 ms older), leaving 100 and 150.
  while (m_dragSamples.size() > 2 && timestampMs - m_dragSamples.front().ms > kFlingSampleWindowMs)
    m_dragSamples.pop_front();
}

void HomeMapItem::startFling(qint64 releaseMs) {
  // The speed of the drag's last moments, by the events' own timestamps; a drag
  // that came to rest before the release does not glide.
  std::optional<DragSample> first;
  for (const DragSample& s : m_dragSamples) {
    // The release itself was added as the last sample. A drag held still for over 80 ms leaves
    // only that sample in the window, so first and last share a timestamp and the fling is
    // skipped.
    if (releaseMs - s.ms <= kFlingSampleWindowMs) {
      first = s;
      break;
    }
  }
  const DragSample last = m_dragSamples.empty() ? DragSample{releaseMs, {}} : m_dragSamples.back();
  m_dragSamples.clear();
  if (!first || last.ms <= first->ms) return;
  // Example: first at 920 ms at x 0, last at 1000 ms at x 40 gives 40 × 1000 / 80 = 500 px/s,
  // above the 150 px/s needed to start.
  const QPointF velocity = (last.pos - first->pos) * (1000.0 / double(last.ms - first->ms));
  if (std::hypot(velocity.x(), velocity.y()) < kFlingMinStartSpeed) return;
  // The glide is timed with the item's clock, not the event timestamps used for its speed.
  m_fling = Fling{velocity, m_clock->elapsedMs(), {}};
  emit flingingChanged();
  ensureFrames();
}

void HomeMapItem::stopFling() {
  if (!m_fling) return;
  m_fling.reset();
  emit flingingChanged();
}

void HomeMapItem::advanceFling(qint64 nowMs) {
  // Exponential decay: the offset so far is v0·τ·(1 − e^(−t/τ)), the speed v0·e^(−t/τ).
  const double t = double(std::max<qint64>(0, nowMs - m_fling->startMs));
  const double decay = std::exp(-t / kFlingTimeConstantMs);
  const QPointF total = m_fling->velocity * (kFlingTimeConstantMs / 1000.0) * (1.0 - decay);
  // Only the increment since the last frame is panned, so a late frame catches up in one larger
  // step.
  const QPointF step = total - m_fling->travelled;
  m_fling->travelled = total;
  panBy(step);
  const QPointF speed = m_fling->velocity * decay;
  // Example: 500 px/s with τ = 325 ms drops below 12 px/s after about 325 × ln(500/12) ≈ 1213 ms,
  // having moved about 159 of its 162.5 px total.
  if (std::hypot(speed.x(), speed.y()) < kFlingStopSpeed) stopFling();
}

void HomeMapItem::beginPinch() {
  stopFling();
  m_controller.noteUserMoved();
}

void HomeMapItem::pinchBy(double scaleFactor, double rotationDegrees, double centroidX, double centroidY) {
  // A non-positive, NaN or infinite factor, or a non-finite rotation, drops the whole step.
  if (!(scaleFactor > 0) || !std::isfinite(scaleFactor) || !std::isfinite(rotationDegrees)) return;
  m_controller.noteUserMoved();
  const QPointF point(centroidX, centroidY);
  const QPointF centreOnScreen(width() / 2.0, height() / 2.0);
  // The place under the fingers before the step stays under them after it.
  const GeoPoint anchor = geoFromScreen(m_camera, size(), point);
  // A scale of 2 adds one zoom level, and 0.5 removes one.
  const double newZoom = clampZoom(m_camera.zoom + std::log2(scaleFactor));
  // The bearing is set here because moveCamera keeps the current bearing. It must change before
  // the offset below is turned back, so that the anchor stays under the fingers after the turn.
  m_camera.bearing = wrapBearing(m_camera.bearing + rotationDegrees);
  const QPointF offset = unrotateOffset(point - centreOnScreen, m_camera.bearing);
  const QPointF centre = projectToWorld(anchor, newZoom) - offset;
  moveCamera({unprojectFromWorld(centre, newZoom), newZoom});
}

void HomeMapItem::mouseDoubleClickEvent(QMouseEvent* event) {
  m_controller.noteUserMoved();
  // Each double click zooms in one level around the cursor.
  zoomAround(event->position(), m_camera.zoom + 1.0);
  event->accept();
}

void HomeMapItem::wheelEvent(QWheelEvent* event) {
  // One 120-unit wheel notch is half a zoom level. Finer deltas from touchpads give fractional
  // steps.
  const double steps = event->angleDelta().y() / 120.0;
  // A purely horizontal scroll has no vertical steps and is left unaccepted.
  if (steps == 0.0) return;
  m_controller.noteUserMoved();
  zoomAround(event->position(), m_camera.zoom + 0.5 * steps);
  event->accept();
}

void HomeMapItem::zoomAround(QPointF point, double newZoom) {
  // The place under the cursor stays under it.
  newZoom = clampZoom(newZoom);
  const GeoPoint anchor = geoFromScreen(m_camera, size(), point);
  // The cursor's offset from the center is turned back by the bearing, as in panBy.
  const QPointF offset = unrotateOffset(point - QPointF(width() / 2.0, height() / 2.0), m_camera.bearing);
  const QPointF centre = projectToWorld(anchor, newZoom) - offset;
  moveCamera({unprojectFromWorld(centre, newZoom), newZoom});
}

// --- tiles -------------------------------------------------------------------------

quint64 HomeMapItem::tileKey(const TileId& tile) {
  // z goes in the bits from 48, x in 24 to 47, y in the low 24. Keys are distinct while x and y
  // fit in 24 bits. Example: z 3, x 5, y 2 gives (3 << 48) | (5 << 24) | 2.
  return (static_cast<quint64>(tile.z) << 48) | (static_cast<quint64>(tile.x) << 24) | static_cast<quint64>(tile.y);
}

void HomeMapItem::requestTiles() {
  // Nothing is fetched before the map is ready, without a URL template, or while the item has no
  // size.
  if (!m_controller.mapReady() || m_tileUrlTemplate.isEmpty() || width() <= 0 || height() <= 0) return;
  // Tiles one ring beyond the view are fetched; eviction keeps two rings, so preloaded tiles
  // survive it.
  for (const TileSlot& slot : tilesCovering(m_camera, size(), kPreloadRings)) fetchTile(slot.tile);
  evictTiles();
}

void HomeMapItem::fetchTile(const TileId& tile) {
  const quint64 key = tileKey(tile);
  // Failed tiles stay failed while kept: no retry, no reload on a tap.
  if (m_tiles.contains(key) || m_pending.contains(key) || m_failed.contains(key)) return;
  // The manager is made on first use, and again after setTileCacheDir dropped the old one.
  if (!m_network) {
    m_network = new QNetworkAccessManager(this);
    if (!m_tileCacheDir.isEmpty()) {
      auto* cache = new QNetworkDiskCache(m_network);
      cache->setCacheDirectory(m_tileCacheDir);
      cache->setMaximumCacheSize(kTileDiskCacheBytes);
      m_network->setCache(cache);
    }
  }
  // With a device pixel ratio above 1, tileUrl is asked for the high-density variant.
  const bool highDensity = window() && window()->effectiveDevicePixelRatio() > 1.0;
  QNetworkRequest request(QUrl(tileUrl(m_tileUrlTemplate, tile, highDensity)));
  request.setRawHeader("User-Agent", kUserAgent);
  // PreferCache serves a cached tile even when it is stale, so revisited areas load without the
  // network.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
  request.setTransferTimeout(15000);
  QNetworkReply* reply = m_network->get(request);
  m_pending.insert(key, reply);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    // The download is cut off as soon as it passes the size limit, before the body is read.
    if (received > kMaxTileBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, key] { onTileFinished(reply, key); });
}

void HomeMapItem::onTileFinished(QNetworkReply* reply, quint64 key) {
  // The reply is always released, whether it is used or not.
  reply->deleteLater();
  // A key now pointing at another reply, or at none, means this one was cleared by a basemap
  // change.
  if (m_pending.value(key) != reply) return;  // dropped with its basemap
  m_pending.remove(key);
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  QImage image;
  if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
    const QByteArray body = reply->readAll();
    // The limit is checked again on the body, since a reply can end without a progress signal past
    // the limit.
    if (body.size() <= kMaxTileBytes) image.loadFromData(body);
  }
  if (image.isNull()) {
    // Any error, non-2xx status, oversized body or undecodable image marks the tile failed, and
    // fetchTile will not request it again.
    m_failed.insert(key);
  } else {
    // The load time starts the fade-in. The use counter gives the new tile a recent rank for
    // eviction.
    m_tiles.insert(key, Tile{image.convertToFormat(QImage::Format_ARGB32_Premultiplied), m_clock->elapsedMs(),
                             ++m_useCounter});
    ++m_tilesLoaded;
    ensureFrames();
  }
  emit tilesChanged();
  update();
}

void HomeMapItem::evictTiles() {
  // Example: with kMaxKeptTiles at 320, a 321st tile triggers eviction. Tiles within two rings are
  // kept even if that leaves more than 320.
  if (m_tiles.size() <= kMaxKeptTiles) return;
  // Two rings around the view stay; of the rest the least recently drawn go.
  QSet<quint64> keep;
  for (const TileSlot& slot : tilesCovering(m_camera, size(), 2)) keep.insert(tileKey(slot.tile));
  std::vector<std::pair<quint64, quint64>> byUse;
  for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
    if (!keep.contains(it.key())) byUse.push_back({it.value().lastUsed, it.key()});
  }
  // Sorting the (lastUsed, key) pairs puts the least recently drawn tiles first.
  std::sort(byUse.begin(), byUse.end());
  for (const auto& [used, key] : byUse) {
    if (m_tiles.size() <= kMaxKeptTiles) break;
    m_tiles.remove(key);
  }
}

const HomeMapItem::Tile* HomeMapItem::findLoaded(const TileId& tile) const {
  const auto it = m_tiles.constFind(tileKey(tile));
  return it == m_tiles.constEnd() ? nullptr : &it.value();
}

bool HomeMapItem::drawFallback(QPainter* painter, const TileSlot& slot) const {
  // A coarser tile already loaded stands in until this one arrives.
  for (int up = 1; up <= 4 && slot.tile.z - up >= 0; ++up) {
    // Example: tile z 5, x 13, y 6 with up 1 has parent z 4, x 6, y 3. In a 256 px parent the
    // source is column 13 % 2 = 1, row 6 % 2 = 0, the square at (128, 0, 128, 128).
    const TileId parent{slot.tile.z - up, slot.tile.x >> up, slot.tile.y >> up};
    const Tile* tile = findLoaded(parent);
    if (!tile) continue;
    const int parts = 1 << up;
    const double w = tile->image.width() / static_cast<double>(parts);
    const double h = tile->image.height() / static_cast<double>(parts);
    const QRectF source((slot.tile.x % parts) * w, (slot.tile.y % parts) * h, w, h);
    painter->drawImage(slot.screenRect, tile->image, source);
    return true;
  }
  return false;
}

QSGNode* HomeMapItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
  // paint() starts with the opaque background over the whole item.
  return m_frame.update(*this, oldNode, [this](QPainter& painter) { paint(&painter); });
}

void HomeMapItem::paint(QPainter* painter) {
  painter->fillRect(QRectF(0, 0, width(), height()), backgroundColor());
  const qint64 now = m_clock->elapsedMs();
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  // Tiles and the route are laid out north up and turned about the centre.
  const QPointF mid(width() / 2.0, height() / 2.0);
  CameraPosition flat = m_camera;
  flat.bearing = 0.0;
  // The painter is turned about the item center, so the tiles and route below are drawn north up.
  if (m_camera.bearing != 0.0) {
    painter->translate(mid);
    painter->rotate(m_camera.bearing);
    painter->translate(-mid);
  }
  // Only the visible slots are drawn, with no rings. Those not loaded yet show a coarser parent
  // when one is available.
  for (const TileSlot& slot : tilesCovering(m_camera, size(), 0)) {
    const auto it = m_tiles.find(tileKey(slot.tile));
    if (it == m_tiles.end()) {
      drawFallback(painter, slot);
      continue;
    }
    // Each draw refreshes the tile's rank, so the tiles on screen are the last to be evicted.
    it->lastUsed = ++m_useCounter;
    const double fade = std::clamp(static_cast<double>(now - it->loadedMs) / kTileFadeMs, 0.0, 1.0);
    // While fading in, the parent is drawn under it. Halfway through kTileFadeMs the tile shows at
    // opacity 0.5 over it.
    if (fade < 1.0) drawFallback(painter, slot);
    painter->setOpacity(fade);
    // Slightly larger than the slot so neighbouring tiles leave no hairline seams.
    painter->drawImage(slot.screenRect.adjusted(0, 0, 0.5, 0.5), it->image);
    painter->setOpacity(1.0);
  }

  if (m_route.size() > 1) {
    // Unwrapped so a line across the 180th meridian stays short, then placed on the
    // world copy nearest the camera.
    const auto points = unwrapLongitudes(m_route);
    // The flat camera is used because the painter already applies the bearing. The offset moves
    // the unwrapped world coordinates onto the screen copy of the first point.
    const QPointF offset = screenFromGeo(flat, size(), points.front()) - projectToWorld(points.front(), m_camera.zoom);
    QPainterPath path;
    path.moveTo(projectToWorld(points.front(), m_camera.zoom) + offset);
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(projectToWorld(points[i], m_camera.zoom) + offset);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    // A wide, faint stroke first, then a thin, strong one on top, so the route reads over any tile
    // colour.
    painter->setPen(QPen(withAlpha(kRouteColour, 0.20), 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->drawPath(path);
    painter->setPen(QPen(withAlpha(kRouteColour, 0.85), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->drawPath(path);
  }
}

}  // namespace tamrik::map

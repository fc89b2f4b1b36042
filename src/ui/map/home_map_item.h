#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <deque>
#include <memory>
#include <optional>

#include "engine/controller/controller_records.h"
#include "ui/common/picture_frame.h"
#include "ui/map/map_camera.h"
#include "ui/map/map_marker_model.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace tamrik::map {

// The home page's world map: a Web Mercator raster tile view with the route drawn
// over it and the camera rules of the home page. The markers and the user's dot are
// drawn by QML above it from `markers`, `userPointX`/`userPointY`.
//
// Inputs are plain values so pages and tests can drive it without the controller:
// servers as maps (id, name, countryCode, city, latitude, longitude, ping,
// isAvailable, autoRecommended), the selected and connected ids and the connection
// state. Changes within one event-loop turn are taken as one update.
class HomeMapItem : public QQuickItem, public MapCamera {
  Q_OBJECT
  // The home page's view model: when set, the map takes each published state from
  // it whole and the plain inputs below are not used.
  Q_PROPERTY(QObject* homeModel READ homeModel WRITE setHomeModel NOTIFY homeModelChanged)
  Q_PROPERTY(QVariantList servers READ servers WRITE setServers NOTIFY serversChanged)
  Q_PROPERTY(QString selectedId READ selectedId WRITE setSelectedId NOTIFY selectedIdChanged)
  Q_PROPERTY(QString connectedId READ connectedId WRITE setConnectedId NOTIFY connectedIdChanged)
  Q_PROPERTY(QString connectionState READ connectionState WRITE setConnectionState NOTIFY connectionStateChanged)
  Q_PROPERTY(QString tileUrlTemplate READ tileUrlTemplate WRITE setTileUrlTemplate NOTIFY tileUrlTemplateChanged)
  Q_PROPERTY(QString tileCacheDir READ tileCacheDir WRITE setTileCacheDir NOTIFY tileCacheDirChanged)
  Q_PROPERTY(QStringList locationServiceUrls READ locationServiceUrls WRITE setLocationServiceUrls NOTIFY
                 locationServiceUrlsChanged)
  Q_PROPERTY(QString userAgent READ userAgent CONSTANT)
  Q_PROPERTY(QColor backgroundColor READ backgroundColor CONSTANT)
  Q_PROPERTY(double centerLatitude READ centerLatitude NOTIFY cameraChanged)
  Q_PROPERTY(double centerLongitude READ centerLongitude NOTIFY cameraChanged)
  Q_PROPERTY(double zoom READ zoom NOTIFY cameraChanged)
  // The map's turn in degrees, clockwise (two-finger rotation); 0 is north up.
  Q_PROPERTY(double bearing READ bearing NOTIFY cameraChanged)
  // The map glides on after a quick drag until it has slowed down.
  Q_PROPERTY(bool flinging READ flinging NOTIFY flingingChanged)
  Q_PROPERTY(bool mapReady READ mapReady NOTIFY mapReadyChanged)
  Q_PROPERTY(QAbstractItemModel* markers READ markers CONSTANT)
  // The font the markers' names are drawn in (see MapMarkerModel::setLabelFont).
  Q_PROPERTY(QFont markerNameFont READ markerNameFont WRITE setMarkerNameFont NOTIFY markerNameFontChanged)
  Q_PROPERTY(bool userPointVisible READ userPointVisible NOTIFY userPointChanged)
  Q_PROPERTY(double userPointX READ userPointX NOTIFY userPointChanged)
  Q_PROPERTY(double userPointY READ userPointY NOTIFY userPointChanged)
  Q_PROPERTY(bool routeVisible READ routeVisible NOTIFY routeChanged)
  Q_PROPERTY(int tilesLoaded READ tilesLoaded NOTIFY tilesChanged)
  Q_PROPERTY(int tilesFailed READ tilesFailed NOTIFY tilesChanged)

 public:
  static constexpr const char* kDefaultTileUrlTemplate =
      "https://{s}.basemaps.cartocdn.com/dark_nolabels/{z}/{x}/{y}{r}.png";
  static constexpr const char* kUserAgent = "TamrikMapView/1.0 (io.tamrik.tamrik)";
  static constexpr qint64 kMaxTileBytes = 2 * 1024 * 1024;
  static constexpr int kTileFadeMs = 100;

  // Where new maps fetch from. The application keeps the public services; a test
  // suite points every map it creates at loopback before it loads a page.
  struct Endpoints {
    QString tileUrlTemplate;
    QStringList locationServiceUrls;
    std::optional<QString> tileCacheDir;  // none: the per-user cache folder
  };
  static Endpoints defaultEndpoints();
  static void setDefaultEndpoints(Endpoints endpoints);

  explicit HomeMapItem(QQuickItem* parent = nullptr);
  ~HomeMapItem() override;

  QObject* homeModel() const { return m_homeModel; }
  void setHomeModel(QObject* model);
  QVariantList servers() const { return m_servers; }
  void setServers(const QVariantList& servers);
  QString selectedId() const { return m_selectedId; }
  void setSelectedId(const QString& id);
  QString connectedId() const { return m_connectedId; }
  void setConnectedId(const QString& id);
  QString connectionState() const { return m_connectionState; }
  void setConnectionState(const QString& state);
  QString tileUrlTemplate() const { return m_tileUrlTemplate; }
  void setTileUrlTemplate(const QString& urlTemplate);
  QString tileCacheDir() const { return m_tileCacheDir; }
  void setTileCacheDir(const QString& dir);
  QStringList locationServiceUrls() const { return m_locationServiceUrls; }
  void setLocationServiceUrls(const QStringList& urls);
  QString userAgent() const { return QString::fromLatin1(kUserAgent); }
  QColor backgroundColor() const { return QColor::fromRgba(kBackgroundColour); }

  double centerLatitude() const { return m_camera.center.lat; }
  double centerLongitude() const { return m_camera.center.lon; }
  double zoom() const { return m_camera.zoom; }
  double bearing() const { return m_camera.bearing; }
  bool flinging() const { return m_fling.has_value(); }
  bool mapReady() const { return m_controller.mapReady(); }
  QAbstractItemModel* markers() { return &m_markers; }
  QFont markerNameFont() const { return m_markerNameFont; }
  void setMarkerNameFont(const QFont& font);
  bool userPointVisible() const { return m_controller.userLocation().has_value(); }
  double userPointX() const;
  double userPointY() const;
  bool routeVisible() const { return m_route.size() > 1; }
  int tilesLoaded() const { return m_tilesLoaded; }
  int tilesFailed() const { return static_cast<int>(m_failed.size()); }
  int tilesPending() const { return static_cast<int>(m_pending.size()); }

  // View pixels of a point (the world copy nearest the centre), and back.
  Q_INVOKABLE QPointF project(double latitude, double longitude) const;
  Q_INVOKABLE QVariantMap unproject(double x, double y) const;
  // A tap on the map away from the markers: selects the nearest server in reach.
  Q_INVOKABLE void tapAt(double x, double y);
  // A tap on a marker.
  Q_INVOKABLE void chooseMarker(const QString& serverId);
  // A pinch step from a touchpad or touch screen (the pinch handler of the QML
  // side): the zoom grows by log2 of the scale factor (kept within the map's
  // zoom limits), the map turns by the rotation, both about the centroid, which
  // keeps the place under the fingers there.
  Q_INVOKABLE void pinchBy(double scaleFactor, double rotationDegrees, double centroidX, double centroidY);
  // A pinch began: a glide stops, and the camera stays where the user puts it.
  Q_INVOKABLE void beginPinch();
  // A position as the lookup would give it (the 250 m rule applies).
  Q_INVOKABLE void offerUserLocation(double latitude, double longitude);

  // MapCamera
  CameraPosition cameraPosition() const override { return m_camera; }
  void moveCamera(CameraPosition position) override;
  QSizeF viewSize() const override { return size(); }

  // Draws the tiles and the route over the whole item, in item coordinates.
  void paint(QPainter* painter);

  // For tests: a driven clock, and one animation frame at its time.
  void setClockForTests(std::shared_ptr<MonotonicClock> clock);
  void advanceFrame();
  MapCameraController& controller() { return m_controller; }

 signals:
  void homeModelChanged();
  void serversChanged();
  void selectedIdChanged();
  void connectedIdChanged();
  void connectionStateChanged();
  void tileUrlTemplateChanged();
  void tileCacheDirChanged();
  void locationServiceUrlsChanged();
  void cameraChanged();
  void mapReadyChanged();
  void userPointChanged();
  void routeChanged();
  void tilesChanged();
  void flingingChanged();
  void markerNameFontChanged();
  // The user picked this server on the map (a marker or a tap near one).
  void serverTapped(const QString& serverId);

 protected:
  QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
  void componentComplete() override;
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  // Another handler (the pinch) took the pointer: the drag ends without a tap.
  void mouseUngrabEvent() override;

 private:
  struct Tile {
    QImage image;
    qint64 loadedMs = 0;
    quint64 lastUsed = 0;
  };
  static quint64 tileKey(const TileId& tile);

  void scheduleInputs();
  void applyInputs();
  const MapServer& convert(std::size_t slot, const Server& server);
  void becomeReady();
  void refreshMarkers();
  void refreshPositions();
  void requestTiles();
  void fetchTile(const TileId& tile);
  void onTileFinished(QNetworkReply* reply, quint64 key);
  void evictTiles();
  void ensureFrames();
  void onFrame();
  void loadUserLocation(bool force);
  void zoomAround(QPointF point, double newZoom);
  // Moves the map by a screen offset (as a drag does), whatever its turn.
  void panBy(QPointF screenDelta);
  void noteDragSample(qint64 timestampMs, QPointF pos);
  void startFling(qint64 releaseMs);
  void stopFling();
  void advanceFling(qint64 nowMs);
  const Tile* findLoaded(const TileId& tile) const;
  bool drawFallback(QPainter* painter, const TileSlot& slot) const;

  std::shared_ptr<MonotonicClock> m_clock;
  CameraPosition m_camera{{42.0, 30.0}, 2.2};
  MapCameraController m_controller;
  MapMarkerModel m_markers;
  QFont m_markerNameFont;
  QPointer<QObject> m_homeModel;
  QMetaObject::Connection m_homeModelConnection;
  QVariantList m_servers;
  QString m_selectedId;
  QString m_connectedId;
  QString m_connectionState = QStringLiteral("disconnected");
  QString m_tileUrlTemplate;
  QString m_tileCacheDir;
  QStringList m_locationServiceUrls;
  bool m_inputsScheduled = false;
  bool m_appliedOnce = false;
  // The last conversion in each place of the inputs, and the record it came from.
  std::vector<std::optional<Server>> m_convertedFrom;
  std::vector<MapServer> m_converted;
  // What the last published state held that the map reads (shared, not copied).
  QList<Server> m_shownServers;
  std::optional<QString> m_shownSelectedId;
  std::optional<QString> m_shownConnectedId;
  VpnConnectionState m_shownConnection = VpnConnectionState::disconnected;
  bool m_completed = false;
  bool m_loadingLocation = false;
  std::vector<GeoPoint> m_route;

  QNetworkAccessManager* m_network = nullptr;
  QHash<quint64, Tile> m_tiles;
  QHash<quint64, QPointer<QNetworkReply>> m_pending;
  QSet<quint64> m_failed;
  quint64 m_useCounter = 0;
  int m_tilesLoaded = 0;
  QTimer m_frameTimer;
  // Drawn on the scene graph's side only.
  ui::PictureFrame m_frame;

  // Where the pointer was at recent moves (event timestamps), for the glide's speed.
  struct DragSample {
    qint64 ms;
    QPointF pos;
  };
  std::deque<DragSample> m_dragSamples;
  struct Fling {
    QPointF velocity;  // pixels per second at its start
    qint64 startMs;
    QPointF travelled;  // offset applied so far
  };
  std::optional<Fling> m_fling;

  QPointF m_pressPos;
  QPointF m_lastDragPos;
  bool m_pressed = false;
  bool m_dragging = false;
};

}  // namespace tamrik::map

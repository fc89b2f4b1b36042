#pragma once

#include <QSizeF>
#include <QString>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/map/map_layout.h"
#include "ui/map/map_math.h"

namespace tamrik::map {

// Milliseconds that only ever move forward (never the wall clock, which a user or
// a time sync can set back and so freeze every "more than N ms since" gate).
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual qint64 elapsedMs() const = 0;
};

class SteadyClock final : public MonotonicClock {
 public:
  qint64 elapsedMs() const override;
};

// What the camera logic needs of the map view.
class MapCamera {
 public:
  virtual ~MapCamera() = default;
  virtual CameraPosition cameraPosition() const = 0;
  virtual void moveCamera(CameraPosition position) = 0;  // the view clamps the zoom
  virtual QSizeF viewSize() const = 0;
};

enum class MapConnection { disconnected, connecting, connected };

// One update of the map's inputs, taken whole so that a half-updated state (new
// selection, old connection state) never starts a camera sync of its own.
//
// A page with many servers hands over only what the map can use: the servers it
// draws (the first ones of the list), the selected and focus servers where they
// lie past those, and the length of the whole list.
struct MapInputs {
  std::vector<MapServer> servers;  // in list order; the first kMaxDrawnServers are drawn
  std::optional<QString> selectedId;
  std::optional<QString> focusId;  // the connected server, else the selected one
  MapConnection connection = MapConnection::disconnected;
  // The selected and focus servers when `servers` stops before them.
  std::vector<MapServer> beyond;
  // The whole list's length when `servers` is only its start; 0: servers.size().
  std::size_t serverCount = 0;

  std::size_t count() const { return std::max(serverCount, servers.size()); }
};

// The camera rules of the home map: which change moves the camera, the animated
// sequences and their timings, the route framing, and taps.
class MapCameraController {
 public:
  MapCameraController(MapCamera& camera, std::shared_ptr<MonotonicClock> clock);

  void setInputs(MapInputs inputs);
  const MapInputs& inputs() const { return m_inputs; }

  // The view reported a usable size for the first time.
  void setMapReady();
  bool mapReady() const { return m_mapReady; }

  // A position from the location lookup; returns whether it was taken (a point
  // within 250 m of the known one changes nothing).
  bool offerUserLocation(GeoPoint point);
  std::optional<GeoPoint> userLocation() const { return m_userLocation; }

  // The user dragged or zoomed the map: the running sequence stops and the camera
  // stays where the user put it until the connection state or the selection changes.
  void noteUserMoved();

  // Runs the animation at the clock's time; the view calls it once per frame.
  void tick();
  bool isAnimating() const { return m_animation.has_value(); }
  void stopCameraAnimation();

  // The drawn servers (first 120), their marker points, and the focus.
  const std::vector<MapServer>& drawnServers() const { return m_drawn; }
  const std::vector<GeoPoint>& markerPoints() const { return m_markerPoints; }
  std::optional<MapServer> focusServer() const;
  // The route while connected with a known position; empty otherwise.
  std::vector<GeoPoint> routePoints() const;

  // The id of the server a tap at these view coordinates selects.
  std::optional<QString> serverForTap(QPointF screen) const;

  // For tests and diagnostics.
  int generation() const { return m_generation; }
  std::optional<QString> lastFocusId() const { return m_lastFocusId; }
  std::optional<QString> lastConnectingFocusId() const { return m_lastConnectingFocusId; }
  std::optional<QString> lastConnectedFocusId() const { return m_lastConnectedFocusId; }
  std::optional<qint64> lastCameraMoveMs() const { return m_lastCameraMoveMs; }
  bool skipNextIdleSync() const { return m_skipNextIdleSync; }
  int sequencesStarted() const { return m_sequencesStarted; }
  int routeFits() const { return m_routeFits; }

  // The timings, named for the tests.
  static constexpr int kIdleGateMs = 260;
  static constexpr int kConnectingGateMs = 420;

 private:
  struct Target {
    GeoPoint center;
    double zoom;
    int durationMs;
  };
  using Step = std::function<std::optional<Target>()>;
  struct Animation {
    CameraPosition start;
    Target target;
    qint64 startMs;
    int generation;
  };

  void syncCamera(bool force);
  void runSequence(std::vector<Step> steps, std::function<void()> onDone);
  void startNextStep();
  std::vector<Step> flyToServerSteps(const MapServer& server) const;
  std::vector<Step> connectedSteps(const MapServer& server) const;
  bool gatePassed(int ms) const;
  void fitRouteIfDue();
  std::optional<QString> routeKey() const;

  MapCamera& m_camera;
  std::shared_ptr<MonotonicClock> m_clock;
  MapInputs m_inputs;
  std::vector<MapServer> m_drawn;
  std::vector<GeoPoint> m_markerPoints;

  bool m_mapReady = false;
  std::optional<GeoPoint> m_userLocation;
  bool m_skipNextIdleSync = true;
  std::optional<QString> m_lastFocusId;
  std::optional<QString> m_lastConnectingFocusId;
  std::optional<QString> m_lastConnectedFocusId;
  std::optional<qint64> m_lastCameraMoveMs;
  int m_generation = 0;

  std::deque<Step> m_steps;
  std::function<void()> m_onSequenceDone;
  std::optional<Animation> m_animation;
  bool m_sequenceRunning = false;

  bool m_userMoved = false;
  std::optional<QString> m_routeFittedKey;
  int m_sequencesStarted = 0;
  int m_routeFits = 0;
};

}  // namespace tamrik::map

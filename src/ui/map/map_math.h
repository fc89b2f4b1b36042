#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>
#include <vector>

#include "servers/geo/geodesy.h"

namespace tamrik::map {

inline constexpr double kTileSize = 256.0;
inline constexpr double kMinZoom = 1.2;
inline constexpr double kMaxZoom = 6.2;
inline constexpr int kMinTileZoom = 0;
inline constexpr int kMaxTileZoom = 19;
// Web Mercator stops here: beyond it the projection runs off to infinity.
inline constexpr double kMaxMercatorLatitude = 85.05112878;

struct CameraPosition {
  GeoPoint center;
  double zoom = 2.2;
  // The map's turn on screen in degrees, clockwise; 0 has north up. The camera
  // rules never turn the map, only the user's two-finger rotation does.
  double bearing = 0;
};

// A screen offset from the view's centre turned by the bearing (clockwise), and back.
QPointF rotateOffset(QPointF offset, double bearingDegrees);
QPointF unrotateOffset(QPointF offset, double bearingDegrees);
// The bearing brought into (-180, 180].
double wrapBearing(double degrees);

struct Insets {
  double left = 0, top = 0, right = 0, bottom = 0;
  static Insets all(double v) { return {v, v, v, v}; }
};

double clampZoom(double zoom);
// Into -180..180 by whole turns (180 stays 180, -180 stays -180).
double wrapLongitude(double lon);
// The shorter way round from `from` to `to`; f = 0.5 gives the mid-longitude.
double lerpLongitude(double from, double to, double f);
double midLongitude(double a, double b);
double easeOutCubic(double t);

double worldSize(double zoom);
// World pixels at a zoom, 256-pixel tiles: x grows east from -180, y south from the top.
QPointF projectToWorld(GeoPoint point, double zoom);
GeoPoint unprojectFromWorld(QPointF world, double zoom);

// Screen pixels of a point for a camera over a view; the world repeats sideways and
// the copy nearest the camera's centre is used.
QPointF screenFromGeo(const CameraPosition& camera, QSizeF view, GeoPoint point);
GeoPoint geoFromScreen(const CameraPosition& camera, QSizeF view, QPointF screen);

// The camera that shows every point inside the view less the insets, its zoom within
// minZoom..maxZoom. One point (or identical points) gives maxZoom; a view smaller
// than its insets gives minZoom. None without points or with a non-finite one.
std::optional<CameraPosition> fitCamera(const std::vector<GeoPoint>& points, QSizeF view, Insets insets,
                                        double minZoom, double maxZoom);

// Tiles.
struct TileId {
  int z = 0;
  int x = 0;  // wrapped into 0 .. 2^z - 1
  int y = 0;
  bool operator==(const TileId&) const = default;
};

struct TileSlot {
  TileId tile;
  QRectF screenRect;  // where it is drawn, in logical pixels
};

int tileZoomFor(double zoom);
// The tiles under the view plus `extraRings` rings around it, centre tiles first.
std::vector<TileSlot> tilesCovering(const CameraPosition& camera, QSizeF view, int extraRings);
// {s} by (x + y) mod 4 so one tile always comes from the same host (and cache entry).
QString tileUrl(const QString& urlTemplate, TileId tile, bool highDensity);

}  // namespace tamrik::map

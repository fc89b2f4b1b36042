#pragma once

#include <QPointF>
#include <QRgb>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "servers/geo/geodesy.h"
#include "ui/map/map_math.h"

namespace tamrik {
struct Server;
}

namespace tamrik::map {

inline constexpr int kMaxDrawnServers = 120;
inline constexpr QRgb kFocusColour = 0xFF00C853;
inline constexpr QRgb kSelectedColour = 0xFF8B5CFF;
inline constexpr QRgb kRouteColour = 0xFF00C853;
inline constexpr QRgb kBackgroundColour = 0xFF24202C;

// What the map needs of one server.
struct MapServer {
  QString id;
  QString countryCode;  // resolved, upper-case; may be empty
  GeoPoint base;        // the server's map coordinates
  bool autoRecommended = false;
  int ping = 0;
  bool available = true;
  QString label;     // one flag and the display name
  QString flag;      // the label in its two parts: the flag it starts with,
  QString name;      // and the display name after it (may be empty)
  QString pingText;  // "87 ms", "-", "n/a"

  static MapServer fromServer(const Server& server);
  bool operator==(const MapServer&) const = default;
};

// The latency colour band of a server (by availability, then ping).
QRgb latencyBandColour(int ping, bool available);
QRgb markerColour(const MapServer& server, bool isFocus, bool isSelected);

// 32-bit FNV-1a over the UTF-8 bytes: the same value on every run and build, which
// the per-process seeded hashes of Qt and the standard library are not.
std::uint32_t stableTextHash(const QString& text);

QString markerGroupKey(const MapServer& server);
// Server i of n around an anchor, starting at angle a0 (radians).
GeoPoint displacedMarkerPoint(GeoPoint anchor, int index, int count, double startAngle);
// One point per server (same order): servers of one country in one quarter-degree
// cell are spread on small circles around the point of the first of them by id.
std::vector<GeoPoint> buildMarkerPoints(const std::vector<MapServer>& servers);

// The bent line from the user to a server: n + 1 points, n by distance.
std::vector<GeoPoint> buildRoutePoints(GeoPoint from, GeoPoint to);
// Longitudes shifted by whole turns so neighbours differ by at most 180 degrees: a
// line across the 180th meridian then stays short when projected.
std::vector<GeoPoint> unwrapLongitudes(std::vector<GeoPoint> points);

double tapReachPixels(double zoom);
double tapReachKm(double zoom);
// The index of the server a tap selects: the nearest marker on screen within the
// pixel reach, else the nearest on the ground within the km reach; first on a tie.
std::optional<int> nearestForTap(QPointF tapScreen, GeoPoint tapGeo, const std::vector<QPointF>& markerScreen,
                                 const std::vector<GeoPoint>& markerGeo, double zoom);

}  // namespace tamrik::map

/*
 * Turns servers into map records, picks marker colours, spreads servers that share a country and a
 * quarter-degree cell onto rings around one anchor, builds the bent route from the user to a
 * server, and resolves which server a tap picks. buildMarkerPoints groups servers by
 * markerGroupKey and seeds each group's start angle from stableTextHash of the key, so the same
 * servers get the same layout on every run. The route and tap code rely on the longitude helpers
 * of the map maths and on distanceWholeKm, whose result may be absent.
 */
#include "ui/map/map_layout.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "servers/models/server.h"

namespace tamrik::map {

namespace {
constexpr double kPi = std::numbers::pi;
// Kilometres per degree of latitude, and of longitude at the equator; a radius in km is divided by
// it to get degrees.
constexpr double kKmPerDegree = 111.32;
}  // namespace

MapServer MapServer::fromServer(const Server& server) {
  const auto [lat, lon] = server.coordinatesForMap();
  const QString label = server.displayNameSingleFlag();
  const QString flag = server.flagEmoji();
  // name drops as many UTF-16 units as the flag has from the front of the label, then trims, so
  // the label is expected to start with the flag.
  return MapServer{.id = server.id,
                   .countryCode = server.resolvedCountryCode(),
                   .base = {lat, lon},
                   .autoRecommended = server.autoRecommended,
                   .ping = server.ping,
                   .available = server.isAvailable,
                   .label = label,
                   .flag = flag,
                   .name = label.mid(flag.size()).trimmed(),
                   .pingText = server.formattedPing()};
}

// The checks run in order, with exclusive upper bounds: a ping of exactly 60 falls in the
// under-110 band, and a ping of 260 or more shares the colour of an unavailable server.
QRgb latencyBandColour(int ping, bool available) {
  if (!available) return 0xFFD50000;
  if (ping <= 0) return 0xFF9BA3BA;
  if (ping < 60) return 0xFF19E68C;
  if (ping < 110) return 0xFF7EE787;
  if (ping < 170) return 0xFFF4C76B;
  if (ping < 260) return 0xFFFFA657;
  return 0xFFD50000;
}

// Focus outranks selection, and selection outranks the latency band.
QRgb markerColour(const MapServer& server, bool isFocus, bool isSelected) {
  if (isFocus) return kFocusColour;
  if (isSelected) return kSelectedColour;
  return latencyBandColour(server.ping, server.available);
}

std::uint32_t stableTextHash(const QString& text) {
  std::uint32_t h = 2166136261u;
  // Each byte is widened through unsigned char so that UTF-8 bytes above 0x7F are not
  // sign-extended before the xor.
  for (const char byte : text.toUtf8()) {
    h ^= static_cast<unsigned char>(byte);
    h *= 16777619u;
  }
  return h;
}

// Multiplying by 4 before rounding makes quarter-degree cells: a latitude of 51.1 gives 204 and
// 51.2 gives 205, so servers 0.1 degree apart can land in different groups.
QString markerGroupKey(const MapServer& server) {
  // Rounding half away from zero, as std::llround does.
  return server.countryCode.toUpper() + u'|' + QString::number(std::llround(server.base.lat * 4.0)) + u'|' +
         QString::number(std::llround(server.base.lon * 4.0));
}

GeoPoint displacedMarkerPoint(GeoPoint anchor, int index, int count, double startAngle) {
  if (count <= 1) return anchor;
  // There are up to eight slots per ring, and the last ring spreads its remainder evenly: 11
  // servers give 8 on ring 0 and 3 on ring 1, spaced 120 degrees apart.
  const int ring = index / 8;
  const int slot = index % 8;
  const int onRing = std::min(8, count - 8 * ring);
  const double angle = startAngle + slot * 2.0 * kPi / onRing;
  // The radius grows with each ring and with the group size, capped at 16: with 11 servers, ring 1
  // lies at 28 + 18 + 17.6 = 63.6 km.
  const double radiusKm = 28.0 + 18.0 * ring + 1.6 * std::min(count, 16);
  // The clamp at ±83 degrees keeps the point inside the projection's 85.05-degree limit.
  const double lat = std::clamp(anchor.lat + radiusKm / kKmPerDegree * std::sin(angle), -83.0, 83.0);
  // Near the poles a degree of longitude shrinks towards nothing; 20 km keeps the
  // circle from stretching around the world.
  const double kmPerLonDegree = std::max(std::fabs(std::cos(anchor.lat * kPi / 180.0)) * kKmPerDegree, 20.0);
  double lon = anchor.lon + radiusKm / kmPerLonDegree * std::cos(angle);
  while (lon > 180.0) lon -= 360.0;
  while (lon < -180.0) lon += 360.0;
  return {lat, lon};
}

std::vector<GeoPoint> buildMarkerPoints(const std::vector<MapServer>& servers) {
  // Every point starts at its server's base, so a server alone in its group needs no further work.
  std::vector<GeoPoint> points(servers.size());
  // Groups in the order of their first server.
  QHash<QString, int> groupIndex;
  std::vector<std::vector<int>> groups;
  std::vector<QString> keys;
  for (int i = 0; i < static_cast<int>(servers.size()); ++i) {
    points[i] = servers[i].base;
    const QString key = markerGroupKey(servers[i]);
    const auto it = groupIndex.constFind(key);
    if (it == groupIndex.constEnd()) {
      groupIndex.insert(key, static_cast<int>(groups.size()));
      groups.push_back({i});
      keys.push_back(key);
    } else {
      groups[*it].push_back(i);
    }
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    auto& members = groups[g];
    if (members.size() < 2) continue;
    // Ids compare by UTF-16 code units, case-sensitive.
    std::stable_sort(members.begin(), members.end(), [&](int a, int b) {
      return QString::compare(servers[a].id, servers[b].id, Qt::CaseSensitive) < 0;
    });
    // After the id sort the anchor and each member's slot follow id order rather than input order;
    // stable_sort keeps equal ids in input order.
    const GeoPoint anchor = servers[members.front()].base;
    // The start angle is a whole degree from 0 to 359 taken from the key's hash, masked to 31 bits
    // before the modulo and then turned into radians.
    const double a0 = static_cast<double>((stableTextHash(keys[g]) & 0x7FFFFFFFu) % 360u) * kPi / 180.0;
    const int n = static_cast<int>(members.size());
    for (int i = 0; i < n; ++i) points[members[i]] = displacedMarkerPoint(anchor, i, n, a0);
  }
  return points;
}

std::vector<GeoPoint> buildRoutePoints(GeoPoint from, GeoPoint to) {
  std::vector<GeoPoint> points;
  // Only a missing distance gives an empty route; a distance of zero still produces points.
  const auto km = distanceWholeKm(from, to);
  if (!km) return points;
  const long long d = *km;
  // The sample count depends on distance: 5000 km gives 90 segments, so 91 points.
  const int n = d > 9000 ? 120 : d > 4500 ? 90 : d > 2000 ? 64 : 48;
  // The line bends towards the pole of the hemisphere holding the mean latitude, and a mean of
  // exactly 0 counts as north.
  const double s = (from.lat + to.lat) / 2.0 >= 0 ? 1.0 : -1.0;
  // The bend grows with distance: 6000 km gives 0.5, clamped down to 0.28, and 300 km gives 0.025,
  // raised to 0.04, so the peak offset is between 0.72 and 5.04 degrees.
  const double bend = std::clamp(static_cast<double>(d) / 12000.0, 0.04, 0.28);
  points.reserve(n + 1);
  for (int i = 0; i <= n; ++i) {
    const double f = static_cast<double>(i) / n;
    // The sine bulge is zero at both ends and largest at f = 0.5; the ±84 clamp keeps every point
    // inside the projection.
    const double lat = std::clamp(from.lat + (to.lat - from.lat) * f + 18.0 * bend * std::sin(kPi * f) * s, -84.0, 84.0);
    // Each longitude follows the shorter way round and is then wrapped, so neighbouring points may
    // jump across the 180th meridian.
    points.push_back({lat, wrapLongitude(lerpLongitude(from.lon, to.lon, f))});
  }
  return points;
}

std::vector<GeoPoint> unwrapLongitudes(std::vector<GeoPoint> points) {
  // Each point is compared with the previous point after that point's shift, so shifts carry along
  // the line: 170 followed by -170 becomes 170 followed by 190.
  for (std::size_t i = 1; i < points.size(); ++i) {
    while (points[i].lon - points[i - 1].lon > 180.0) points[i].lon -= 360.0;
    while (points[i].lon - points[i - 1].lon < -180.0) points[i].lon += 360.0;
  }
  return points;
}

// The pixel reach shrinks as zoom grows: zoom 2 gives 50.4 px, and the floor of 22 applies from
// about zoom 7.92.
double tapReachPixels(double zoom) { return std::clamp(60.0 - 4.8 * zoom, 22.0, 68.0); }
// The km reach halves with each zoom level: zoom 2 gives 550 km, and zoom 1.2 gives about 958 km,
// clamped to 920.
double tapReachKm(double zoom) { return std::clamp(2200.0 / std::pow(2.0, zoom), 90.0, 920.0); }

std::optional<int> nearestForTap(QPointF tapScreen, GeoPoint tapGeo, const std::vector<QPointF>& markerScreen,
                                 const std::vector<GeoPoint>& markerGeo, double zoom) {
  // Only indexes present in both lists are considered.
  const int n = static_cast<int>(std::min(markerScreen.size(), markerGeo.size()));
  if (n == 0) return std::nullopt;
  int best = -1;
  double bestPx = INFINITY;
  for (int i = 0; i < n; ++i) {
    const double d = std::hypot(markerScreen[i].x() - tapScreen.x(), markerScreen[i].y() - tapScreen.y());
    // The strict comparison keeps the first marker on a tie.
    if (d < bestPx) {
      bestPx = d;
      best = i;
    }
  }
  if (best >= 0 && bestPx <= tapReachPixels(zoom)) return best;
  best = -1;
  // When no marker is near enough on screen, the search falls back to ground distance and skips
  // markers whose distance is absent.
  long long bestKm = 0;
  for (int i = 0; i < n; ++i) {
    const auto km = distanceWholeKm(tapGeo, markerGeo[i]);
    if (!km) continue;
    if (best < 0 || *km < bestKm) {
      bestKm = *km;
      best = i;
    }
  }
  if (best >= 0 && static_cast<double>(bestKm) <= tapReachKm(zoom)) return best;
  return std::nullopt;
}

}  // namespace tamrik::map

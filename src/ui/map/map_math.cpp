/*
 * Supplies the Web Mercator maths of the map: wrapping zoom, longitude and bearing, projecting
 * between latitude/longitude and world pixels, turning screen offsets by the bearing, converting
 * between screen and geo positions for a camera, fitting a camera to points, and listing and
 * addressing the tiles under a view. World pixels come from projectToWorld, with worldSize(zoom)
 * pixels once around the globe. screenFromGeo and geoFromScreen put the camera centre at the
 * view's middle and apply the bearing around it. tilesCovering works in the unturned frame and
 * shifts its results for a turned view.
 */
#include "ui/map/map_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tamrik::map {

namespace {
constexpr double kPi = std::numbers::pi;
}

double clampZoom(double zoom) {
  // A NaN zoom has to be caught here because std::clamp would pass NaN straight through.
  if (!std::isfinite(zoom)) return kMinZoom;
  return std::clamp(zoom, kMinZoom, kMaxZoom);
}

double wrapLongitude(double lon) {
  if (!std::isfinite(lon)) return lon;
  // Whole turns only, as far as needed: 540 comes back as 180, not -180.
  if (lon > 180.0) return lon - 360.0 * std::ceil((lon - 180.0) / 360.0);
  // The west side mirrors this: -540 gives -180, and -181 gives 179.
  if (lon < -180.0) return lon + 360.0 * std::ceil((-180.0 - lon) / 360.0);
  return lon;
}

double lerpLongitude(double from, double to, double f) {
  // Adding 540 before fmod puts the difference, shifted by 180, into 0..360, so delta - 180 is the
  // signed short way: going from 170 to -170 gives 200 - 180 = +20, eastward through 180.
  double delta = std::fmod(to - from + 540.0, 360.0);
  if (delta < 0) delta += 360.0;  // a non-negative remainder
  // The result is not wrapped: at f = 1 it can lie a whole turn away from `to`, such as 190 for
  // -170.
  return from + (delta - 180.0) * f;
}

double midLongitude(double a, double b) { return lerpLongitude(a, b, 0.5); }

double easeOutCubic(double t) {
  // t = 0.5 gives 1 - 0.125 = 0.875.
  const double u = 1.0 - std::clamp(t, 0.0, 1.0);
  return 1.0 - u * u * u;
}

// Each zoom level doubles the world: zoom 1 gives 512 pixels.
double worldSize(double zoom) { return kTileSize * std::pow(2.0, zoom); }

QPointF projectToWorld(GeoPoint point, double zoom) {
  const double size = worldSize(zoom);
  // The latitude is clamped first so that tan and 1/cos stay finite.
  const double lat = std::clamp(point.lat, -kMaxMercatorLatitude, kMaxMercatorLatitude) * kPi / 180.0;
  const double x = (point.lon + 180.0) / 360.0 * size;
  // The equator gives size/2, and northern latitudes give smaller y.
  const double y = (1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / kPi) / 2.0 * size;
  return {x, y};
}

GeoPoint unprojectFromWorld(QPointF world, double zoom) {
  const double size = worldSize(zoom);
  // The longitude is not wrapped, so x outside 0..size gives a value beyond ±180, which
  // geoFromScreen then wraps.
  const double lon = world.x() / size * 360.0 - 180.0;
  const double n = kPi * (1.0 - 2.0 * world.y() / size);
  // atan(sinh(n)) inverts the log(tan + sec) used in projectToWorld.
  const double lat = std::atan(std::sinh(n)) * 180.0 / kPi;
  return {std::clamp(lat, -kMaxMercatorLatitude, kMaxMercatorLatitude), lon};
}

QPointF rotateOffset(QPointF offset, double bearingDegrees) {
  // A zero bearing returns the offset unchanged, with no trigonometric rounding.
  if (bearingDegrees == 0.0) return offset;
  const double a = bearingDegrees * kPi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  // Screen y points down, so this turns clockwise as seen.
  return {offset.x() * c - offset.y() * s, offset.x() * s + offset.y() * c};
}

QPointF unrotateOffset(QPointF offset, double bearingDegrees) { return rotateOffset(offset, -bearingDegrees); }

double wrapBearing(double degrees) {
  if (!std::isfinite(degrees)) return 0.0;
  // fmod keeps the sign of its input; the two steps then fold the value into (-180, 180]: -180
  // becomes 180, and 190 becomes -170.
  double d = std::fmod(degrees, 360.0);
  if (d <= -180.0) d += 360.0;
  if (d > 180.0) d -= 360.0;
  return d;
}

QPointF screenFromGeo(const CameraPosition& camera, QSizeF view, GeoPoint point) {
  const double size = worldSize(camera.zoom);
  const QPointF c = projectToWorld(camera.center, camera.zoom);
  const QPointF p = projectToWorld(point, camera.zoom);
  double dx = p.x() - c.x();
  // Removing the nearest whole number of world widths chooses the nearest copy: at zoom 0 (256
  // px), dx = 200 becomes -56.
  dx -= std::round(dx / size) * size;  // the world copy nearest the centre
  const QPointF turned = rotateOffset({dx, p.y() - c.y()}, camera.bearing);
  return {view.width() / 2.0 + turned.x(), view.height() / 2.0 + turned.y()};
}

GeoPoint geoFromScreen(const CameraPosition& camera, QSizeF view, QPointF screen) {
  const QPointF c = projectToWorld(camera.center, camera.zoom);
  // This is the inverse of screenFromGeo: the offset is unturned, the centre's world pixels are
  // added, the result is unprojected, and the longitude is wrapped because the point may lie on a
  // neighbouring copy of the world.
  const QPointF offset =
      unrotateOffset({screen.x() - view.width() / 2.0, screen.y() - view.height() / 2.0}, camera.bearing);
  const QPointF world = c + offset;
  GeoPoint p = unprojectFromWorld(world, camera.zoom);
  p.lon = wrapLongitude(p.lon);
  return p;
}

std::optional<CameraPosition> fitCamera(const std::vector<GeoPoint>& points, QSizeF view, Insets insets,
                                        double minZoom, double maxZoom) {
  if (points.empty()) return std::nullopt;
  // The bounds start inverted so that the first point sets all four.
  double south = 90, north = -90, west = 180, east = -180;
  for (const GeoPoint& p : points) {
    if (!p.isFinite()) return std::nullopt;
    south = std::min(south, p.lat);
    north = std::max(north, p.lat);
    west = std::min(west, p.lon);
    east = std::max(east, p.lon);
  }
  // The box is measured at zoom 0, where doubling the scale adds one zoom level, so log2 of padded
  // size over box size gives the zoom.
  const QPointF sw0 = projectToWorld({south, west}, 0);
  const QPointF ne0 = projectToWorld({north, east}, 0);
  const double boundsW = std::fabs(ne0.x() - sw0.x());
  const double boundsH = std::fabs(sw0.y() - ne0.y());
  const double paddedW = view.width() - insets.left - insets.right;
  const double paddedH = view.height() - insets.top - insets.bottom;

  // Starting at maxZoom covers one point or identical points, since then neither branch below
  // changes it.
  double zoom = maxZoom;
  if (paddedW <= 0 || paddedH <= 0) {
    // Insets larger than the view: nothing fits; take the widest view allowed
    // rather than a logarithm of a negative number.
    zoom = minZoom;
  } else if (boundsW > 0 || boundsH > 0) {
    // An axis with zero extent places no limit: a 64×32 box in a padded 512×256 view gives scales
    // 8 and 8, so zoom 3.
    const double scaleX = boundsW > 0 ? paddedW / boundsW : INFINITY;
    const double scaleY = boundsH > 0 ? paddedH / boundsH : INFINITY;
    zoom = std::log2(std::min(scaleX, scaleY));
  }
  if (!std::isfinite(zoom)) zoom = maxZoom;
  zoom = std::clamp(zoom, minZoom, maxZoom);

  const QPointF sw = projectToWorld({south, west}, zoom);
  const QPointF ne = projectToWorld({north, east}, zoom);
  // Shifting by half the difference between insets centres the box in the padded area: a left
  // inset of 100 moves the camera 50 px west, so the box appears 50 px right of the view's middle.
  const QPointF offset((insets.right - insets.left) / 2.0, (insets.bottom - insets.top) / 2.0);
  GeoPoint center = unprojectFromWorld((sw + ne) / 2.0 + offset, zoom);
  center.lon = wrapLongitude(center.lon);
  return CameraPosition{center, zoom};
}

int tileZoomFor(double zoom) {
  return std::clamp(static_cast<int>(std::lround(zoom)), kMinTileZoom, kMaxTileZoom);
}

std::vector<TileSlot> tilesCovering(const CameraPosition& camera, QSizeF view, int extraRings) {
  std::vector<TileSlot> cover;
  if (view.isEmpty()) return cover;
  // The covering box is |cos|w + |sin|h wide and |sin|w + |cos|h tall: at 90 degrees a 400×300
  // view needs a 300×400 box.
  if (camera.bearing != 0.0) {
    // A turned view covers the box around its turned corners; the slots stay in
    // the unturned frame (the caller turns them about the centre when drawing).
    const double a = camera.bearing * kPi / 180.0;
    const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    const QSizeF box(view.width() * c + view.height() * s, view.width() * s + view.height() * c);
    CameraPosition flat = camera;
    flat.bearing = 0.0;
    cover = tilesCovering(flat, box, extraRings);
    // The cover is laid out for the box, so its rects are shifted by half the size difference to
    // stay centred on the real view.
    const QPointF shift((view.width() - box.width()) / 2.0, (view.height() - box.height()) / 2.0);
    for (TileSlot& slot : cover) slot.screenRect.translate(shift);
    return cover;
  }
  const int z = tileZoomFor(camera.zoom);
  // Tiles are loaded at a whole zoom and drawn scaled by 2^(zoom - z): at zoom 2.4 the z = 2 tiles
  // are drawn about 337.8 px wide.
  const double scale = std::pow(2.0, camera.zoom - z);
  const double tilePx = kTileSize * scale;  // a tile's size on screen
  const int count = 1 << z;
  const QPointF c = projectToWorld(camera.center, camera.zoom);
  const double left = c.x() - view.width() / 2.0;
  const double top = c.y() - view.height() / 2.0;
  // Columns are not limited and may run past either edge of the world, while rows are clamped to
  // 0..count-1 because the map does not repeat north to south.
  const int x0 = static_cast<int>(std::floor(left / tilePx)) - extraRings;
  const int x1 = static_cast<int>(std::floor((left + view.width()) / tilePx)) + extraRings;
  const int y0 = std::max(0, static_cast<int>(std::floor(top / tilePx)) - extraRings);
  const int y1 = std::min(count - 1, static_cast<int>(std::floor((top + view.height()) / tilePx)) + extraRings);
  // A narrow world at low zoom would repeat the same tile many times; that is fine
  // for drawing, and the loader asks for each tile once.
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      // C++ % keeps the sign of the dividend, so negative columns are folded back into range: x =
      // -1 at z = 2 gives 3.
      int wx = x % count;
      if (wx < 0) wx += count;
      // The rect uses the unwrapped x, so repeated copies of the world sit side by side.
      const QRectF rect(x * tilePx - left, y * tilePx - top, tilePx, tilePx);
      cover.push_back({{z, wx, y}, rect});
    }
  }
  const QPointF mid(view.width() / 2.0, view.height() / 2.0);
  // Ordering by squared distance from the view's middle puts central tiles first, and stable_sort
  // keeps row order among equal distances.
  std::stable_sort(cover.begin(), cover.end(), [&](const TileSlot& a, const TileSlot& b) {
    const QPointF da = a.screenRect.center() - mid;
    const QPointF db = b.screenRect.center() - mid;
    return QPointF::dotProduct(da, da) < QPointF::dotProduct(db, db);
  });
  return cover;
}

QString tileUrl(const QString& urlTemplate, TileId tile, bool highDensity) {
  static const QString kHosts[] = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                   QStringLiteral("d")};
  QString url = urlTemplate;
  // Tiles from tilesCovering have non-negative x and y, so the host index stays within 0..3.
  url.replace(QStringLiteral("{s}"), kHosts[(tile.x + tile.y) % 4]);
  url.replace(QStringLiteral("{z}"), QString::number(tile.z));
  url.replace(QStringLiteral("{x}"), QString::number(tile.x));
  url.replace(QStringLiteral("{y}"), QString::number(tile.y));
  // {r} becomes @2x for high density and is removed otherwise.
  url.replace(QStringLiteral("{r}"), highDensity ? QStringLiteral("@2x") : QString());
  return url;
}

}  // namespace tamrik::map

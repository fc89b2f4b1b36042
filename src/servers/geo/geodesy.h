#pragma once

#include <optional>

namespace tamrik {

// A geographic point in degrees (WGS-84).
struct GeoPoint {
  double lat = 0.0;
  double lon = 0.0;

  bool operator==(const GeoPoint&) const = default;
  bool isFinite() const;
};

// How an ellipsoid distance was found.
enum class GeodesicMethod { vincenty, geographicLib };

struct GeodesicDistance {
  double meters = 0.0;
  GeodesicMethod method = GeodesicMethod::vincenty;
};

// The distance on the WGS-84 ellipsoid by Vincenty's inverse formula. Vincenty's
// iteration does not converge for nearly antipodal points; there the answer comes
// from GeographicLib's geodesic instead, so the result is always a finite number.
// Points that are not finite, or whose latitude lies outside -90..90, give none.
std::optional<GeodesicDistance> ellipsoidDistance(GeoPoint from, GeoPoint to);

// Vincenty alone: none when it does not converge within its iteration cap.
std::optional<double> vincentyMeters(GeoPoint from, GeoPoint to);
// GeographicLib's inverse geodesic alone.
std::optional<double> geographicLibMeters(GeoPoint from, GeoPoint to);

// The distance in whole metres / whole kilometres (rounded half away from zero);
// none for refused points.
std::optional<long long> distanceWholeMeters(GeoPoint from, GeoPoint to);
std::optional<long long> distanceWholeKm(GeoPoint from, GeoPoint to);

}  // namespace tamrik

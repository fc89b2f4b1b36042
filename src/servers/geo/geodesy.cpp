/*
 * Finds the distance between two WGS-84 points on the ellipsoid. Vincenty's inverse iteration is
 * tried first; when it gives none, GeographicLib's inverse geodesic is used. Every entry point
 * refuses a point that is not finite or whose latitude lies outside -90..90; longitude is not
 * range-checked. The whole-unit functions round the chosen distance with llround.
 */
#include "servers/geo/geodesy.h"

#include <GeographicLib/Geodesic.hpp>
#include <cmath>
#include <numbers>

namespace tamrik {

namespace {

constexpr double kA = 6378137.0;
constexpr double kF = 1.0 / 298.257223563;
// The semi-minor axis b = a(1 − f), about 6356752.3 m.
constexpr double kB = kA * (1.0 - kF);
// The iteration stops once lambda changes by less than the tolerance, in radians, or after the
// cap.
constexpr int kMaxIterations = 200;
constexpr double kTolerance = 1e-12;

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

bool acceptable(GeoPoint p) { return p.isFinite() && std::fabs(p.lat) <= 90.0; }

}  // namespace

bool GeoPoint::isFinite() const { return std::isfinite(lat) && std::isfinite(lon); }

std::optional<double> vincentyMeters(GeoPoint from, GeoPoint to) {
  if (!acceptable(from) || !acceptable(to)) return std::nullopt;
  // The longitude difference the short way round, so the iteration starts within -π..π.
  double dLon = std::fmod(to.lon - from.lon, 360.0);
  // Example: from 170 to -170 gives fmod(-340, 360) = -340, then +360 = 20 degrees, not -340.
  if (dLon > 180.0) dLon -= 360.0;
  if (dLon < -180.0) dLon += 360.0;
  const double L = radians(dLon);
  // Reduced latitudes: tan U = (1 − f) tan φ.
  const double U1 = std::atan((1.0 - kF) * std::tan(radians(from.lat)));
  const double U2 = std::atan((1.0 - kF) * std::tan(radians(to.lat)));
  const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
  const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);

  double lambda = L;
  double sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
  bool converged = false;
  for (int i = 0; i < kMaxIterations; ++i) {
    const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
    const double t1 = cosU2 * sinLambda;
    const double t2 = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
    sinSigma = std::sqrt(t1 * t1 + t2 * t2);
    if (sinSigma == 0.0) return 0.0;  // the same point
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    sigma = std::atan2(sinSigma, cosSigma);
    const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
    cosSqAlpha = 1.0 - sinAlpha * sinAlpha;
    // On the equator cos²α is 0 and cos 2σm is undefined; its term then vanishes.
    cos2SigmaM = cosSqAlpha != 0.0 ? cosSigma - 2.0 * sinU1 * sinU2 / cosSqAlpha : 0.0;
    const double C = kF / 16.0 * cosSqAlpha * (4.0 + kF * (4.0 - 3.0 * cosSqAlpha));
    const double previous = lambda;
    lambda = L + (1.0 - C) * kF * sinAlpha *
                     (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)));
    if (!std::isfinite(lambda)) return std::nullopt;
    // Past π the iteration has wandered off: the antipodal case it cannot solve.
    if (std::fabs(lambda) > std::numbers::pi) return std::nullopt;
    // Convergence is judged on lambda alone; sigma and the α terms from this pass feed the series
    // below.
    if (std::fabs(lambda - previous) < kTolerance) {
      converged = true;
      break;
    }
  }
  // None here, rather than an unconverged figure, lets ellipsoidDistance fall back to
  // GeographicLib.
  if (!converged) return std::nullopt;
  // u² = cos²α (a² − b²) / b² drives the series coefficients A and B, and the distance is s =
  // b·A·(σ − Δσ).
  const double uSq = cosSqAlpha * (kA * kA - kB * kB) / (kB * kB);
  const double A = 1.0 + uSq / 16384.0 * (4096.0 + uSq * (-768.0 + uSq * (320.0 - 175.0 * uSq)));
  const double B = uSq / 1024.0 * (256.0 + uSq * (-128.0 + uSq * (74.0 - 47.0 * uSq)));
  const double deltaSigma =
      B * sinSigma *
      (cos2SigmaM + B / 4.0 *
                        (cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM) -
                         B / 6.0 * cos2SigmaM * (-3.0 + 4.0 * sinSigma * sinSigma) *
                             (-3.0 + 4.0 * cos2SigmaM * cos2SigmaM)));
  const double meters = kB * A * (sigma - deltaSigma);
  if (!std::isfinite(meters)) return std::nullopt;
  return meters;
}

std::optional<double> geographicLibMeters(GeoPoint from, GeoPoint to) {
  if (!acceptable(from) || !acceptable(to)) return std::nullopt;
  try {
    double meters = 0.0;
    // Inverse writes the geodesic length in metres into its last argument.
    GeographicLib::Geodesic::WGS84().Inverse(from.lat, from.lon, to.lat, to.lon, meters);
    if (!std::isfinite(meters)) return std::nullopt;
    return meters;
  } catch (...) {
    // A distance that cannot be worked out is none, as for an unacceptable point.
    return std::nullopt;
  }
}

std::optional<GeodesicDistance> ellipsoidDistance(GeoPoint from, GeoPoint to) {
  if (!acceptable(from) || !acceptable(to)) return std::nullopt;
  // The method that produced the figure is recorded alongside it.
  if (const auto v = vincentyMeters(from, to)) return GeodesicDistance{*v, GeodesicMethod::vincenty};
  if (const auto g = geographicLibMeters(from, to)) return GeodesicDistance{*g, GeodesicMethod::geographicLib};
  return std::nullopt;
}

std::optional<long long> distanceWholeMeters(GeoPoint from, GeoPoint to) {
  const auto d = ellipsoidDistance(from, to);
  if (!d) return std::nullopt;
  // Halves round away from zero: 1500.5 m gives 1501.
  return std::llround(d->meters);
}

std::optional<long long> distanceWholeKm(GeoPoint from, GeoPoint to) {
  const auto d = ellipsoidDistance(from, to);
  if (!d) return std::nullopt;
  // The division by 1000 comes before rounding: 2499 m gives 2 km and 2500 m gives 3 km.
  return std::llround(d->meters / 1000.0);
}

}  // namespace tamrik

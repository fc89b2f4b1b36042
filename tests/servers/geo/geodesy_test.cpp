/*
 * Tests the ellipsoid distance functions against each other: vincentyMeters is compared with
 * geographicLibMeters, which serves as the oracle, and ellipsoidDistance must report which of the
 * two methods produced its answer. A parameterized table of ordinary pairs pins Vincenty to the
 * oracle within a millimetre and pins the whole-metre result. Separate cases check that nearly
 * antipodal pairs stay finite and in range, that bad points are refused, and that whole kilometres
 * are rounded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "servers/geo/geodesy.h"

namespace tamrik {
namespace {

struct DistanceCase {
  const char* name;
  GeoPoint a;
  GeoPoint b;
  long long expectedMeters;  // whole metres from an independent geodesic solver
};

// Empty fixture that only carries the DistanceCase parameter; no state is shared between cases.
class OrdinaryPairs : public ::testing::TestWithParam<DistanceCase> {};

// Checks three things for each pair: Vincenty matches the oracle, ellipsoidDistance picks Vincenty
// for it, and the rounded metre count matches the stored figure.
TEST_P(OrdinaryPairs, VincentyAgreesWithGeographicLibWithinAMillimetre) {
  const auto& c = GetParam();
  const auto vincenty = vincentyMeters(c.a, c.b);
  const auto oracle = geographicLibMeters(c.a, c.b);
  ASSERT_TRUE(vincenty.has_value()) << c.name;
  ASSERT_TRUE(oracle.has_value());
  EXPECT_NEAR(*vincenty, *oracle, 0.001) << c.name;
  const auto chosen = ellipsoidDistance(c.a, c.b);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->method, GeodesicMethod::vincenty);
  EXPECT_EQ(distanceWholeMeters(c.a, c.b), c.expectedMeters) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, OrdinaryPairs,
    ::testing::Values(DistanceCase{"RU-TR", {55.7558, 37.6173}, {41.0082, 28.9784}, 1757091},
                      DistanceCase{"US-JP", {40.7128, -74.006}, {35.6762, 139.6503}, 10875724},
                      DistanceCase{"DE-NL", {50.1109, 8.6821}, {52.3676, 4.9041}, 364114},
                      DistanceCase{"coincident", {41.0082, 28.9784}, {41.0082, 28.9784}, 0},
                      DistanceCase{"across the 180th meridian", {-17.7, 179.5}, {-16.5, -179.8}, 152273},
                      DistanceCase{"pole to equator", {90, 0}, {0, 0}, 10001966},
                      DistanceCase{"along the equator", {0, 0}, {0, 90}, 10018754},
                      DistanceCase{"SG-GB", {1.3521, 103.8198}, {51.5074, -0.1278}, 10852378}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in test names, so "across the 180th
      // meridian" becomes "across_the_180th_meridian".
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(Geodesy, NearlyAntipodalPairsGiveAFiniteDistance) {
  const struct {
    GeoPoint a, b;
  } cases[] = {
      {{0, 0}, {0, 180}},
      {{0, 0}, {0.5, 179.7}},
      {{-1.0, -76.5}, {1.3521, 103.8198}},
      {{-41.0082, -151.0216}, {41.0082, 28.9784}},  // the antipode of the fallback point
      {{-41.0, -151.0}, {41.0082, 28.9784}},
      {{89.9, 0}, {-89.9, 180}},
  };
  for (const auto& c : cases) {
    const auto d = ellipsoidDistance(c.a, c.b);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(std::isfinite(d->meters));
    // Half the meridian is about 20,004 km; nothing on the ellipsoid is farther.
    EXPECT_GT(d->meters, 19'000'000.0);
    // The upper bound sits just under half the meridian, so a result that walked the long way
    // round would fail here.
    EXPECT_LT(d->meters, 20'004'000.0);
    const auto oracle = geographicLibMeters(c.a, c.b);
    ASSERT_TRUE(oracle.has_value());
    EXPECT_NEAR(d->meters, *oracle, 0.001);
  }
  // The equatorial antipodes are the textbook case where the iteration never settles.
  EXPECT_FALSE(vincentyMeters({0, 0}, {0, 180}).has_value());
  // Vincenty gives nothing for this pair, so ellipsoidDistance reports the oracle as its method.
  EXPECT_EQ(ellipsoidDistance({0, 0}, {0, 180})->method, GeodesicMethod::geographicLib);
}

TEST(Geodesy, RefusesPointsThatAreNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const GeoPoint good{41.0, 29.0};
  // GeoPoint{91, 0} is finite but past the pole, so points out of latitude range are refused as
  // well as NaN and infinities.
  for (const GeoPoint bad : {GeoPoint{nan, 0}, GeoPoint{0, nan}, GeoPoint{inf, 0}, GeoPoint{0, -inf},
                             GeoPoint{91, 0}}) {
    EXPECT_FALSE(ellipsoidDistance(good, bad).has_value());
    EXPECT_FALSE(ellipsoidDistance(bad, good).has_value());
    // The whole-kilometre helper refuses the same inputs rather than rounding a missing value.
    EXPECT_FALSE(distanceWholeKm(bad, good).has_value());
  }
}

TEST(Geodesy, RoundsToWholeKilometres) {
  // These round rather than truncate: 1757091 m gives 1757, while 10875724 m gives 10876.
  EXPECT_EQ(distanceWholeKm({55.7558, 37.6173}, {41.0082, 28.9784}), 1757);
  EXPECT_EQ(distanceWholeKm({40.7128, -74.006}, {35.6762, 139.6503}), 10876);
}

}  // namespace
}  // namespace tamrik

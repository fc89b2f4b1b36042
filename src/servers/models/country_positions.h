#pragma once

#include <QStringView>
#include <optional>
#include <utility>

namespace tamrik {

// A representative point (latitude, longitude in degrees) of the country with
// this upper-case ISO 3166-1 alpha-2 code; none for a code that names no
// country ("EU", "XX", "", lower case).
std::optional<std::pair<double, double>> countryPosition(QStringView code);

// How many codes the table knows.
qsizetype countryPositionCount();

}  // namespace tamrik

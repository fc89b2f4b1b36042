#pragma once

#include <QLatin1StringView>
#include <QString>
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
// The table's entries by index (0 to the count), in code order: the upper-case
// code and the country's English short name.
QLatin1StringView countryCodeAt(qsizetype index);
QString countryNameAt(qsizetype index);

}  // namespace tamrik

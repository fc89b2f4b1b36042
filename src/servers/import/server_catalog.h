#pragma once

#include <QList>
#include <QString>

#include "servers/models/server.h"

namespace tamrik {

// The importer's location guess. The importer guesses no cities, so `city` holds
// the English country name too.
struct CityInfo {
  QString city;
  QString countryCode;  // two upper-case letters; "UN" when nothing matched
  QString country;      // "Unknown" when nothing matched
  double latitude = 0.0;
  double longitude = 0.0;

  bool operator==(const CityInfo&) const = default;
};

struct ServerCatalog {
  // Merges by id in order of first appearance. A repeated id takes the later
  // server's data at the first one's position; its ping is the later ping when
  // that is a measurement (>= 1), else the one already stored. A list without
  // repeats comes back as it is (shared, not copied).
  static QList<Server> mergeServers(QList<Server> servers);
  // The same merge with the later server's data whole, ping included.
  static QList<Server> keepLastById(QList<Server> servers);
};

}  // namespace tamrik

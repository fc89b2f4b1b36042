#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>

#include "servers/geo/geodesy.h"

namespace tamrik {

// Reads one IP-geolocation answer: a JSON object with "latitude"/"lat" and
// "longitude"/"lon"/"lng" as numbers or numeric texts. None when the answer says
// "success": false, a value is missing or unreadable, not finite, out of range,
// or both are exactly 0 (the services' way of saying "unknown").
std::optional<GeoPoint> parseUserLocation(const QByteArray& body);

// Asks the IP-geolocation services in turn for the user's approximate position.
// Every lookup uses its own direct client (no application proxy, no shared
// connections) with 4-second limits; any failure moves on to the next service.
class UserLocationLookup {
 public:
  static constexpr std::chrono::milliseconds kLimit{4000};
  static constexpr qsizetype kMaxBodyBytes = 64 * 1024;

  // The public services the application asks; tests pass loopback addresses.
  static QStringList defaultServiceUrls();

  explicit UserLocationLookup(QStringList serviceUrls = defaultServiceUrls());

  QCoro::Task<std::optional<GeoPoint>> resolve() const;

  const QStringList& serviceUrls() const { return m_serviceUrls; }

 private:
  QStringList m_serviceUrls;
};

}  // namespace tamrik

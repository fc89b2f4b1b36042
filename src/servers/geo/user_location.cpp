#include "servers/geo/user_location.h"

#include <QUrl>
#include <cmath>

#include "common/json.h"
#include "common/text.h"
#include "servers/network/http_clients.h"

namespace tamrik {

namespace {

enum class Read { value, missing, bad };

std::pair<Read, double> readCoordinate(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = object.find(key);
    // An absent or null value falls through to the next name.
    if (it == object.end() || it->is_null()) continue;
    const Json& value = *it;
    if (value.is_number()) return {Read::value, value.get<double>()};
    if (value.is_string()) {
      const QString text = trimText(QString::fromStdString(value.get<std::string>()));
      bool ok = false;
      const double parsed = text.toDouble(&ok);
      if (!ok) return {Read::bad, 0.0};
      return {Read::value, parsed};
    }
    // Anything else (a boolean, an object) counts as missing.
    return {Read::missing, 0.0};
  }
  return {Read::missing, 0.0};
}

}  // namespace

std::optional<GeoPoint> parseUserLocation(const QByteArray& body) {
  const auto parsed = parseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  if (const auto it = object.find("success"); it != object.end() && it->is_boolean() && !it->get<bool>()) {
    return std::nullopt;
  }
  const auto [latRead, lat] = readCoordinate(object, {"latitude", "lat"});
  const auto [lonRead, lon] = readCoordinate(object, {"longitude", "lon", "lng"});
  if (latRead != Read::value || lonRead != Read::value) return std::nullopt;
  // Texts such as "NaN" and "inf" parse as numbers; they must not become a position.
  if (!std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
  if (std::fabs(lat) > 90.0 || std::fabs(lon) > 180.0) return std::nullopt;
  if (lat == 0.0 && lon == 0.0) return std::nullopt;
  return GeoPoint{lat, lon};
}

QStringList UserLocationLookup::defaultServiceUrls() {
  return {QStringLiteral("https://ipapi.co/json/"), QStringLiteral("https://ipwho.is/")};
}

UserLocationLookup::UserLocationLookup(QStringList serviceUrls) : m_serviceUrls(std::move(serviceUrls)) {}

QCoro::Task<std::optional<GeoPoint>> UserLocationLookup::resolve() const {
  const QStringList urls = m_serviceUrls;
  LowLevelHttpClient client(kLimit, ProxyChoice::direct);
  HttpLimits limits;
  limits.connect = kLimit;
  limits.head = kLimit;
  limits.inactivity = kLimit;
  limits.overall = 3 * kLimit;
  limits.maxBodyBytes = kMaxBodyBytes;
  HeaderList headers;
  headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
  std::optional<GeoPoint> found;
  for (const QString& url : urls) {
    HttpResponse response;
    bool answered = false;
    try {
      const QUrl address(url);
      response = co_await client.get(address, headers, limits);
      answered = true;
    } catch (...) {
      // A source that fails is skipped for the next one; none answering means no location.
    }
    if (!answered || response.status < 200 || response.status > 399) continue;
    found = parseUserLocation(response.body);
    if (found) break;
  }
  // Drops any connection still open, whatever happened above.
  client.close();
  co_return found;
}

}  // namespace tamrik

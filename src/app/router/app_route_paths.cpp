/*
 * Builds speed-test locations and parses them back: the id is percent-encoded into one path
 * segment, and parsing checks the prefix, takes one segment and decodes it.
 */
#include "app/router/app_route_paths.h"

#include <QUrl>

namespace tamrik {

namespace {
const QString kSpeedtestPrefix = QStringLiteral("/speedtest/");
}

QString AppRoutePaths::speedtest(const QString& serverId) {
  return kSpeedtestPrefix + QString::fromLatin1(QUrl::toPercentEncoding(serverId));
}

std::optional<QString> AppRoutePaths::speedtestServerId(const QString& encodedPath) {
  if (!encodedPath.startsWith(kSpeedtestPrefix)) return std::nullopt;
  const QString encoded = encodedPath.mid(kSpeedtestPrefix.size());
  // One segment only: an encoded id never holds a bare "/".
  if (encoded.isEmpty() || encoded.contains(QLatin1Char('/'))) return std::nullopt;
  // Decoding comes after the slash check, so an id encoded as "a%2Fb" passes as one segment and
  // comes back as "a/b".
  const QString id = QUrl::fromPercentEncoding(encoded.toUtf8());
  if (id.isEmpty()) return std::nullopt;
  return id;
}

}  // namespace tamrik

#include "app/update/drive_links.h"

#include <QUrl>
#include <QUrlQuery>

#include "common/text.h"

namespace tamrik {

namespace {

// The id goes into an address we build ourselves, so it is encoded: an id with
// "/", "?" or "#" must not change where the address points.
QString encodedId(const QString& id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }

}  // namespace

std::optional<QString> driveFileId(const QString& url, const QString& driveHost) {
  const QString host = driveHost.trimmed().toLower();
  if (host.isEmpty()) return std::nullopt;
  const QUrl parsed(trimText(url));
  if (!parsed.isValid() || !parsed.host().toLower().contains(host)) return std::nullopt;
  const QString fromQuery = trimText(QUrlQuery(parsed).queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded));
  if (!fromQuery.isEmpty()) return fromQuery;
  // Split before decoding, so an encoded "/" stays part of its segment.
  const QStringList segments = parsed.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
  for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i] != QLatin1String("d")) continue;
    const QString id = trimText(QUrl::fromPercentEncoding(segments[i + 1].toUtf8()));
    if (!id.isEmpty()) return id;
    break;
  }
  return std::nullopt;
}

QString driveViewUrl(const QString& fileId, const QString& driveHost) {
  return QStringLiteral("https://") + driveHost.trimmed() + QStringLiteral("/file/d/") + encodedId(fileId) +
         QStringLiteral("/view");
}

QString normalizeDriveDownloadUrl(const QString& url, const QString& driveHost) {
  const auto id = driveFileId(url, driveHost);
  if (!id) return trimText(url);
  return QStringLiteral("https://") + driveHost.trimmed() + QStringLiteral("/uc?export=download&id=") + encodedId(*id);
}

QString normalizeDriveOpenUrl(const QString& url, const QString& driveHost) {
  const auto id = driveFileId(url, driveHost);
  if (!id) return trimText(url);
  return driveViewUrl(*id, driveHost);
}

}  // namespace tamrik

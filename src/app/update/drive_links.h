#pragma once

#include <QString>
#include <optional>

namespace tamrik {

// Share links of the file-sharing service the update files and remote documents
// live on. A link belongs to the service when its host, lower-cased, contains the
// service's host name; its file id is the "id" query value, else the path segment
// after a "d" segment (blank ids count as none).
inline constexpr const char* kDefaultDriveHost = "drive.google.com";

std::optional<QString> driveFileId(const QString& url, const QString& driveHost);

// "https://<host>/uc?export=download&id=<id>" for a service link with an id; any
// other link trimmed and unchanged.
QString normalizeDriveDownloadUrl(const QString& url, const QString& driveHost);
// "https://<host>/file/d/<id>/view" for a service link with an id; any other link
// trimmed and unchanged.
QString normalizeDriveOpenUrl(const QString& url, const QString& driveHost);
QString driveViewUrl(const QString& fileId, const QString& driveHost);

}  // namespace tamrik

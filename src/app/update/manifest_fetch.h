#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;

namespace tamrik {

struct ManifestFetchLimits {
  std::chrono::milliseconds connect{8000};  // until the request is on the wire
  std::chrono::milliseconds receive{10000};  // from then until the whole answer is in
  qint64 maxBodyBytes = 1024 * 1024;        // a manifest is a few hundred bytes
};

// GETs a small document directly (no proxy), with "Cache-Control" and "Pragma"
// set to "no-cache", following redirects that do not lower security. Throws
// AppError for a status outside 200–299 ("HTTP 404") and for transport failures,
// whose texts name the kind of failure ("Connection timed out …", "Failed to
// connect …", "Unable to resolve host …", "Network is unreachable") so callers
// can tell passing network trouble from a broken document.
QCoro::Task<QByteArray> fetchManifestBody(QNetworkAccessManager& http, QUrl url, ManifestFetchLimits limits);

}  // namespace tamrik

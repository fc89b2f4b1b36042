#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QSslCertificate>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "servers/network/address_guard.h"
#include "servers/network/http_headers.h"

class QNetworkAccessManager;

namespace tamrik {

// Request headers in the order they are sent.
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Replaces a header (names compared ignoring case, first place kept) or appends it.
void setHeader(HeaderList& headers, const QByteArray& name, const QByteArray& value);
std::optional<QByteArray> findHeader(const HeaderList& headers, const QByteArray& name);

// Every wait of one request is bounded: reaching the server, its response head,
// each pause in the body, the whole exchange; and the body's size, which holds
// while reading: a declared length over it fails before the body comes, and at
// most one read buffer waits unread.
struct HttpLimits {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds head{30000};
  std::chrono::milliseconds inactivity{30000};
  std::chrono::milliseconds overall{120000};
  qsizetype maxBodyBytes = 16 * 1024 * 1024;
  // When set, redirects are followed one at a time, and one from a public host
  // to an internal address is refused. Names are looked up only when allowed
  // (not through the core proxy, whose names are resolved inside the tunnel).
  std::shared_ptr<const InternalAddressGuard> addressGuard;
  bool guardMayLookUp = true;
};

// How much of a body the network layer holds before it is read.
inline constexpr qint64 kHttpReadBufferBytes = 1024 * 1024;
// The network layer drops every field of a response head past its own size
// limits; such an answer fails with this text.
inline constexpr char kResponseHeaderTooLarge[] = "response header too large";

struct HttpResponse {
  int status = 0;
  QUrl url;             // after redirects
  HttpHeaders headers;  // lower-case names, every value
  QByteArray body;

  std::optional<QString> header(const QString& name) const { return headerValue(headers, {name}); }
  bool isSuccess() const { return status >= 200 && status <= 299; }
};

// Extra checks on one exchange: a certificate pin check for TLS peers.
struct TransferHooks {
  std::function<bool(const QSslCertificate&, const QString& host)> acceptCertificate;
  bool checkEveryCertificate = false;  // run acceptCertificate on every TLS answer
};

// Sends a GET through the manager and reads the answer within the limits. Any HTTP
// answer comes back as a response (the caller judges the status); no answer, an
// oversized head or a refused redirect throws NetworkError or TimeoutError, an
// oversized body FormatError. Texts carry the address reduced to scheme and host.
QCoro::Task<HttpResponse> performGet(QNetworkAccessManager* manager, QNetworkRequest request, HttpLimits limits,
                                     TransferHooks hooks = {});

}  // namespace tamrik

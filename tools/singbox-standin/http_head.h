#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>

namespace standin {

// The head of one HTTP/1.x request.
struct HttpHead {
  QByteArray method;
  QByteArray target;
  QByteArray version;
  QList<QPair<QByteArray, QByteArray>> headers;
  qsizetype length = 0;  // bytes of the head, blank line included

  QByteArray header(const QByteArray& name) const;
};

// Parses a complete head at the start of buffer; none while it is incomplete or
// when it is malformed (malformed is told apart by *bad).
std::optional<HttpHead> parseHttpHead(const QByteArray& buffer, bool* bad);

QByteArray httpResponse(int status, const QByteArray& contentType, const QByteArray& body);
QByteArray statusText(int status);

// A running sum of the bytes relayed by every inbound.
struct TrafficCounters {
  qint64 upload = 0;
  qint64 download = 0;
};

}  // namespace standin

#include "http_head.h"

namespace standin {

// The search is linear and case-insensitive. With duplicate names the first one wins, and a
// missing header yields an empty array.
QByteArray HttpHead::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

std::optional<HttpHead> parseHttpHead(const QByteArray& buffer, bool* bad) {
  *bad = false;
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0) {
    // With no blank line yet, the head is only incomplete. Past 64 KiB it is reported as malformed
    // instead.
    if (buffer.size() > 64 * 1024) *bad = true;
    return std::nullopt;
  }
  // Splitting on LF alone leaves a CR on each line; the trimmed() calls remove it.
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
    *bad = true;
    return std::nullopt;
  }
  HttpHead head;
  head.method = requestLine[0];
  head.target = requestLine[1];
  head.version = requestLine[2];
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
      *bad = true;
      return std::nullopt;
    }
    head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  // The four CRLF CRLF bytes are counted, so buffer.mid(length) starts at the first body byte.
  head.length = end + 4;
  return head;
}

QByteArray statusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

QByteArray httpResponse(int status, const QByteArray& contentType, const QByteArray& body) {
  QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
  if (!contentType.isEmpty()) response += "Content-Type: " + contentType + "\r\n";
  response += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return response;
}

}  // namespace standin

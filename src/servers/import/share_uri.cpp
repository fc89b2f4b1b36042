#include "servers/import/share_uri.h"

#include "common/text.h"
#include "servers/import/import_text.h"

namespace tamrik {

namespace {

bool isHex(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool isForbiddenHostChar(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x20 || u == 0x7F) return true;
  if (isSpaceOrBom(c)) return true;
  switch (u) {
    case '<': case '>': case '"': case '{': case '}': case '|': case '\\': case '^': case '`':
    case '[': case ']': case ':':
      return true;
    default:
      return false;
  }
}

// Digits only, 1..65535. Long digit runs are refused before they could overflow.
std::optional<int> parsePortDigits(QStringView text) {
  if (text.isEmpty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c.unicode() - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return value;
}

bool isIpv6LiteralChar(QChar c) {
  const char16_t u = c.unicode();
  return isHex(c) || u == ':' || u == '.';
}

}  // namespace

std::optional<QString> decodeUriComponent(const QString& text) {
  if (!text.contains(u'%')) return text;
  bool stray = false;
  for (qsizetype i = text.indexOf(u'%'); i >= 0 && !stray; i = text.indexOf(u'%', i + 1))
    stray = !(i + 2 < text.size() && isHex(text.at(i + 1)) && isHex(text.at(i + 2)));
  if (!stray) return percentDecodeStrict(text);
  QString escaped;
  escaped.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == u'%' && !(i + 2 < text.size() && isHex(text.at(i + 1)) && isHex(text.at(i + 2)))) {
      escaped += QStringLiteral("%25");
    } else {
      escaped += c;
    }
  }
  return percentDecodeStrict(escaped);
}

std::optional<ShareUri> splitShareUri(const QString& link) {
  const qsizetype schemeEnd = link.indexOf(QStringLiteral("://"));
  if (schemeEnd <= 0) return std::nullopt;
  ShareUri uri;
  uri.scheme = link.left(schemeEnd);

  const qsizetype authorityStart = schemeEnd + 3;
  qsizetype authorityEnd = link.size();
  for (qsizetype i = authorityStart; i < link.size(); ++i) {
    const char16_t u = link.at(i).unicode();
    if (u == '/' || u == '?' || u == '#') {
      authorityEnd = i;
      break;
    }
  }
  const QStringView authority = QStringView(link).mid(authorityStart, authorityEnd - authorityStart);

  // The rest: path, query, fragment.
  qsizetype pos = authorityEnd;
  const qsizetype hashAt = link.indexOf(u'#', pos);
  const qsizetype restEnd = hashAt < 0 ? link.size() : hashAt;
  if (hashAt >= 0) uri.fragment = link.mid(hashAt + 1);
  const qsizetype queryAt = link.indexOf(u'?', pos);
  if (queryAt >= 0 && queryAt < restEnd) {
    uri.path = link.mid(pos, queryAt - pos);
    uri.query = link.mid(queryAt + 1, restEnd - queryAt - 1);
  } else {
    uri.path = link.mid(pos, restEnd - pos);
  }

  // Authority: user information up to the last "@", then host and port.
  QStringView hostPort = authority;
  const qsizetype at = authority.lastIndexOf(u'@');
  if (at >= 0) {
    uri.userInfo = authority.left(at).toString();
    hostPort = authority.mid(at + 1);
  }

  QStringView hostText;
  QStringView portText;
  bool hasPort = false;
  if (hostPort.startsWith(u'[')) {
    const qsizetype close = hostPort.indexOf(u']');
    if (close < 0) return std::nullopt;
    hostText = hostPort.mid(1, close - 1);
    if (hostText.isEmpty()) return std::nullopt;
    for (QChar c : hostText)
      if (!isIpv6LiteralChar(c)) return std::nullopt;
    if (!hostText.contains(u':')) return std::nullopt;
    const QStringView after = hostPort.mid(close + 1);
    if (!after.isEmpty()) {
      if (!after.startsWith(u':')) return std::nullopt;
      portText = after.mid(1);
      hasPort = true;
    }
  } else {
    const qsizetype colon = hostPort.indexOf(u':');
    if (colon >= 0) {
      hostText = hostPort.left(colon);
      portText = hostPort.mid(colon + 1);
      hasPort = true;
    } else {
      hostText = hostPort;
    }
    for (QChar c : hostText)
      if (isForbiddenHostChar(c)) return std::nullopt;
  }

  if (hasPort && !portText.isEmpty()) {
    const auto port = parsePortDigits(portText);
    if (!port) return std::nullopt;
    uri.port = port;
  }
  uri.host = import_text::lower(hostText.toString());
  return uri;
}

}  // namespace tamrik

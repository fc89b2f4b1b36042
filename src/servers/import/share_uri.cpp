/*
 * Splits share links into scheme, user information, host, port or port list, path, query and
 * fragment. splitShareUriView does the work on views into the link, so only the host and the port
 * list are new data, and splitShareUri copies those views into strings of their own. An
 * unbracketed host written with escapes is decoded by decodeUriComponent and then checked
 * character by character with isForbiddenHostChar. Port text goes to parsePortDigits, or to
 * parsePortList when a hopping list is allowed and the text holds "," or "-".
 */
#include "servers/import/share_uri.h"

#include "common/text.h"
#include "servers/import/import_text.h"

namespace tamrik {

// The port is cut off at the first colon before this check runs, so a ':' still in an unbracketed
// host can only come from an escape such as "%3A". Bracketed IPv6 hosts are never passed here.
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

namespace {

// ASCII digits and letters only; a full-width digit or letter is not hex.
bool isHex(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Digits only, 1..65535. Long digit runs are refused before they could overflow.
std::optional<int> parsePortDigits(QStringView text) {
  // At most five digits keeps the value at or below 99999, so the int below cannot overflow.
  // "65536" passes this length test and is refused by the range test further down. Empty text
  // fails, so "host:" never reaches this call.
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

// decodeUriComponent for any text, through its UTF-8 form.
std::optional<QString> decodeThroughUtf8(const QString& text) {
  // First pass: look for any "%" that is not followed by two hex digits. The loop stops at the
  // first one found.
  bool stray = false;
  for (qsizetype i = text.indexOf(u'%'); i >= 0 && !stray; i = text.indexOf(u'%', i + 1))
    stray = !(i + 2 < text.size() && isHex(text.at(i + 1)) && isHex(text.at(i + 2)));
  // When every "%" starts a valid escape, the text can go to the strict decoder as it is.
  if (!stray) return percentDecodeStrict(text);
  QString escaped;
  escaped.reserve(text.size() + 8);
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // A stray "%" is rewritten as "%25", so the strict decoder reads it back as a literal "%". For
    // example, "50%off%20" becomes "50%25off%20", which decodes to "50%off ".
    if (c == u'%' && !(i + 2 < text.size() && isHex(text.at(i + 1)) && isHex(text.at(i + 2)))) {
      escaped += QStringLiteral("%25");
    } else {
      escaped += c;
    }
  }
  return percentDecodeStrict(escaped);
}

// The same two-hex-digit test decodeThroughUtf8 writes inline. It needs i + 2 < size, so "%4" at
// the end of the text is not an escape.
bool isHexAt(QStringView text, qsizetype i) {
  return i + 2 < text.size() && isHex(text.at(i + 1)) && isHex(text.at(i + 2));
}

// Callers must check isHex first. OR-ing 0x20 folds an upper-case letter to lower case: 'F' (0x46)
// becomes 'f' (0x66), giving 0x66 - 'a' + 10 = 15.
int hexValueOf(QChar c) {
  const char16_t u = c.unicode();
  if (u <= '9') return u - '0';
  return (u | 0x20) - 'a' + 10;
}

}  // namespace

// Text without a "%" comes back as the same QString, with no decoding and no new buffer.
std::optional<QString> decodeUriComponent(const QString& text) {
  if (!text.contains(u'%')) return text;
  return decodeUriComponent(QStringView(text));
}

std::optional<QString> decodeUriComponent(QStringView text) {
  if (!text.contains(u'%')) return text.toString();
  // ASCII text (the usual escaped name) is its own UTF-8: its escapes are decoded
  // straight into bytes, a "%" that starts no escape kept as it is.
  QVarLengthArray<char, 256> bytes;
  bool beyondAscii = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text.at(i).unicode();
    // The byte path copies each character as one byte, which is only correct for ASCII. Any
    // character at or above 0x80 therefore sends the whole text through its UTF-8 form.
    if (u >= 0x80) return decodeThroughUtf8(text.toString());
    if (u == '%' && isHexAt(text, i)) {
      // Two hex digits make one byte. For example, "%C3" gives 12 * 16 + 3 = 195.
      const char byte = char(hexValueOf(text.at(i + 1)) * 16 + hexValueOf(text.at(i + 2)));
      // Records whether any decoded byte lies outside ASCII, which decides below whether a UTF-8
      // check is needed.
      beyondAscii = beyondAscii || uchar(byte) >= 0x80;
      bytes.append(byte);
      // Skips the two hex digits just read. The loop's own increment then steps past the escape.
      i += 2;
    } else {
      // Plain ASCII and a "%" that starts no escape are kept as they are.
      bytes.append(char(u));
    }
  }
  // When every byte is below 0x80, Latin-1 and UTF-8 read the bytes the same way, so this
  // conversion cannot fail.
  if (!beyondAscii) return QString::fromLatin1(bytes.constData(), bytes.size());
  // fromRawData wraps the local buffer without copying it. The strict decoder turns an invalid
  // sequence into none, for example a lone "%C3".
  return decodeUtf8Strict(QByteArray::fromRawData(bytes.constData(), bytes.size()));
}

// Each comma-separated item is one port or an "N-M" run. For example, "443,20000-30000" gives
// {443,443} and {20000,30000}. An empty item, as in "443,,80" or a trailing comma, fails because
// parsePortDigits refuses empty text.
std::optional<QList<PortRange>> parsePortList(QStringView text) {
  QList<PortRange> ranges;
  for (qsizetype from = 0;;) {
    qsizetype comma = text.indexOf(u',', from);
    if (comma < 0) comma = text.size();
    const QStringView item = text.mid(from, comma - from);
    // Only the first dash splits a run. In "1-2-3" the right side is "2-3", which fails the digit
    // test.
    const qsizetype dash = item.indexOf(u'-');
    const auto first = parsePortDigits(dash < 0 ? item : item.left(dash));
    const auto last = dash < 0 ? first : parsePortDigits(item.mid(dash + 1));
    // A run written backwards, such as "500-400", fails. A single port is stored as a run with the
    // same start and end.
    if (!first || !last || *first > *last) return std::nullopt;
    ranges.append({*first, *last});
    // The item that reaches the end of the text is the last one. Empty text gives one empty item,
    // and so none.
    if (comma == text.size()) return ranges;
    from = comma + 1;
  }
}

// The host and the port list are already owned values, so they are moved; the other parts are
// views copied into strings.
std::optional<ShareUri> splitShareUri(const QString& link, UriPorts ports) {
  auto view = splitShareUriView(link, ports);
  if (!view) return std::nullopt;
  ShareUri uri;
  uri.scheme = view->scheme.toString();
  uri.userInfo = view->userInfo.toString();
  uri.host = std::move(view->host);
  uri.port = view->port;
  uri.portList = std::move(view->portList);
  uri.path = view->path.toString();
  uri.query = view->query.toString();
  uri.fragment = view->fragment.toString();
  return uri;
}

std::optional<ShareUriView> splitShareUriView(QStringView link, UriPorts ports) {
  // The scheme ends at the first "://". A result of zero or less means the scheme is empty or the
  // separator is missing.
  const qsizetype schemeEnd = link.indexOf(u"://");
  if (schemeEnd <= 0) return std::nullopt;
  ShareUriView uri;
  uri.scheme = link.left(schemeEnd);

  const qsizetype authorityStart = schemeEnd + 3;
  qsizetype authorityEnd = link.size();
  // The authority ends at the first '/', '?' or '#' after "://", or at the end of the link.
  for (qsizetype i = authorityStart; i < link.size(); ++i) {
    const char16_t u = link.at(i).unicode();
    if (u == '/' || u == '?' || u == '#') {
      authorityEnd = i;
      break;
    }
  }
  const QStringView authority = link.mid(authorityStart, authorityEnd - authorityStart);

  // The rest: path, query, fragment.
  qsizetype pos = authorityEnd;
  // The fragment starts at the first '#' after the authority. A '?' is taken as the query start
  // only when it comes before that '#', so a '?' inside the fragment stays in the fragment.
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
    uri.userInfo = authority.left(at);
    hostPort = authority.mid(at + 1);
  }

  QStringView hostText;
  QStringView portText;
  bool hasPort = false;
  // In the bracketed form only hex digits, colons and dots may stand between the brackets, and no
  // percent decoding happens.
  const bool bracketed = hostPort.startsWith(u'[');
  if (bracketed) {
    const qsizetype close = hostPort.indexOf(u']');
    if (close < 0) return std::nullopt;
    hostText = hostPort.mid(1, close - 1);
    if (hostText.isEmpty()) return std::nullopt;
    for (QChar c : hostText)
      if (!isIpv6LiteralChar(c)) return std::nullopt;
    if (!hostText.contains(u':')) return std::nullopt;
    const QStringView after = hostPort.mid(close + 1);
    // Only ":port" or nothing may follow ']', so "[::1]x" fails. "[::1]:" sets hasPort but leaves
    // empty port text, which gives no port.
    if (!after.isEmpty()) {
      if (!after.startsWith(u':')) return std::nullopt;
      portText = after.mid(1);
      hasPort = true;
    }
  } else {
    // The first colon splits host from port. "h:443:1" leaves "443:1" as port text, which fails
    // the digit test.
    const qsizetype colon = hostPort.indexOf(u':');
    if (colon >= 0) {
      hostText = hostPort.left(colon);
      portText = hostPort.mid(colon + 1);
      hasPort = true;
    } else {
      hostText = hostPort;
    }
  }
  // An escaped host is checked as what it stands for.
  QString host = hostText.toString();
  // Only unbracketed hosts can hold "%"; the bracketed character check above already refuses it. A
  // decode failure, such as invalid UTF-8, fails the whole split.
  if (!bracketed && host.contains(u'%')) {
    auto decoded = decodeUriComponent(hostText);
    if (!decoded) return std::nullopt;
    host = std::move(*decoded);
  }
  if (!bracketed) {
    for (QChar c : host)
      if (isForbiddenHostChar(c)) return std::nullopt;
  }

  // A colon with nothing after it leaves the port as none instead of failing.
  if (hasPort && !portText.isEmpty()) {
    // A single port in hopping mode takes the plain path below, so its portList stays empty.
    const bool isList = ports == UriPorts::hoppingList &&
                        (portText.contains(u',') || portText.contains(u'-'));
    if (isList) {
      auto list = parsePortList(portText);
      if (!list) return std::nullopt;
      // parsePortList returns at least one range whenever it succeeds, so first() is always valid
      // here.
      uri.port = list->first().first;
      uri.portList = std::move(*list);
    } else {
      const auto port = parsePortDigits(portText);
      if (!port) return std::nullopt;
      uri.port = port;
    }
  }
  // The host is lower-cased only after it has passed the checks, and is stored as its own string.
  uri.host = import_text::lower(host);
  return uri;
}

}  // namespace tamrik

/*
 * Turns loosely written subscription metadata into plain values: quoted, percent-escaped or base64
 * text into one cleaned string, numbers and dates into integers and Unix seconds. decodeMetaText
 * strips matching quotes, percent-decodes up to three times and then decodes base64 through
 * decodeReadableBase64, which rests on decodeBase64TolerantPrefix and markerLength. asEpochSeconds
 * tries parseIso8601Seconds first, which counts days with daysFromCivil, and otherwise reads
 * digits and scales them down to seconds. The only shared state is the regular expressions held in
 * function statics, each built on first use.
 */
#include "servers/subscription/meta_text.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

#include "common/text.h"
#include "servers/network/url_text.h"

namespace tamrik {

namespace {

// Matches "base64" or "b64", case-insensitive, then optional white space, one of ":", ";" or ",",
// and optional white space; the Unicode option lets \s match non-ASCII spaces too.
const QRegularExpression& markerRegex() {
  static const QRegularExpression re(QStringLiteral("^(?:base64|b64)\\s*[:;,]\\s*"),
                                     QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

// The marker at the start of a text, matched on as much of it as a match can
// cover (the word, white space, the separator, white space) and a margin: the
// regular expression library checks the whole of its subject before it
// matches, and a body can be megabytes. The length of the marker, 0 when none.
qsizetype markerLength(QStringView text) {
  const auto startsWith = [&text](QLatin1StringView word) { return text.startsWith(word, Qt::CaseInsensitive); };
  // end is the index just past the word, or -1 when the text starts with neither word.
  qsizetype end = startsWith(QLatin1StringView("base64")) ? 6 : startsWith(QLatin1StringView("b64")) ? 3 : -1;
  if (end < 0) return 0;
  const auto skipSpace = [&text, &end] {
    while (end < text.size() && (text.at(end).isSpace() ||
                                 text.at(end).category() == QChar::Other_Format)) {
      ++end;
    }
  };
  skipSpace();
  // The character stepped over is not checked here; the regular expression run on the window
  // decides. For "base64: QUJD", end goes 6, 7, 8 and the match length is 8.
  ++end;  // the separator
  skipSpace();
  constexpr qsizetype kMargin = 64;
  const QString window = text.left(std::min(text.size(), end + kMargin)).toString();
  const auto match = markerRegex().match(window);
  return match.hasMatch() ? match.capturedLength() : 0;
}

QString removeWhiteSpace(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text)
    if (!isSpaceOrBom(c)) out.append(c);
  return out;
}

QString collapseWhiteSpace(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool inSpace = false;
  for (QChar c : text) {
    if (isSpaceOrBom(c)) {
      inSpace = true;
      continue;
    }
    if (inSpace && !out.isEmpty()) out.append(u' ');
    inSpace = false;
    out.append(c);
  }
  return out;
}

bool isDigitsOnly(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c.unicode() < '0' || c.unicode() > '9') return false;
  return true;
}

bool hasPercentEscape(const QString& text) {
  static const QRegularExpression re(QStringLiteral("%[0-9A-Fa-f]{2}"));
  return re.match(text).hasMatch();
}

std::optional<qint64> parseSignedDigits(const QString& text) {
  bool ok = false;
  const qint64 v = text.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return v;
}

// Divides by 1000 until at most ten digits remain, so milliseconds 1700000000000 become 1700000000
// and microseconds are divided twice.
qint64 scaleDownToSeconds(qint64 v) {
  while (v > 9'999'999'999LL) v /= 1000;
  return v;
}

// Days from 1970-01-01 to a proleptic Gregorian date (any year).
qint64 daysFromCivil(qint64 y, qint64 m, qint64 d) {
  // Years are counted from March so that a leap day falls at the end of the year; 400-year eras
  // hold 146097 days. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 584388+135080-719468 gives 0.
  y -= m <= 2 ? 1 : 0;
  const qint64 era = (y >= 0 ? y : y - 399) / 400;
  const qint64 yoe = y - era * 400;
  const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

// Unlike markerLength, this runs the expression over the whole trimmed text.
bool hasBase64Marker(const QString& text) { return markerRegex().match(trimText(text)).hasMatch(); }

std::optional<Base64Prefix> decodeBase64TolerantPrefix(const QString& input, qsizetype maxBytes, bool checkRest) {
  // One pass, without copies of the (possibly megabytes long) text: the marker and
  // white space are skipped, "=" is dropped wherever it stands, both alphabets
  // count. That is exactly what the strict, the padded and the URL-safe readings
  // accept between them, and each gives the same bytes where it succeeds.
  qsizetype begin = 0;
  qsizetype end = input.size();
  while (begin < end && isSpaceOrBom(input.at(begin))) ++begin;
  while (end > begin && isSpaceOrBom(input.at(end - 1))) --end;
  // A view into input's buffer, not a copy; it is used only while input is alive.
  const QString text = QString::fromRawData(input.constData() + begin, end - begin);
  const qsizetype start = markerLength(text);

  const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  // An upper bound on the decoded size. It counts white space and "=" as symbols too, so 8
  // characters give room for 7 bytes. A maxBytes below zero means no cap.
  const qsizetype whole = (n - start) * 3 / 4 + 1;
  const qsizetype room = maxBytes < 0 ? whole : std::min(whole, maxBytes);
  Base64Prefix out;
  out.bytes = QByteArray(room, Qt::Uninitialized);
  char* p = out.bytes.data();
  char* const stop = p + room;
  quint32 acc = 0;
  int bits = 0;
  qsizetype kept = 0;
  bool any = false;
  // Each symbol adds 6 bits and a byte is written whenever 8 are pending. At most 13 bits are ever
  // pending, so bits shifted out of the top of acc are never read.
  for (qsizetype i = start; i < n; ++i) {
    const char16_t c = in[i];
    const int v = base64Value(c);
    // "=" counts as content but adds no bits, white space is skipped, and any other character
    // outside both alphabets rejects the whole text.
    if (v < 0) {
      if (c == u'=') {
        any = true;
        continue;
      }
      if (isSpaceOrBom(QChar(c))) continue;
      return std::nullopt;
    }
    any = true;
    ++kept;
    acc = (acc << 6) | quint32(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Once room is full, truncated is set. Without checkRest the prefix is returned at once,
      // unchecked. With checkRest the loop goes on only to validate the rest, and further bytes
      // are dropped.
      if (p != stop) {
        *p++ = char((acc >> bits) & 0xFF);
      } else {
        out.truncated = true;
        if (!checkRest) return out;
      }
    }
  }
  // A lone trailing symbol carries 6 bits, too few for a byte, so "QUJDR" (5 symbols) fails. A
  // text made only of "=" passes with no bytes.
  if (!any || kept % 4 == 1) return std::nullopt;
  // Bits left over at the end must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1u)) != 0) return std::nullopt;
  out.bytes.truncate(p - out.bytes.data());
  return out;
}

std::optional<QByteArray> decodeBase64Tolerant(const QString& text) {
  auto read = decodeBase64TolerantPrefix(text, -1);
  if (!read) return std::nullopt;
  return std::move(read->bytes);
}

std::optional<QString> decodeBase64TextLenient(const QString& text) {
  const auto bytes = decodeBase64Tolerant(text);
  if (!bytes) return std::nullopt;
  return decodeUtf8Lenient(*bytes);
}

// Unmarked digits-only text such as "1234" is also valid base64; it is refused so that a number
// stays a number.
std::optional<QString> decodeReadableBase64(const QString& text) {
  const bool marked = hasBase64Marker(text);
  if (!marked && isDigitsOnly(removeWhiteSpace(text))) return std::nullopt;
  const auto bytes = decodeBase64Tolerant(text);
  if (!bytes) return std::nullopt;
  std::optional<QString> decoded;
  // Marked text is trusted to be base64 and decoded leniently. Unmarked text must be strict UTF-8
  // without control characters other than tab, newline and carriage return.
  if (marked) {
    decoded = decodeUtf8Lenient(*bytes);
  } else {
    decoded = decodeUtf8Strict(*bytes);
    if (!decoded) return std::nullopt;
    for (QChar c : *decoded) {
      const char16_t u = c.unicode();
      if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7F) return std::nullopt;
    }
  }
  const QString trimmed = trimText(*decoded);
  if (trimmed.isEmpty() || !looksReadable(trimmed)) return std::nullopt;
  return trimmed;
}

// Counts printable ASCII and every UTF-16 unit from U+00A0 up. At least round(70%) of the length
// must qualify, so 7 of 10 characters.
bool looksReadable(const QString& text) {
  if (text.isEmpty()) return false;
  qsizetype count = 0;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 32 && u <= 126) || u >= 160) ++count;
  }
  return double(count) >= std::round(0.7 * double(text.size()));
}

std::optional<QString> tryDecodeUrlComponent(const QString& text) {
  if (!text.contains(u'%') && !text.contains(u'+')) return std::nullopt;
  QString t = text;
  // "+" becomes a space escape only when a real %XX escape shows the text is URL-encoded.
  if (hasPercentEscape(t)) t.replace(u'+', QStringLiteral("%20"));
  return percentDecodeStrict(t);
}

// The marker is checked before any unquoting or decoding, so a marked value that is not valid
// base64 yields none.
std::optional<QString> decodeMetaText(const std::optional<QString>& value) {
  QString t = trimText(value.value_or(QString()));
  if (t.isEmpty()) return std::nullopt;
  const bool marked = hasBase64Marker(t);
  // Peels nested pairs of matching quotes, so a value like "'x'" wrapped in double quotes ends as
  // x; quotes that peel down to nothing yield none.
  while (t.size() >= 2) {
    const QChar q = t.front();
    if ((q != u'"' && q != u'\'' && q != u'`') || t.back() != q) break;
    t = trimText(t.mid(1, t.size() - 2));
    if (t.isEmpty()) return std::nullopt;
  }
  // Three passes undo double or triple encoding; a pass stops early when nothing changes.
  for (int pass = 0; pass < 3; ++pass) {
    // An address is left as written: its escapes ("sig=a%2Bb") are part of it.
    if (startsWithHttpScheme(t)) break;
    const auto decoded = tryDecodeUrlComponent(t);
    if (!decoded || *decoded == t) break;
    t = trimText(*decoded);
  }
  if (const auto fromBase64 = decodeReadableBase64(t)) {
    t = *fromBase64;
  } else if (marked && !decodeBase64Tolerant(t)) {
    return std::nullopt;
  }
  t = collapseWhiteSpace(t);
  // A text still carrying the marker was not decoded readably above, and is dropped; so is the
  // literal "null".
  if (t.isEmpty() || hasBase64Marker(t) || t.compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0)
    return std::nullopt;
  return t;
}

// Only ASCII letters and digits remain after lowercasing: "Upload-Bytes" becomes "uploadbytes",
// and non-ASCII letters are dropped.
QString canonicalKey(const QString& key) {
  const QString lower = trimText(key).toLower();
  QString out;
  for (QChar c : lower) {
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) out.append(c);
  }
  return out;
}

std::optional<QString> firstNonBlank(std::initializer_list<std::optional<QString>> values) {
  for (const auto& v : values) {
    if (!v) continue;
    const QString t = trimText(*v);
    if (!t.isEmpty()) return t;
  }
  return std::nullopt;
}

// Commas, underscores and spaces are removed first, so "1,234" gives 1234. The fallback searches
// the trimmed text, not s, so "1,234 MB" gives 1 and "10 GB" gives 10. A value beyond qint64 fails
// in parseSignedDigits.
std::optional<qint64> asIntLoose(const QString& text) {
  const QString trimmed = trimText(text);
  if (trimmed.isEmpty()) return std::nullopt;
  QString s;
  for (QChar c : trimmed)
    if (c != u',' && c != u'_' && !isSpaceOrBom(c)) s.append(c);
  static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
  static const QRegularExpression real(QStringLiteral("^[+-]?[0-9]+\\.[0-9]+$"));
  if (whole.match(s).hasMatch()) return parseSignedDigits(s);
  if (real.match(s).hasMatch()) {
    bool ok = false;
    const double d = s.toDouble(&ok);
    return ok ? doubleToInt64(d) : std::nullopt;
  }
  static const QRegularExpression firstRun(QStringLiteral("[+-]?[0-9]+"));
  const auto m = firstRun.match(trimmed);
  if (!m.hasMatch()) return std::nullopt;
  return parseSignedDigits(m.captured(0));
}

std::optional<qint64> asIntLoose(const Json& value) {
  if (value.is_number()) return jsonNumberToInt64(value);
  if (value.is_string()) return asIntLoose(jsonToQString(value));
  return std::nullopt;
}

// ISO dates win. Otherwise the text must be a single signed integer after the separators are
// stripped, and a value of zero or below is refused.
std::optional<qint64> asEpochSeconds(const QString& text) {
  const QString t = trimText(text);
  if (t.isEmpty()) return std::nullopt;
  if (const auto iso = parseIso8601Seconds(t)) return iso;
  QString s;
  for (QChar c : t)
    if (c != u',' && c != u'_' && !isSpaceOrBom(c)) s.append(c);
  static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
  if (!whole.match(s).hasMatch()) return std::nullopt;
  const auto v = parseSignedDigits(s);
  if (!v || *v <= 0) return std::nullopt;
  return scaleDownToSeconds(*v);
}

std::optional<qint64> asEpochSeconds(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return asEpochSeconds(jsonToQString(value));
  const auto v = asIntLoose(value);
  if (!v || *v <= 0) return std::nullopt;
  return scaleDownToSeconds(*v);
}

// Accepts a 4-digit year or a signed 4-6 digit one, optional "-" and ":" separators, a fraction
// that is ignored, and a zone of "Z" or ±hh[:mm]. Capture 8 is the whole zone and 9 its sign.
std::optional<qint64> parseIso8601Seconds(const QString& text) {
  static const QRegularExpression re(QStringLiteral(
      "^([+-][0-9]{4,6}|[0-9]{4})-?([0-9]{2})-?([0-9]{2})"
      "(?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
      "( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$"));
  const auto m = re.match(trimText(text));
  if (!m.hasMatch()) return std::nullopt;
  const qint64 year = m.captured(1).toLongLong();
  const int month = m.captured(2).toInt();
  const int day = m.captured(3).toInt();
  const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
  const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
  const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
  // Days are checked only up to 31, so with a zone 2023-02-31 rolls on to 2023-03-03; without one,
  // QDate rejects it and the fallback below counts it the same way.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 59) return std::nullopt;
  const qint64 localSeconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  if (m.captured(8).isEmpty()) {
    // No zone: local wall-clock time. Qt knows the zone rules for the years it
    // supports; outside them the offset of today stands in.
    const QDate date(int(year), month, day);
    if (date.isValid() && year >= 1 && year <= 9999) {
      // The zone offset is the one in force at local midnight of that date; the time of day is
      // then added.
      const QDateTime local(date, QTime(0, 0), Qt::LocalTime);
      return local.toSecsSinceEpoch() + hour * 3600 + minute * 60 + second;
    }
    return localSeconds - QDateTime::currentDateTime().offsetFromUtc();
  }
  qint64 offset = 0;
  if (!m.captured(9).isEmpty()) {
    // "+03:30" gives 12600, which is subtracted to reach UTC.
    offset = m.captured(10).toInt() * 3600 + (m.captured(11).isEmpty() ? 0 : m.captured(11).toInt() * 60);
    if (m.captured(9) == QStringLiteral("-")) offset = -offset;
  }
  return localSeconds - offset;
}

}  // namespace tamrik

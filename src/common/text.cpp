#include "common/text.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstring>

namespace tamrik {

QString trimText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isSpaceOrBom(text.at(begin))) ++begin;
  while (end > begin && isSpaceOrBom(text.at(end - 1))) --end;
  if (begin == 0 && end == text.size()) return text;
  return text.mid(begin, end - begin);
}

QString decodeUtf8Lenient(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

char* writeUtf8(char* out, char32_t code) {
  if (code < 0x80) {
    *out++ = char(code);
  } else if (code < 0x800) {
    *out++ = char(0xC0 | (code >> 6));
    *out++ = char(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = char(0xE0 | (code >> 12));
    *out++ = char(0x80 | ((code >> 6) & 0x3F));
    *out++ = char(0x80 | (code & 0x3F));
  } else {
    *out++ = char(0xF0 | (code >> 18));
    *out++ = char(0x80 | ((code >> 12) & 0x3F));
    *out++ = char(0x80 | ((code >> 6) & 0x3F));
    *out++ = char(0x80 | (code & 0x3F));
  }
  return out;
}

std::string utf8StdString(QStringView text) {
  const char16_t* const begin = text.utf16();
  const char16_t* const end = begin + text.size();
  const auto pairAt = [end](const char16_t* p) {
    return QChar::isHighSurrogate(*p) && p + 1 != end && QChar::isLowSurrogate(p[1]);
  };
  size_t size = 0;
  for (const char16_t* p = begin; p != end; ++p) {
    const char16_t c = *p;
    if (c < 0x80) {
      size += 1;
    } else if (c < 0x800) {
      size += 2;
    } else if (pairAt(p)) {
      size += 4;
      ++p;
    } else {
      size += QChar::isSurrogate(c) ? 1 : 3;
    }
  }
  std::string out(size, '\0');
  char* o = out.data();
  for (const char16_t* p = begin; p != end; ++p) {
    const char16_t c = *p;
    if (pairAt(p)) {
      o = writeUtf8(o, QChar::surrogateToUcs4(c, p[1]));
      ++p;
    } else if (QChar::isSurrogate(c)) {
      *o++ = '?';
    } else {
      o = writeUtf8(o, c);
    }
  }
  return out;
}

namespace {
int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Both alphabets; -1 for anything else. A table: whole bodies are decoded here.
constexpr auto kBase64Values = [] {
  std::array<qint8, 128> t{};
  for (auto& v : t) v = -1;
  for (int c = 'A'; c <= 'Z'; ++c) t[size_t(c)] = qint8(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) t[size_t(c)] = qint8(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = qint8(c - '0' + 52);
  t['+'] = t['-'] = 62;
  t['/'] = t['_'] = 63;
  return t;
}();

}  // namespace

int base64Value(char16_t c) { return c < 128 ? kBase64Values[c] : -1; }

std::optional<QString> percentDecodeStrict(const QString& text) {
  if (!text.contains(u'%')) return text;
  const QByteArray utf8 = text.toUtf8();
  QByteArray bytes(utf8.size(), Qt::Uninitialized);
  char* out = bytes.data();
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const char c = utf8.at(i);
    if (c != '%') {
      *out++ = c;
      continue;
    }
    if (i + 2 >= utf8.size()) return std::nullopt;
    const int hi = hexValue(QChar(uchar(utf8.at(i + 1))));
    const int lo = hexValue(QChar(uchar(utf8.at(i + 2))));
    if (hi < 0 || lo < 0) return std::nullopt;
    *out++ = char(hi * 16 + lo);
    i += 2;
  }
  bytes.truncate(out - bytes.data());
  return decodeUtf8Strict(bytes);
}

namespace {

// The length of a strict base64 text without its padding, or none when its
// length or its padding is wrong.
std::optional<qsizetype> strictBase64DataLength(const QString& text) {
  const qsizetype n = text.size();
  if (n % 4 != 0) return std::nullopt;
  qsizetype padding = 0;
  while (padding < n && padding < 3 && text.at(n - 1 - padding) == u'=') ++padding;
  if (padding > 2) return std::nullopt;
  return n - padding;
}

// Hands each byte the first `dataLength` digits decode to to `take`, which stops
// the walk by answering false. False for a digit outside both alphabets ("="
// before the end too) and for bits left over that are not zero; a stopped walk
// answers true.
template <typename Take>
bool walkBase64Digits(const QString& text, qsizetype dataLength, Take&& take) {
  const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
  quint32 acc = 0;
  int bits = 0;
  for (qsizetype i = 0; i < dataLength; ++i) {
    const int v = in[i] < 128 ? kBase64Values[in[i]] : -1;
    if (v < 0) return false;
    acc = (acc << 6) | quint32(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (!take(uchar((acc >> bits) & 0xFF))) return true;
    }
  }
  return bits == 0 || (acc & ((1u << bits) - 1u)) == 0;
}

}  // namespace

std::optional<QByteArray> decodeBase64Strict(const QString& text) {
  const auto dataLength = strictBase64DataLength(text);
  if (!dataLength) return std::nullopt;
  // Written through a raw pointer: bodies of megabytes pass through here.
  QByteArray out(*dataLength * 3 / 4 + 1, Qt::Uninitialized);
  char* p = out.data();
  const bool valid = walkBase64Digits(text, *dataLength, [&p](uchar byte) {
    *p++ = char(byte);
    return true;
  });
  if (!valid) return std::nullopt;
  out.truncate(p - out.data());
  return out;
}

namespace {

// Writes the UTF-16 form of the complete, well-formed UTF-8 sequences at the start
// of [in, end) to `out` and returns how many bytes it read; it stops early at a
// sequence that is malformed or is a noncharacter (`bad`), and before one that
// is cut off by `end` (unless `final`, where that is malformed too). Stricter than
// the general decoder, never more lenient: whatever it refuses is decoded there.
qsizetype utf8ToUtf16(const uchar* in, const uchar* end, char16_t*& out, bool final, bool& bad) {
  const uchar* p = in;
  while (p < end) {
    const uchar b = *p;
    if (b < 0x80) {
      *out++ = b;
      ++p;
      continue;
    }
    int length = 0;
    char32_t code = 0;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
      code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      code = b & 0x0F;
      if (b == 0xE0) low = 0xA0;   // no overlong forms
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      code = b & 0x07;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      bad = true;
      return p - in;
    }
    if (end - p < length) {
      // Cut off here: complete with the next bytes, unless there are none.
      bad = final;
      return p - in;
    }
    for (int k = 1; k < length; ++k) {
      const uchar c = p[k];
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
        bad = true;
        return p - in;
      }
      code = (code << 6) | (c & 0x3F);
    }
    if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) {
      bad = true;
      return p - in;
    }
    if (code >= 0x10000) {
      *out++ = char16_t(0xD800 + ((code - 0x10000) >> 10));
      *out++ = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      *out++ = char16_t(code);
    }
    p += length;
  }
  return p - in;
}

}  // namespace

std::optional<QString> decodeUtf8Strict(const QByteArray& bytes) {
  // Well-formed text, as nearly every name and body is, is read straight into
  // its string here; whatever this reading does not take whole (malformed bytes,
  // noncharacters, an initial byte-order mark, which the general decoder drops)
  // is the general decoder's to read or refuse.
  const uchar* in = reinterpret_cast<const uchar*>(bytes.constData());
  const qsizetype n = bytes.size();
  const bool bom = n >= 3 && in[0] == 0xEF && in[1] == 0xBB && in[2] == 0xBF;
  if (n > 0 && !bom) {
    QString out(n, Qt::Uninitialized);  // at most one UTF-16 unit per byte
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* o = begin;
    bool bad = false;
    if (utf8ToUtf16(in, in + n, o, true, bad) == n && !bad) {
      out.truncate(o - begin);
      return out;
    }
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString out = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return out;
}

namespace {

std::optional<QString> decodeBase64Utf8ThroughBytes(const QString& text, bool lenientUtf8) {
  const auto bytes = decodeBase64Strict(text);
  if (!bytes) return std::nullopt;
  if (auto strict = decodeUtf8Strict(*bytes)) return strict;
  if (lenientUtf8) return decodeUtf8Lenient(*bytes);
  return std::nullopt;
}

// The four digits of a group, each table placing its digit's six bits where
// they go in the group's 24; a character outside both alphabets sets bit 24 in
// every table, so one test of the four values OR-ed together finds it.
struct Base64GroupTables {
  std::array<quint32, 128> at[4];
};

constexpr Base64GroupTables kBase64Group = [] {
  Base64GroupTables t{};
  for (int k = 0; k < 4; ++k) {
    for (size_t c = 0; c < 128; ++c) {
      const int v = kBase64Values[c];
      t.at[k][c] = v < 0 ? (1u << 24) : quint32(v) << (18 - 6 * k);
    }
  }
  return t;
}();

constexpr quint32 kNotBase64 = 1u << 24;

}  // namespace

std::optional<QString> decodeBase64Utf8(const QString& text, bool lenientUtf8) {
  if (text.isEmpty()) return decodeBase64Utf8ThroughBytes(text, lenientUtf8);
  const auto dataLength = strictBase64DataLength(text);
  if (!dataLength) return std::nullopt;
  const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
  // Text that is no base64 mostly shows it early: it is refused before room for
  // its decoding (megabytes for a body) is taken.
  for (qsizetype i = 0; i < std::min<qsizetype>(*dataLength, 64); ++i)
    if (in[i] >= 128 || kBase64Values[in[i]] < 0) return std::nullopt;
  // At most one UTF-16 unit per byte.
  QString out(*dataLength * 3 / 4 + 1, Qt::Uninitialized);
  char16_t* o = reinterpret_cast<char16_t*>(out.data());
  // Whole groups of four digits first, three bytes each. Bytes of ASCII, as
  // nearly all of a subscription is, are its UTF-16 units as they are; from the
  // first other byte on, the bytes gather in `bytes` and are read from there
  // many at a time (a name in another script is a run of such groups), the
  // end of a sequence cut off by a group's end kept for the next.
  constexpr qsizetype kGathered = 256;
  uchar bytes[kGathered];
  qsizetype held = 0;
  bool bad = false;
  const qsizetype groups = *dataLength / 4;
  // An initial byte-order mark is the general decoder's to handle.
  if (groups > 0) {
    const quint32 c0 = in[0], c1 = in[1], c2 = in[2], c3 = in[3];
    if ((c0 | c1 | c2 | c3) < 128 &&
        (kBase64Group.at[0][c0] | kBase64Group.at[1][c1] | kBase64Group.at[2][c2] | kBase64Group.at[3][c3]) ==
            0xEFBBBF)
      return decodeBase64Utf8ThroughBytes(text, lenientUtf8);
  }
  for (qsizetype g = 0; g < groups; ++g, in += 4) {
    const quint32 c0 = in[0], c1 = in[1], c2 = in[2], c3 = in[3];
    if ((c0 | c1 | c2 | c3) >= 128) return std::nullopt;
    const quint32 v =
        kBase64Group.at[0][c0] | kBase64Group.at[1][c1] | kBase64Group.at[2][c2] | kBase64Group.at[3][c3];
    if (v & kNotBase64) return std::nullopt;
    if (held == 0 && (v & 0x808080u) == 0) {
      o[0] = char16_t(v >> 16);
      o[1] = char16_t((v >> 8) & 0xFF);
      o[2] = char16_t(v & 0xFF);
      o += 3;
      continue;
    }
    bytes[held++] = uchar(v >> 16);
    bytes[held++] = uchar(v >> 8);
    bytes[held++] = uchar(v);
    // Room is left for the digits after the last group.
    if (held < kGathered - 8) continue;
    const qsizetype read = utf8ToUtf16(bytes, bytes + held, o, false, bad);
    // Text the fast reading cannot take whole is read the general way.
    if (bad) return decodeBase64Utf8ThroughBytes(text, lenientUtf8);
    std::memmove(bytes, bytes + read, size_t(held - read));
    held -= read;
  }
  // The digits before the padding that fill no group: a byte for each eight
  // bits, and the bits left over must be zero.
  const qsizetype rest = *dataLength % 4;
  if (rest > 0) {
    quint32 v = 0;
    for (qsizetype k = 0; k < rest; ++k) {
      const quint32 c = in[k];
      if (c >= 128) return std::nullopt;
      v |= kBase64Group.at[k][c];
    }
    const qsizetype whole = rest * 6 / 8;
    const quint32 leftOver = (0xFFFFFFu >> (8 * whole)) & ~(0xFFFFFFu >> (6 * rest));
    if ((v & kNotBase64) || (v & leftOver)) return std::nullopt;
    for (qsizetype k = 0; k < whole; ++k) bytes[held++] = uchar(v >> (16 - 8 * k));
  }
  if (held > 0) {
    const qsizetype read = utf8ToUtf16(bytes, bytes + held, o, true, bad);
    held -= read;
  }
  if (bad || held > 0) return decodeBase64Utf8ThroughBytes(text, lenientUtf8);
  out.truncate(o - reinterpret_cast<char16_t*>(out.data()));
  return out;
}

QString encodeBase64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sha256Hex(const QString& text) { return sha256Hex(text.toUtf8()); }

}  // namespace tamrik

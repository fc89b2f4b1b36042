#include "common/text.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <array>

namespace tamrik {

QString trimText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isSpaceOrBom(text.at(begin))) ++begin;
  while (end > begin && isSpaceOrBom(text.at(end - 1))) --end;
  if (begin == 0 && end == text.size()) return text;
  return text.mid(begin, end - begin);
}

std::optional<QString> decodeUtf8Strict(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString out = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return out;
}

QString decodeUtf8Lenient(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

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
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  for (const char16_t* p = begin; p != end; ++p) {
    const char16_t c = *p;
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (pairAt(p)) {
      const char32_t code = QChar::surrogateToUcs4(c, p[1]);
      ++p;
      *o++ = static_cast<unsigned char>(0xF0 | (code >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (QChar::isSurrogate(c)) {
      *o++ = '?';
    } else {
      *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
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

std::optional<QByteArray> decodeBase64Strict(const QString& text) {
  const qsizetype n = text.size();
  if (n % 4 != 0) return std::nullopt;
  qsizetype padding = 0;
  while (padding < n && padding < 3 && text.at(n - 1 - padding) == u'=') ++padding;
  if (padding > 2) return std::nullopt;
  const qsizetype dataLen = n - padding;
  // Written through a raw pointer: bodies of megabytes pass through here.
  QByteArray out(dataLen * 3 / 4 + 1, Qt::Uninitialized);
  char* p = out.data();
  const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
  quint32 acc = 0;
  int bits = 0;
  for (qsizetype i = 0; i < dataLen; ++i) {
    const int v = base64Value(in[i]);
    if (v < 0) return std::nullopt;  // also rejects "=" before the end
    acc = (acc << 6) | quint32(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *p++ = char((acc >> bits) & 0xFF);
    }
  }
  // Bits left over before the padding must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1u)) != 0) return std::nullopt;
  out.truncate(p - out.data());
  return out;
}

QString encodeBase64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sha256Hex(const QString& text) { return sha256Hex(text.toUtf8()); }

}  // namespace tamrik

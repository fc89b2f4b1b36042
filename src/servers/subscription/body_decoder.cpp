#include "servers/subscription/body_decoder.h"

#include <zlib.h>

#include "common/text.h"
#include "servers/network/http_errors.h"

namespace tamrik {

namespace {
// None when the stream is broken; throws past the cap.
std::optional<QByteArray> inflate(const QByteArray& input, int windowBits) {
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
  stream.avail_in = uInt(input.size());
  QByteArray out;
  char buffer[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    rc = ::inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&stream);
      return std::nullopt;
    }
    out.append(buffer, qsizetype(sizeof(buffer) - stream.avail_out));
    if (out.size() > kMaxInflatedBodyBytes) {
      inflateEnd(&stream);
      throw FormatError(QStringLiteral("Decompressed subscription is larger than %1 bytes").arg(kMaxInflatedBodyBytes));
    }
    if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      inflateEnd(&stream);
      return std::nullopt;  // truncated stream
    }
  }
  inflateEnd(&stream);
  return out;
}
}  // namespace

bool looksLikeGzip(const QByteArray& bytes) {
  return bytes.size() >= 2 && uchar(bytes.at(0)) == 0x1F && uchar(bytes.at(1)) == 0x8B;
}

QString decodeSubscriptionBody(const QByteArray& bytes, const std::optional<QString>& contentEncoding) {
  const QString enc = contentEncoding.value_or(QString()).toLower();
  QByteArray data = bytes;
  if (enc.contains(QStringLiteral("gzip")) || looksLikeGzip(bytes)) {
    if (auto out = inflate(bytes, 16 + MAX_WBITS)) data = *out;
  } else if (enc.contains(QStringLiteral("deflate"))) {
    if (auto out = inflate(bytes, MAX_WBITS)) data = *out;
  }
  return decodeUtf8Lenient(data);
}

}  // namespace tamrik

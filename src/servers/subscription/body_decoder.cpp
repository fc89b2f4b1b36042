#include "servers/subscription/body_decoder.h"

#include <zlib.h>

#include "common/text.h"
#include "servers/network/http_errors.h"

namespace tamrik {

namespace {
// None when the stream is broken; throws past the cap. The output is written in
// place, 64 KiB a step, into one buffer that a gzip stream's recorded size fills
// at once (any other stream's grows by doubling): no step copies what came before.
// A gzip body of several members (streams sent one after another, as some servers
// and CDNs do) is inflated member after member into the same buffer, the cap
// counting the whole.
std::optional<QByteArray> inflate(const QByteArray& input, int windowBits) {
  constexpr qsizetype kStep = 64 * 1024;
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
  stream.avail_in = uInt(input.size());
  QByteArray out;
  // A gzip member ends with its inflated size (modulo 4 GiB): only a hint, as
  // a stream of several members or a wrong trailer still inflates as it is.
  qsizetype expected = 0;
  if (windowBits > MAX_WBITS && input.size() >= 18) {
    const auto* tail = reinterpret_cast<const uchar*>(input.constData() + input.size() - 4);
    expected = qsizetype(quint32(tail[0]) | quint32(tail[1]) << 8 | quint32(tail[2]) << 16 | quint32(tail[3]) << 24);
  }
  out.resize(std::min<qsizetype>(expected, kMaxInflatedBodyBytes) + kStep);
  qsizetype used = 0;
  const bool gzip = windowBits > MAX_WBITS;
  const auto anotherMember = [&] {
    return gzip && stream.avail_in >= 2 && stream.next_in[0] == 0x1F && stream.next_in[1] == 0x8B;
  };
  // A member broken after whole ones breaks the body: the download was damaged,
  // and the members before it are not the whole subscription.
  const auto broken = [&]() -> std::optional<QByteArray> {
    inflateEnd(&stream);
    return std::nullopt;
  };
  int rc = Z_OK;
  while (true) {
    if (rc == Z_STREAM_END) {
      if (!anotherMember()) break;
      if (inflateReset(&stream) != Z_OK) return broken();
    }
    if (out.size() - used < kStep) out.resize(std::max(used + kStep, out.size() * 2));
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = uInt(kStep);
    rc = ::inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return broken();
    used += kStep - qsizetype(stream.avail_out);
    if (used > kMaxInflatedBodyBytes) {
      inflateEnd(&stream);
      throw FormatError(QStringLiteral("Decompressed subscription is larger than %1 bytes").arg(kMaxInflatedBodyBytes));
    }
    if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) return broken();  // truncated stream
  }
  inflateEnd(&stream);
  out.truncate(used);
  return out;
}
}  // namespace

bool looksLikeGzip(const QByteArray& bytes) {
  return bytes.size() >= 2 && uchar(bytes.at(0)) == 0x1F && uchar(bytes.at(1)) == 0x8B;
}

QString decodeSubscriptionBody(const QByteArray& bytes, const std::optional<QString>& contentEncoding) {
  const QString enc = contentEncoding.value_or(QString()).toLower();
  QByteArray data = bytes;
  if (looksLikeGzip(bytes)) {
    // A gzip stream that does not inflate whole (cut short, a wrong length or
    // checksum) was damaged on the way: its bytes are no subscription either.
    auto out = inflate(bytes, 16 + MAX_WBITS);
    if (!out) throw FormatError(QStringLiteral("Compressed subscription body is damaged"));
    data = *out;
  } else if (enc.contains(QStringLiteral("gzip"))) {
    // Labelled gzip, but not gzip: some servers label a plain body so.
    if (auto out = inflate(bytes, 16 + MAX_WBITS)) data = *out;
  } else if (enc.contains(QStringLiteral("deflate"))) {
    if (auto out = inflate(bytes, MAX_WBITS)) data = *out;
  }
  return decodeUtf8Lenient(data);
}

}  // namespace tamrik

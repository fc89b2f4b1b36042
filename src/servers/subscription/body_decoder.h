#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tamrik {

// Inflated bodies larger than this fail: a small gzip can expand to gigabytes.
inline constexpr qsizetype kMaxInflatedBodyBytes = 32 * 1024 * 1024;

bool looksLikeGzip(const QByteArray& bytes);

// gzip when labelled so or when the bytes start 1F 8B, else zlib when labelled
// deflate; a failed decompression keeps the bytes, except of bytes that start
// as gzip does; then lenient UTF-8. Throws FormatError when the inflated body
// passes the cap, or when bytes that start as gzip do do not inflate whole.
QString decodeSubscriptionBody(const QByteArray& bytes, const std::optional<QString>& contentEncoding);

}  // namespace tamrik

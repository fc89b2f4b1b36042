#pragma once

// What every harness shares: the input as text the way the app receives it, and
// a cap on input size so a run explores structure rather than sheer length (the
// importer's own caps are tested by the suite).

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace tamrik::fuzz {

inline constexpr std::size_t kMaxInput = 64 * 1024;

inline QByteArray bytesOf(const uint8_t* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Lenient UTF-8, as a downloaded body is read.
inline QString textOf(const uint8_t* data, std::size_t size) { return QString::fromUtf8(bytesOf(data, size)); }

}  // namespace tamrik::fuzz

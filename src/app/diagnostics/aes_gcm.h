#pragma once

#include <QByteArray>
#include <optional>

namespace tamrik::aesgcm {

inline constexpr int kKeyBytes = 32;
inline constexpr int kNonceBytes = 12;
inline constexpr int kTagBytes = 16;

struct Sealed {
  QByteArray nonce;
  QByteArray ciphertext;
  QByteArray tag;
};

// Bytes from the operating system's secure random generator; none when it fails.
std::optional<QByteArray> randomBytes(int count);

// AES-256-GCM with a fresh 12-byte nonce, a 16-byte tag and no associated data.
// None when the key has the wrong size or the cipher fails.
std::optional<Sealed> seal(const QByteArray& key, const QByteArray& plaintext);

// None when the key, nonce or tag has the wrong size or the tag does not match.
std::optional<QByteArray> open(const QByteArray& key, const Sealed& sealed);

}  // namespace tamrik::aesgcm

#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "common/json.h"

namespace tamrik {

struct SubscriptionMetaPatch {
  std::optional<QString> title;
  std::optional<QString> description;
  std::optional<QString> avatarUrl;
  std::optional<QString> telegramUrl;
  std::optional<qint64> uploadBytes;
  std::optional<qint64> downloadBytes;
  std::optional<qint64> totalBytes;
  std::optional<qint64> expireSeconds;
};

// What a provider tells about one subscription besides its servers.
struct SubscriptionMeta {
  std::optional<QString> title;
  std::optional<QString> description;
  std::optional<QString> avatarUrl;
  std::optional<QString> telegramUrl;
  std::optional<qint64> uploadBytes;
  std::optional<qint64> downloadBytes;
  std::optional<qint64> totalBytes;
  std::optional<qint64> expireSeconds;  // epoch seconds

  bool operator==(const SubscriptionMeta&) const = default;

  // Eight keys in field order, null for absent values.
  Json toJson() const;

  // Never fails: one damaged stored entry must not cost the metadata of every
  // other subscription stored next to it. A text key holding anything but a
  // string reads as absent; numbers are read leniently (see toInt).
  static SubscriptionMeta fromJson(const Json& object);

  // Integers as they are; numbers with a fraction truncated toward zero; text
  // trimmed and read as a decimal integer with an optional sign; anything else,
  // NaN, and values outside the 64-bit range give none.
  static std::optional<qint64> toInt(const Json& value);

  // Given values replace fields; nothing can be cleared.
  SubscriptionMeta copyWith(const SubscriptionMetaPatch& patch) const;

  // Texts trimmed and empty ones dropped, the avatar kept only for http(s)
  // addresses (letter case as written); none when nothing is left. Numbers,
  // 0 included, are kept unchanged.
  std::optional<SubscriptionMeta> normalized() const;
};

}  // namespace tamrik

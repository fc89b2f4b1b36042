#pragma once

#include <QString>
#include <optional>

#include "common/clock.h"

namespace tamrik {

// Traffic and expiry as a provider's "subscription-userinfo" header tells them.
struct SubscriptionRemoteInfo {
  std::optional<qint64> upload;
  std::optional<qint64> download;  // takes "used" when neither upload nor download is given
  std::optional<qint64> total;
  std::optional<qint64> expire;  // epoch seconds; below 946684800 it counts from now

  bool operator==(const SubscriptionRemoteInfo&) const = default;
  bool isEmpty() const { return !upload && !download && !total && !expire; }

  // "upload=1; download=2; total=3; expire=1893456000" and its variants: commas for
  // semicolons, quoted numbers, aliases, milliseconds. Never fails.
  static SubscriptionRemoteInfo fromSubscriptionHeader(const QString& text);

  // The expiry in epoch milliseconds, a relative one resolved against the clock.
  std::optional<qint64> expireMillis(const Clock& clock = SystemClock::instance()) const;

  // What the header does to a stored expiry: none keeps it (no expire key), 0
  // clears it ("expire=0": the plan no longer ends, as "total=0" drops the
  // limit), anything else replaces it with that moment in epoch milliseconds.
  std::optional<qint64> expiryUpdateMillis(const Clock& clock = SystemClock::instance()) const;
};

}  // namespace tamrik

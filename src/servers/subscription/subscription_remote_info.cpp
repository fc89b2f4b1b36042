/*
 * Reads the provider's traffic header into SubscriptionRemoteInfo and turns its expiry into epoch
 * milliseconds. The parser never throws: pairs it cannot read are skipped. The two expiry methods
 * resolve a relative expiry against the given clock at the moment they are called.
 */
#include "servers/subscription/subscription_remote_info.h"

#include <QRegularExpression>

#include "servers/subscription/meta_text.h"

namespace tamrik {

namespace {
constexpr qint64 kRelativeExpiryBelow = 946'684'800;  // 2000-01-01T00:00:00Z
}

SubscriptionRemoteInfo SubscriptionRemoteInfo::fromSubscriptionHeader(const QString& text) {
  // The value must be digits, optionally quoted, so a pair such as "expire=abc" never matches and
  // is skipped entirely.
  static const QRegularExpression pair(QStringLiteral("([A-Za-z0-9_-]+)\\s*=\\s*\"?([0-9]+)\"?"),
                                       QRegularExpression::UseUnicodePropertiesOption);
  SubscriptionRemoteInfo info;
  std::optional<qint64> used;
  QString normalised = text;
  normalised.replace(u',', u';');
  auto it = pair.globalMatch(normalised);
  while (it.hasNext()) {
    const auto m = it.next();
    const QString key = canonicalKey(m.captured(1));
    bool ok = false;
    // toLongLong fails on numbers too large for qint64, so such a pair is dropped instead of being
    // stored as 0.
    qint64 number = m.captured(2).trimmed().toLongLong(&ok);
    if (!ok) continue;
    if (key == u"download" || key == u"down" || key == u"rx") {
      info.download = number;
    } else if (key == u"upload" || key == u"up" || key == u"tx") {
      info.upload = number;
    } else if (key == u"total" || key == u"quota" || key == u"limit") {
      info.total = number;
    } else if (key == u"expire" || key == u"expires" || key == u"expiry" || key == u"expiration") {
      while (number > 9'999'999'999LL) number /= 1000;
      info.expire = number;
    } else if (key == u"used" || key == u"usage") {
      used = number;
    }
  }
  // "used" only fills download when no upload or download key appeared, whatever order the pairs
  // came in.
  if (!info.upload && !info.download && used) info.download = used;
  return info;
}

std::optional<qint64> SubscriptionRemoteInfo::expireMillis(const Clock& clock) const {
  if (!expire || *expire <= 0) return std::nullopt;
  qint64 seconds = *expire;
  // A small value is a duration. For example, expire=86400 read when nowMs is 1000000000000 gives
  // 1000000000 + 86400 seconds.
  if (seconds < kRelativeExpiryBelow) seconds += clock.nowMs() / 1000;
  return seconds * 1000;
}

std::optional<qint64> SubscriptionRemoteInfo::expiryUpdateMillis(const Clock& clock) const {
  if (!expire) return std::nullopt;
  if (*expire <= 0) return 0;
  return expireMillis(clock);
}

}  // namespace tamrik

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "platform/key_value_store.h"

namespace tamrik {

// Traffic and expiry of the active subscription.
struct SubscriptionState {
  qint64 usedBytes = 0;                 // never negative
  std::optional<qint64> totalBytes;     // none: unlimited or not reported
  std::optional<qint64> expiryAtMs;     // epoch milliseconds
  std::optional<qint64> periodDays;     // 30, 90, 180 or 365

  bool operator==(const SubscriptionState&) const = default;

  // Whole days left, rounded up; 0 once past; none without a positive expiry.
  std::optional<qint64> remainingDays(const Clock& clock = SystemClock::instance()) const;
};

namespace subscription_keys {
inline const QString usedBytes = QStringLiteral("subscription_used_bytes");
inline const QString limitBytes = QStringLiteral("subscription_limit_bytes");
inline const QString expiryAt = QStringLiteral("subscription_expiry_at");
inline const QString periodDays = QStringLiteral("subscription_period_days");
}  // namespace subscription_keys

// Keeps the subscription state in four whole-number keys of the plain store and
// publishes every state on stateChanged; a listener sees only what comes after
// it connected. A failed store write throws AppError.
class SubscriptionRepository : public QObject {
  Q_OBJECT
 public:
  explicit SubscriptionRepository(std::shared_ptr<KeyValueStore> store, const Clock& clock = SystemClock::instance(),
                                  QObject* parent = nullptr);

  const SubscriptionState& state() const { return m_state; }

  // Reads the stored state, publishes it and returns it.
  SubscriptionState refresh();
  // What a download reported, in this order: expiry (epoch ms), total bytes, used
  // bytes. An absent value keeps the current one. Done once the keys are written
  // and the new state is published.
  QCoro::Task<> applyRemoteInfo(std::optional<qint64> expiryMs, std::optional<qint64> totalBytes,
                                std::optional<qint64> usedBytes);
  // Nothing is published afterwards.
  void dispose();

  static qint64 _normalizePlanPeriodDays(qint64 days);
  qint64 _remainingDaysFromExpiry(qint64 expiryMs) const;

 signals:
  void stateChanged(const tamrik::SubscriptionState& state);

 private:
  SubscriptionState _read() const;
  const SubscriptionState& _ensureState();
  // Stores the state off the window thread and publishes it once stored;
  // throws when the store refused it.
  QCoro::Task<> _persist(SubscriptionState state);
  void publish();

  std::shared_ptr<KeyValueStore> m_store;
  const Clock& m_clock;
  SubscriptionState m_state;
  bool m_loaded = false;
  bool m_disposed = false;
};

}  // namespace tamrik

/*
 * Keeps subscription usage, limit, expiry and plan length as four whole-number keys of a key-value
 * store, and caches them in m_state after the first read. applyRemoteInfo merges reported values
 * into the cached state and derives a plan length from the days left. It then hands the result to
 * _persist, which sets m_state at once, starts all four writes in the background and publishes on
 * stateChanged only after every write has answered true. dispose blocks any later publish.
 */
#include "servers/preferences/subscription_repository.h"

#include <QPointer>

#include "common/async.h"
#include "common/errors.h"

namespace tamrik {

namespace {

constexpr qint64 kDayMs = 86'400'000;

qint64 daysUntil(qint64 expiryMs, qint64 nowMs) {
  const qint64 left = expiryMs - nowMs;
  if (left <= 0) return 0;
  // Rounds up to whole days: 1 ms left gives 1, and 86,400,001 ms gives 2.
  return (left + kDayMs - 1) / kDayMs;
}

}  // namespace

std::optional<qint64> SubscriptionState::remainingDays(const Clock& clock) const {
  if (!expiryAtMs || *expiryAtMs <= 0) return std::nullopt;
  return daysUntil(*expiryAtMs, clock.nowMs());
}

SubscriptionRepository::SubscriptionRepository(std::shared_ptr<KeyValueStore> store, const Clock& clock,
                                               QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_clock(clock) {}

SubscriptionState SubscriptionRepository::_read() const {
  // A value that is missing or not a whole number reads as the key's default.
  const qint64 used = m_store->getInt(subscription_keys::usedBytes).value_or(0);
  // -1 is the absent marker, the same value _persist writes for an empty optional, so an empty
  // value reads back as empty.
  const qint64 total = m_store->getInt(subscription_keys::limitBytes).value_or(-1);
  const qint64 expiry = m_store->getInt(subscription_keys::expiryAt).value_or(-1);
  const qint64 period = m_store->getInt(subscription_keys::periodDays).value_or(-1);
  SubscriptionState s;
  s.usedBytes = used < 0 ? 0 : used;
  if (total >= 0) s.totalBytes = total;  // a stored 0 is a limit of 0
  if (expiry >= 1) s.expiryAtMs = expiry;
  if (period >= 1) s.periodDays = period;
  return s;
}

SubscriptionState SubscriptionRepository::refresh() {
  m_state = _read();
  m_loaded = true;
  publish();
  return m_state;
}

const SubscriptionState& SubscriptionRepository::_ensureState() {
  // The first call reads the store and publishes what it read.
  if (!m_loaded) refresh();
  return m_state;
}

qint64 SubscriptionRepository::_normalizePlanPeriodDays(qint64 days) {
  // Picks the smallest standard length that covers days: 45 gives 90, 200 gives 365, anything
  // above 365 gives 365, and below 1 gives 30.
  if (days < 1) return 30;
  for (qint64 standard : {30, 90, 180, 365}) {
    if (standard >= days) return standard;
  }
  return 365;
}

qint64 SubscriptionRepository::_remainingDaysFromExpiry(qint64 expiryMs) const {
  return daysUntil(expiryMs, m_clock.nowMs());
}

QCoro::Task<> SubscriptionRepository::applyRemoteInfo(std::optional<qint64> expiryMs, std::optional<qint64> totalBytes,
                                                      std::optional<qint64> usedBytes) {
  const SubscriptionState current = _ensureState();
  SubscriptionState next = current;
  if (usedBytes) next.usedBytes = *usedBytes < 0 ? 0 : *usedBytes;
  // A reported total or expiry below 1 clears the value, whereas _read keeps a stored total of 0.
  if (totalBytes) next.totalBytes = *totalBytes < 1 ? std::nullopt : totalBytes;
  if (expiryMs) next.expiryAtMs = *expiryMs < 1 ? std::nullopt : expiryMs;
  if (expiryMs) {
    if (!next.expiryAtMs) {
      next.periodDays = std::nullopt;
    } else {
      const qint64 remaining = _remainingDaysFromExpiry(*next.expiryAtMs);
      // The old period stays while it still covers the days left: with 90 stored and 20 left it
      // stays 90, while with 30 stored and 45 left it becomes 90.
      if (current.periodDays && *current.periodDays >= 1 &&
          _normalizePlanPeriodDays(*current.periodDays) >= remaining) {
        next.periodDays = _normalizePlanPeriodDays(*current.periodDays);
      } else {
        next.periodDays = _normalizePlanPeriodDays(remaining);
      }
    }
  }
  co_await _persist(next);
}

QCoro::Task<> SubscriptionRepository::_persist(SubscriptionState state) {
  m_state = state;
  // The four values go to the disk together, off the window thread.
  struct Outcome {
    // Counts unanswered writes; the last answer fires the latch.
    int pending = 4;
    bool ok = true;
    detail::Latch ended;
  };
  auto outcome = std::make_shared<Outcome>();
  const auto answer = [outcome](bool ok) {
    outcome->ok = outcome->ok && ok;
    if (--outcome->pending == 0) emit outcome->ended.fired();
  };
  m_store->setIntInBackground(subscription_keys::usedBytes, state.usedBytes < 0 ? 0 : state.usedBytes, answer);
  m_store->setIntInBackground(subscription_keys::limitBytes, state.totalBytes.value_or(-1), answer);
  m_store->setIntInBackground(subscription_keys::expiryAt, state.expiryAtMs.value_or(-1), answer);
  m_store->setIntInBackground(subscription_keys::periodDays, state.periodDays.value_or(-1), answer);
  // If every answer came back during the calls, pending is already 0 and the latch has already
  // fired, so waiting then would never end.
  if (outcome->pending > 0) {
    QPointer<SubscriptionRepository> self(this);
    co_await waitForSignal(&outcome->ended, &detail::Latch::fired, std::chrono::milliseconds(-1));
    // The repository may be destroyed during the wait; the shared outcome keeps the latch alive,
    // and the task ends without touching members.
    if (!self) co_return;
  }
  // m_state already holds the new state here, but it is not published.
  if (!outcome->ok) throw AppError(QStringLiteral("Could not write the settings file"));
  publish();
}

void SubscriptionRepository::publish() {
  if (!m_disposed) emit stateChanged(m_state);
}

// In-flight writes still finish and set m_state; only the signal is stopped.
void SubscriptionRepository::dispose() { m_disposed = true; }

}  // namespace tamrik

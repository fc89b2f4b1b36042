#include "common/key_locks.h"

#include <QCoro/QCoroSignal>

namespace tamrik {

QCoro::Task<> KeyLocks::lock(const QString& key) {
  // Each wake-up checks again: several waiters may wake at once.
  while (m_locked.contains(key)) co_await qCoro(this, &KeyLocks::unlocked);
  m_locked.insert(key);
}

void KeyLocks::unlock(const QString& key) {
  m_locked.remove(key);
  emit unlocked(key);
}

}  // namespace tamrik

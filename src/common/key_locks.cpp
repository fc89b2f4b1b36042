#include "common/key_locks.h"

#include <QMetaObject>
#include <algorithm>

namespace tamrik {

// Suspends the locking coroutine until an unlock hands it the key.
struct KeyLocks::Turn {
  std::shared_ptr<Waiter> waiter;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
  void await_resume() const noexcept {}
};

// Runs when the locking frame ends, resumed or not: a waiter that never got its
// turn leaves the queue, and one that got the key but never ran passes it on.
struct KeyLocks::Leave {
  KeyLocks* locks;
  std::shared_ptr<Waiter> waiter;
  QString key;
  ~Leave() {
    if (waiter->handle) locks->forget(waiter, key);
  }
};

KeyLocks::~KeyLocks() {
  // Nobody is resumed any more; the queued frames stay suspended for good.
  for (auto& queue : m_waiters) {
    for (auto& waiter : queue) waiter->handle = {};
  }
}

QCoro::Task<> KeyLocks::lock(const QString& key) {
  if (!m_locked.contains(key)) {
    m_locked.insert(key);
    co_return;
  }
  auto waiter = std::make_shared<Waiter>();
  m_waiters[key].push_back(waiter);
  const Leave leave{this, waiter, key};
  Turn turn{waiter};
  co_await turn;
  // Resumed by the hand-off: the key was never let go, so it is ours now.
}

bool KeyLocks::tryLock(const QString& key) {
  if (m_locked.contains(key)) return false;
  m_locked.insert(key);
  return true;
}

void KeyLocks::forget(const std::shared_ptr<Waiter>& waiter, const QString& key) {
  waiter->handle = {};
  if (waiter->granted) {
    unlock(key);
    return;
  }
  auto it = m_waiters.find(key);
  if (it == m_waiters.end()) return;
  auto& queue = *it;
  queue.erase(std::remove(queue.begin(), queue.end(), waiter), queue.end());
  if (queue.empty()) m_waiters.erase(it);
}

void KeyLocks::unlock(const QString& key) {
  auto it = m_waiters.find(key);
  if (it == m_waiters.end()) {
    m_locked.remove(key);
    return;
  }
  std::shared_ptr<Waiter> next = it->front();
  it->pop_front();
  if (it->empty()) m_waiters.erase(it);
  next->granted = true;
  // Resumed from the event loop, never inside the holder's own unlock, and at
  // most once: the handle is cleared before it runs.
  QMetaObject::invokeMethod(
      this,
      [next] {
        const std::coroutine_handle<> handle = next->handle;
        if (!handle) return;
        next->handle = {};
        handle.resume();
      },
      Qt::QueuedConnection);
}

}  // namespace tamrik

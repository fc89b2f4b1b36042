#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <coroutine>
#include <deque>
#include <memory>

namespace tamrik {

// One holder at a time per key, for coroutines of one thread: a read-modify-write
// of a key (or the move of its value from one store to another) and every other
// change of that key run one after another. Every holder's work is bounded by
// the limits of the calls it makes, so a wait ends.
//
// Waiters queue per key, first come first served. An unlock hands the key to the
// first waiter (the key stays held) and resumes that waiter once, from the event
// loop; no other waiter wakes. A waiter whose frame ends before its turn leaves
// the queue, and one whose frame ends after the hand-off but before it resumed
// hands the key on.
class KeyLocks : public QObject {
  Q_OBJECT
 public:
  KeyLocks() = default;
  ~KeyLocks() override;
  KeyLocks(const KeyLocks&) = delete;
  KeyLocks& operator=(const KeyLocks&) = delete;

  // The key must outlive the wait (callers await it at once).
  QCoro::Task<> lock(const QString& key);
  void unlock(const QString& key);
  // Takes the key when it is free; false (and nothing changes) when it is held.
  bool tryLock(const QString& key);
  bool isLocked(const QString& key) const { return m_locked.contains(key); }
  // Waiters queued for the key, not counting its holder.
  qsizetype waiting(const QString& key) const { return m_waiters.value(key).size(); }

  // Lets go of a key however its holder's frame ends.
  class Guard {
   public:
    Guard(KeyLocks& locks, QString key) : m_locks(locks), m_key(std::move(key)) {}
    ~Guard() { m_locks.unlock(m_key); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    KeyLocks& m_locks;
    QString m_key;
  };

 private:
  struct Waiter {
    std::coroutine_handle<> handle;  // cleared once resumed or when its frame ends
    bool granted = false;            // the key was handed to it
  };
  struct Turn;
  struct Leave;

  void forget(const std::shared_ptr<Waiter>& waiter, const QString& key);

  QSet<QString> m_locked;
  QHash<QString, std::deque<std::shared_ptr<Waiter>>> m_waiters;
};

}  // namespace tamrik

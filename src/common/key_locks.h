#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

namespace tamrik {

// One holder at a time per key, for coroutines of one thread: a read-modify-write
// of a key (or the move of its value from one store to another) and every other
// change of that key run one after another. Every holder's work is bounded by
// the limits of the calls it makes, so a wait ends.
class KeyLocks : public QObject {
  Q_OBJECT
 public:
  // The key must outlive the wait (callers await it at once).
  QCoro::Task<> lock(const QString& key);
  void unlock(const QString& key);
  bool isLocked(const QString& key) const { return m_locked.contains(key); }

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

 signals:
  void unlocked(const QString& key);

 private:
  QSet<QString> m_locked;
};

}  // namespace tamrik

#pragma once

#include <QMap>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

#include "platform/secure_store.h"

namespace tamrik {

class FakeSecureStoreRelease : public QObject {
  Q_OBJECT
};

// An in-memory secure store for tests whose calls can be told to succeed, fail,
// never answer, answer only when let go, or (reads) report the entry as corrupt.
// Hung and held calls stay suspended until releaseHung() (on the next turn of
// the event loop) or the store's end (at once, so no suspended call outlives the
// store); a hung call then answers as failed, a held one does its work then (a
// held read gives what is stored at that moment).
class FakeSecureStore final : public SecureStore {
 public:
  enum class Behaviour { answer, fail, hang, corrupt, held };

  FakeSecureStore() = default;
  ~FakeSecureStore() override;

  QCoro::Task<SecureRead> read(QString key) override;
  QCoro::Task<bool> write(QString key, QString value) override;
  QCoro::Task<bool> remove(QString key) override;

  void setReadBehaviour(Behaviour b) { m_read = b; }
  void setWriteBehaviour(Behaviour b) { m_write = b; }
  void setRemoveBehaviour(Behaviour b) { m_remove = b; }
  // The n-th write from now (1: the next one) fails; the others do as the
  // write behaviour says.
  void refuseWrite(int n) { m_refuseWrite = m_writes + n; }
  // Overrides the read behaviour for one key.
  void setReadBehaviour(const QString& key, Behaviour b) { m_readByKey.insert(key, b); }
  // Overrides the write behaviour for one key.
  void setWriteBehaviour(const QString& key, Behaviour b) { m_writeByKey.insert(key, b); }
  void releaseHung();
  // Every call that answers waits this long first (on the event loop), so
  // callers interleave as they would with a real keychain.
  void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }

  // Direct access to what is stored, bypassing the behaviours.
  QMap<QString, QString>& values() { return m_values; }
  bool has(const QString& key) const { return m_values.contains(key); }
  QString value(const QString& key) const { return m_values.value(key); }

  // The keys of every read and write call so far, in order.
  const QStringList& readKeys() const { return m_readKeys; }
  const QStringList& writeKeys() const { return m_writeKeys; }
  int readCount() const { return m_reads; }
  int writeCount() const { return m_writes; }
  int removeCount() const { return m_removes; }
  // Calls suspended now (hung or held).
  int waitingCount() const { return int(m_hung.size()); }

 private:
  struct Hang;
  QCoro::Task<> hang();
  QCoro::Task<> pause();
  // Waits as the behaviour says; false when the write or removal must fail.
  QCoro::Task<bool> changeGoesAhead(Behaviour b);
  void resumeHung();
  std::vector<std::coroutine_handle<>> m_hung;
  std::chrono::milliseconds m_delay{0};

  QMap<QString, QString> m_values;
  QMap<QString, Behaviour> m_readByKey;
  QMap<QString, Behaviour> m_writeByKey;
  Behaviour m_read = Behaviour::answer;
  Behaviour m_write = Behaviour::answer;
  Behaviour m_remove = Behaviour::answer;
  int m_reads = 0;
  int m_writes = 0;
  int m_refuseWrite = 0;
  int m_removes = 0;
  QStringList m_readKeys;
  QStringList m_writeKeys;
  FakeSecureStoreRelease m_release;
};

}  // namespace tamrik

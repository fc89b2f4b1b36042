/*
 * Keeps values in a map and answers reads, writes and removals after an optional delay, each as
 * its configured behaviour says: fail, corrupt, hang until released, or answer. Calls are counted
 * before the delay, so a hung call still counts.
 */
#include "platform/fake_secure_store.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

namespace tamrik {

// Wakes any call still hanging so its coroutine resumes and ends as a failure before the store
// goes away.
FakeSecureStore::~FakeSecureStore() {
  emit m_release.released();
}

void FakeSecureStore::releaseHung() { emit m_release.released(); }

QCoro::Task<> FakeSecureStore::hang() { co_await qCoro(&m_release, &FakeSecureStoreRelease::released); }

QCoro::Task<> FakeSecureStore::pause() {
  if (m_delay.count() > 0) co_await QCoro::sleepFor(m_delay);
}

QCoro::Task<SecureRead> FakeSecureStore::read(const QString& key) {
  ++m_reads;
  co_await pause();
  // A behaviour set for this key overrides the one for all reads.
  const Behaviour b = m_readByKey.value(key, m_read);
  switch (b) {
    case Behaviour::fail:
      co_return SecureRead::failed();
    case Behaviour::corrupt:
      co_return SecureRead::corrupt();
    case Behaviour::hang:
      // A released hang ends as a failure, never as an answer.
      co_await hang();
      co_return SecureRead::failed();
    case Behaviour::answer:
      break;
  }
  if (!m_values.contains(key)) co_return SecureRead::absent();
  co_return SecureRead::found(m_values.value(key));
}

QCoro::Task<bool> FakeSecureStore::write(const QString& key, const QString& value) {
  ++m_writes;
  co_await pause();
  switch (m_write) {
    case Behaviour::fail:
    // A write has no corrupt result to report, so corrupt refuses like fail.
    case Behaviour::corrupt:
      co_return false;
    case Behaviour::hang:
      co_await hang();
      co_return false;
    case Behaviour::answer:
      break;
  }
  m_values.insert(key, value);
  co_return true;
}

QCoro::Task<bool> FakeSecureStore::remove(const QString& key) {
  ++m_removes;
  co_await pause();
  switch (m_remove) {
    case Behaviour::fail:
    case Behaviour::corrupt:
      co_return false;
    case Behaviour::hang:
      co_await hang();
      co_return false;
    case Behaviour::answer:
      break;
  }
  m_values.remove(key);
  co_return true;
}

}  // namespace tamrik

/*
 * Runs the fake store's calls as coroutines that first wait the configured delay and then act as
 * the per-key or store-wide behaviour says. Hung and held calls park their coroutine handle in
 * m_hung through the Hang awaiter. releaseHung() queues their resumption for the next event-loop
 * turn, while the destructor resumes them at once. Once resumed, a hung call answers as failed and
 * a held one goes on with its normal work.
 */
#include "support/fake_secure_store.h"

#include <QCoro/QCoroTimer>

namespace tamrik {

// Suspends the caller until the fake resumes it.
struct FakeSecureStore::Hang {
  FakeSecureStore* store;
  bool await_ready() const noexcept { return false; }
  // The handle is only stored here; nothing resumes it except resumeHung().
  void await_suspend(std::coroutine_handle<> waiter) { store->m_hung.push_back(waiter); }
  void await_resume() const noexcept {}
};

FakeSecureStore::~FakeSecureStore() { resumeHung(); }

void FakeSecureStore::releaseHung() {
  // The queued call is tied to the member m_release, so it is dropped if the store is destroyed
  // first; the destructor then resumes the waiters directly.
  QMetaObject::invokeMethod(&m_release, [this] { resumeHung(); }, Qt::QueuedConnection);
}

void FakeSecureStore::resumeHung() {
  // A resumed call answers at once and touches nothing of the store any more.
  std::vector<std::coroutine_handle<>> hung;
  // Swapping first means a resumed call that suspends again lands in the fresh m_hung rather than
  // being resumed twice by this loop.
  hung.swap(m_hung);
  for (auto waiter : hung) waiter.resume();
}

QCoro::Task<> FakeSecureStore::hang() {
  Hang waiter{this};
  co_await waiter;
}

QCoro::Task<> FakeSecureStore::pause() {
  if (m_delay.count() > 0) co_await QCoro::sleepFor(m_delay);
}

QCoro::Task<SecureRead> FakeSecureStore::read(QString key) {
  ++m_reads;
  m_readKeys.append(key);
  co_await pause();
  // A per-key behaviour wins over the store-wide one.
  const Behaviour b = m_readByKey.value(key, m_read);
  switch (b) {
    case Behaviour::fail:
      co_return SecureRead::failed();
    case Behaviour::corrupt:
      co_return SecureRead::corrupt();
    case Behaviour::hang:
      co_await hang();
      co_return SecureRead::failed();
    case Behaviour::held:
      co_await hang();
      break;
    case Behaviour::answer:
      break;
  }
  // A held read looks up the value only after release, so it sees what is stored at that moment.
  if (!m_values.contains(key)) co_return SecureRead::absent();
  co_return SecureRead::found(m_values.value(key));
}

QCoro::Task<bool> FakeSecureStore::changeGoesAhead(Behaviour b) {
  co_await pause();
  switch (b) {
    case Behaviour::fail:
    case Behaviour::corrupt:
      co_return false;
    case Behaviour::hang:
      co_await hang();
      co_return false;
    case Behaviour::held:
      co_await hang();
      co_return true;
    case Behaviour::answer:
      break;
  }
  co_return true;
}

QCoro::Task<bool> FakeSecureStore::write(QString key, QString value) {
  m_writeKeys.append(key);
  ++m_writes;
  // m_refuseWrite is an absolute write count: refuseWrite(1) after three writes sets it to 4, so
  // the fourth write fails here and later writes follow the behaviour again.
  const bool refusedHere = m_writes == m_refuseWrite;
  const bool goesAhead = co_await changeGoesAhead(refusedHere ? Behaviour::fail : m_writeByKey.value(key, m_write));
  if (!goesAhead) co_return false;
  m_values.insert(key, value);
  co_return true;
}

QCoro::Task<bool> FakeSecureStore::remove(QString key) {
  ++m_removes;
  const bool goesAhead = co_await changeGoesAhead(m_remove);
  if (!goesAhead) co_return false;
  m_values.remove(key);
  co_return true;
}

}  // namespace tamrik

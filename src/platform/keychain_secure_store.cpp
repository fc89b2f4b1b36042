#include "platform/keychain_secure_store.h"

#include <QCoro/QCoroSignal>
#include <QMap>
#include <QThread>
#include <mutex>
#include <qt6keychain/keychain.h>

#include "common/async.h"
#include "platform/file_secure_store.h"
#include "platform/start_secure_store.h"

namespace tamrik {

namespace {

// The thread every keychain job runs on. The keychain's client library waits for
// the keychain service inside some of its calls (finding out which service
// there is, for one); a service that is registered but silent must hold that
// thread, never the UI's. Never ended: a job stuck in the service may hold it
// to the end of the process.
QObject* keychainThread() {
  static QObject* context = [] {
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("keychain"));
    auto* home = new QObject;
    home->moveToThread(thread);
    thread->start();
    return home;
  }();
  return context;
}

// What a job answered, handed from the keychain thread to the caller's. It holds
// no QObject, so whichever thread lets go of it last may delete it; the caller's
// latch stays in the caller's frame, and the keychain thread only posts to it
// while the caller has it registered here (both under the mutex).
struct JobAnswer {
  std::mutex mutex;
  detail::Latch* waiter = nullptr;
  bool done = false;
  QKeychain::Error error = QKeychain::OtherError;
  QString text;
};

// Takes the caller's latch off the answer however the caller's frame ends, before
// the latch itself goes.
struct WaiterRegistration {
  std::shared_ptr<JobAnswer> answer;
  WaiterRegistration(std::shared_ptr<JobAnswer> a, detail::Latch* latch) : answer(std::move(a)) {
    const std::lock_guard lock(answer->mutex);
    answer->waiter = latch;
  }
  ~WaiterRegistration() {
    const std::lock_guard lock(answer->mutex);
    answer->waiter = nullptr;
  }
  WaiterRegistration(const WaiterRegistration&) = delete;
  WaiterRegistration& operator=(const WaiterRegistration&) = delete;
};

// Starts one job on the keychain thread (built there by makeJob) and waits at
// most limit for its answer; none (nullopt) when the limit passed. The job is made,
// started and deleted on the keychain thread; a job left behind deletes itself
// there whenever the keychain finally answers.
QCoro::Task<std::optional<QKeychain::Error>> runJob(std::function<QKeychain::Job*()> makeJob,
                                                    std::chrono::milliseconds limit, QString* text = nullptr) {
  auto answer = std::make_shared<JobAnswer>();
  detail::Latch latch;
  const WaiterRegistration registration(answer, &latch);
  QMetaObject::invokeMethod(
      keychainThread(),
      [makeJob = std::move(makeJob), answer] {
        QKeychain::Job* job = makeJob();
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, job, [answer](QKeychain::Job* done) {
          const QKeychain::Error error = done->error();
          QString value;
          if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done)) value = read->textData();
          const std::lock_guard lock(answer->mutex);
          answer->done = true;
          answer->error = error;
          answer->text = value;
          // Posted, so the latch fires on its own thread; an event still queued
          // when the caller's frame ends goes with the latch.
          if (detail::Latch* waiter = answer->waiter) {
            QMetaObject::invokeMethod(waiter, [waiter] { emit waiter->fired(); }, Qt::QueuedConnection);
          }
        });
        job->start();
      },
      Qt::QueuedConnection);
  // The answer always comes through the latch, posted to this thread, so the
  // caller resumes from its event loop even when the keychain was quick.
  co_await qCoro(&latch, &detail::Latch::fired, limit);
  std::optional<QKeychain::Error> error;
  {
    const std::lock_guard lock(answer->mutex);
    if (answer->done) {
      error = answer->error;
      if (text) *text = answer->text;
    }
  }
  co_return error;
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::chrono::milliseconds opLimit)
    : m_service(std::move(service)), m_limit(opLimit) {}

QCoro::Task<SecureRead> KeychainSecureStore::read(QString key) {
  if (const auto known = m_known.constFind(key); known != m_known.constEnd()) {
    co_return *known ? SecureRead::found(**known) : SecureRead::absent();
  }
  QString text;
  std::function<QKeychain::Job*()> makeJob = [service = m_service, key] {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    return job;
  };
  auto job = runJob(std::move(makeJob), m_limit, &text);
  const auto error = co_await std::move(job);
  if (!error) co_return SecureRead::failed();
  // A write or removal that finished while this read waited is newer.
  if (const auto known = m_known.constFind(key); known != m_known.constEnd()) {
    co_return *known ? SecureRead::found(**known) : SecureRead::absent();
  }
  if (*error == QKeychain::NoError) {
    m_known.insert(key, text);
    co_return SecureRead::found(text);
  }
  if (*error == QKeychain::EntryNotFound) {
    m_known.insert(key, std::nullopt);
    co_return SecureRead::absent();
  }
  co_return SecureRead::failed();
}

QCoro::Task<bool> KeychainSecureStore::write(QString key, QString value) {
  if (const auto known = m_known.constFind(key); known != m_known.constEnd() && *known && **known == value) co_return true;
  // Until the keychain answers, what it holds is not known.
  m_known.remove(key);
  std::function<QKeychain::Job*()> makeJob = [service = m_service, key, value] {
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setTextData(value);
    return job;
  };
  auto job = runJob(std::move(makeJob), m_limit);
  const auto error = co_await std::move(job);
  const bool ok = error && *error == QKeychain::NoError;
  if (ok) m_known.insert(key, value);
  co_return ok;
}

QCoro::Task<bool> KeychainSecureStore::remove(QString key) {
  if (const auto known = m_known.constFind(key); known != m_known.constEnd() && !*known) co_return true;
  m_known.remove(key);
  std::function<QKeychain::Job*()> makeJob = [service = m_service, key] {
    auto* job = new QKeychain::DeletePasswordJob(service);
    job->setKey(key);
    return job;
  };
  auto job = runJob(std::move(makeJob), m_limit);
  const auto error = co_await std::move(job);
  const bool ok = error && (*error == QKeychain::NoError || *error == QKeychain::EntryNotFound);
  if (ok) m_known.insert(key, std::nullopt);
  co_return ok;
}

QCoro::Task<std::shared_ptr<SecureStore>> chooseSecureStore(std::shared_ptr<SecureStore> candidate,
                                                            std::shared_ptr<SecureStore> fallback,
                                                            std::chrono::milliseconds probeLimit) {
  try {
    auto asked = candidate->read(StartSecureStore::probeKey());
    auto limited = withTimeout(std::move(asked), probeLimit);
    const SecureRead probe = co_await std::move(limited);
    if (probe.status == SecureRead::Status::found || probe.status == SecureRead::Status::absent) co_return candidate;
  } catch (...) {
    // Any failure of the probe means the keychain does not answer: the file store serves.
  }
  co_return fallback;
}

QCoro::Task<std::shared_ptr<SecureStore>> makeSecureStore(AppPaths paths, std::chrono::milliseconds probeLimit) {
  // One choice per application folder and run: every user of the secure store
  // sees the same secrets, and the file's entries move into the keychain once.
  struct Choice {
    std::shared_ptr<SecureStore> store;
    bool choosing = false;
    detail::Latch chosen;
  };
  static QMap<QString, std::shared_ptr<Choice>> choices;
  const QString filePath = paths.supportFile(FileSecureStore::defaultFileName());
  std::shared_ptr<Choice> choice = choices.value(filePath);
  if (!choice) {
    choice = std::make_shared<Choice>();
    choices.insert(filePath, choice);
  }
  // Whoever is choosing wakes every waiter when done; the choice's own waits are
  // bounded by the probe's and the keychain's limits. Each wait listens through
  // a latch of its own: the choice's latch outlives the wait and may fire again
  // (a failed choice, then the next one) before this waiter runs.
  while (!choice->store && choice->choosing) {
    co_await waitForSignal(&choice->chosen, &detail::Latch::fired, std::chrono::milliseconds(-1));
  }
  if (!choice->store) {
    choice->choosing = true;
    // Below the limits of the store's callers (the preferences wait 3 s): a
    // keychain that runs into it moves the run onto the file while the caller
    // still waits, so the caller gets the file's answer instead of none. The
    // keychain's own limit only ends jobs nobody waits for any more.
    const std::chrono::milliseconds keychainLimit = std::chrono::seconds(2);
    auto keychain = std::make_shared<KeychainSecureStore>(QStringLiteral("Tamrik"), 4 * keychainLimit);
    std::shared_ptr<StartSecureStore> opened;
    try {
      auto reading = FileSecureStore::open(filePath);
      std::shared_ptr<FileSecureStore> file = co_await std::move(reading);
      auto opening = StartSecureStore::open(std::move(keychain), std::move(file), probeLimit, keychainLimit);
      opened = co_await std::move(opening);
    } catch (...) {
      // Whoever waits on the choice hears of the failure through the rethrow.
      choice->choosing = false;
      emit choice->chosen.fired();
      throw;
    }
    choice->store = std::move(opened);
    choice->choosing = false;
    emit choice->chosen.fired();
  }
  // Handed out as a copy of a named local: QCoro's task takes a co_returned
  // lvalue through a forwarding overload that moves from it, so naming the kept
  // choice's member here would empty it, and every later caller would find no
  // store. A coroutine that hands out something it keeps (a member, a global,
  // a reference) returns a local copy of it.
  std::shared_ptr<SecureStore> store = choice->store;
  co_return store;
}

}  // namespace tamrik

#include "platform/keychain_secure_store.h"

#include <QCoro/QCoroSignal>
#include <QMap>
#include <qt6keychain/keychain.h>

#include "common/async.h"
#include "platform/file_secure_store.h"
#include "platform/start_secure_store.h"

namespace tamrik {

namespace {

// Runs one started job to its end or the limit. On time-out the job is left to
// delete itself whenever the keychain finally answers.
QCoro::Task<std::optional<QKeychain::Error>> finish(QKeychain::Job* job, std::chrono::milliseconds limit,
                                                    std::function<void(QKeychain::Job*)> collect = {}) {
  job->setAutoDelete(false);
  job->start();
  const bool done = co_await waitForSignal(job, &QKeychain::Job::finished, limit);
  if (!done) {
    job->setAutoDelete(true);
    co_return std::nullopt;
  }
  const QKeychain::Error error = job->error();
  if (collect) collect(job);
  job->deleteLater();
  co_return error;
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::chrono::milliseconds opLimit)
    : m_service(std::move(service)), m_limit(opLimit) {}

QCoro::Task<SecureRead> KeychainSecureStore::read(QString key) {
  if (const auto known = m_known.constFind(key); known != m_known.constEnd()) {
    co_return *known ? SecureRead::found(**known) : SecureRead::absent();
  }
  auto* job = new QKeychain::ReadPasswordJob(m_service);
  job->setKey(key);
  QString text;
  std::function<void(QKeychain::Job*)> collect = [&text](QKeychain::Job* done) {
    text = static_cast<QKeychain::ReadPasswordJob*>(done)->textData();
  };
  const auto error = co_await finish(job, m_limit, std::move(collect));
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
  auto* job = new QKeychain::WritePasswordJob(m_service);
  job->setKey(key);
  job->setTextData(value);
  const auto error = co_await finish(job, m_limit);
  const bool ok = error && *error == QKeychain::NoError;
  if (ok) m_known.insert(key, value);
  co_return ok;
}

QCoro::Task<bool> KeychainSecureStore::remove(QString key) {
  if (const auto known = m_known.constFind(key); known != m_known.constEnd() && !*known) co_return true;
  m_known.remove(key);
  auto* job = new QKeychain::DeletePasswordJob(m_service);
  job->setKey(key);
  const auto error = co_await finish(job, m_limit);
  const bool ok = error && (*error == QKeychain::NoError || *error == QKeychain::EntryNotFound);
  if (ok) m_known.insert(key, std::nullopt);
  co_return ok;
}

QCoro::Task<std::shared_ptr<SecureStore>> chooseSecureStore(std::shared_ptr<SecureStore> candidate,
                                                            std::shared_ptr<SecureStore> fallback,
                                                            std::chrono::milliseconds probeLimit) {
  try {
    QCoro::Task<SecureRead> read = candidate->read(StartSecureStore::probeKey());
    const SecureRead probe = co_await withTimeout(std::move(read), probeLimit);
    if (probe.status == SecureRead::Status::found || probe.status == SecureRead::Status::absent) co_return candidate;
  } catch (...) {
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
  if (choice->store) co_return choice->store;
  if (choice->choosing) {
    co_await qCoro(&choice->chosen, &detail::Latch::fired);
    co_return choice->store;
  }
  choice->choosing = true;
  auto keychain = std::make_shared<KeychainSecureStore>(QStringLiteral("Tamrik"));
  auto file = std::make_shared<FileSecureStore>(filePath);
  const std::chrono::milliseconds keychainLimit = std::chrono::seconds(5);
  choice->store = co_await StartSecureStore::open(std::move(keychain), std::move(file), probeLimit, keychainLimit);
  emit choice->chosen.fired();
  co_return choice->store;
}

}  // namespace tamrik

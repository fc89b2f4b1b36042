#include "platform/start_secure_store.h"

#include "common/async.h"

namespace tamrik {

namespace {

const QString kRemovalMark = QStringLiteral("tamrik_removed_from_keychain:");

}  // namespace

QString StartSecureStore::probeKey() { return QStringLiteral("tamrik_keychain_probe"); }

QString StartSecureStore::removalMarkFor(const QString& key) { return kRemovalMark + key; }

StartSecureStore::StartSecureStore(std::shared_ptr<SecureStore> keychain, std::shared_ptr<FileSecureStore> file,
                                   bool onKeychain, std::chrono::milliseconds keychainLimit)
    : m_keychain(std::move(keychain)), m_file(std::move(file)), m_onKeychain(onKeychain), m_limit(keychainLimit) {}

QCoro::Task<std::shared_ptr<StartSecureStore>> StartSecureStore::open(std::shared_ptr<SecureStore> keychain,
                                                                      std::shared_ptr<FileSecureStore> file,
                                                                      std::chrono::milliseconds probeLimit,
                                                                      std::chrono::milliseconds keychainLimit) {
  bool answered = false;
  try {
    QCoro::Task<SecureRead> read = keychain->read(probeKey());
    const SecureRead probe = co_await withTimeout(std::move(read), probeLimit);
    answered = probe.status == SecureRead::Status::found || probe.status == SecureRead::Status::absent;
  } catch (...) {
  }
  auto store = std::make_shared<StartSecureStore>(std::move(keychain), std::move(file), answered, keychainLimit);
  if (answered) co_await store->moveFileEntries();
  co_return store;
}

// ---- the keychain, each call within the limit; no answer counts as a failure ----

QCoro::Task<SecureRead> StartSecureStore::keychainRead(QString key) {
  try {
    QCoro::Task<SecureRead> asked = m_keychain->read(key);
    SecureRead read = co_await withTimeout(std::move(asked), m_limit);
    co_return read;
  } catch (...) {
  }
  co_return SecureRead::failed();
}

QCoro::Task<bool> StartSecureStore::keychainWrite(QString key, QString value) {
  try {
    QCoro::Task<bool> write = m_keychain->write(key, value);
    const bool ok = co_await withTimeout(std::move(write), m_limit);
    co_return ok;
  } catch (...) {
  }
  co_return false;
}

QCoro::Task<bool> StartSecureStore::keychainRemove(QString key) {
  try {
    QCoro::Task<bool> removal = m_keychain->remove(key);
    const bool ok = co_await withTimeout(std::move(removal), m_limit);
    co_return ok;
  } catch (...) {
  }
  co_return false;
}

// ---- moving what a start without the keychain left in the file ----

QCoro::Task<> StartSecureStore::moveFileEntries() {
  const QStringList keys = m_file->keys();
  for (const QString& key : keys) {
    if (key.startsWith(kRemovalMark)) {
      const QString marked = key.mid(kRemovalMark.size());
      co_await removeFromKeychain(marked);
      continue;
    }
    const SecureRead entry = m_file->readNow(key);
    // An entry the file cannot give back whole stays where it is.
    if (entry.isFound()) co_await moveOne(key, entry.value);
  }
}

QCoro::Task<bool> StartSecureStore::moveOne(QString key, QString value) {
  // The file's copy goes only once the keychain holds the value.
  const bool taken = co_await keychainWrite(key, value);
  if (!taken) co_return false;
  co_return m_file->removeNow(key);
}

QCoro::Task<bool> StartSecureStore::removeFromKeychain(QString key) {
  const bool removed = co_await keychainRemove(key);
  if (!removed) co_return false;
  co_return m_file->removeNow(removalMarkFor(key));
}

// ---- the store ----

QCoro::Task<SecureRead> StartSecureStore::read(QString key) {
  if (m_onKeychain) {
    // A removal the keychain could not make yet: the entry is gone all the same.
    if (m_file->readNow(removalMarkFor(key)).status != SecureRead::Status::absent) {
      co_await removeFromKeychain(key);
      co_return SecureRead::absent();
    }
    // A value whose move failed is newer than what the keychain holds.
    const SecureRead left = m_file->readNow(key);
    if (left.isFound()) {
      co_await moveOne(key, left.value);
      co_return left;
    }
    SecureRead read = co_await keychainRead(key);
    co_return read;
  }

  SecureRead inFile = co_await m_file->read(key);
  if (inFile.status != SecureRead::Status::absent) co_return inFile;
  if (m_file->readNow(removalMarkFor(key)).status != SecureRead::Status::absent) co_return SecureRead::absent();
  // An earlier start may have put the entry in the keychain: a keychain that
  // cannot say makes the read fail, never report the entry missing.
  if (m_keychainGaveUp) co_return SecureRead::failed();
  SecureRead read = co_await keychainRead(key);
  if (read.status == SecureRead::Status::failed) m_keychainGaveUp = true;
  co_return read;
}

QCoro::Task<bool> StartSecureStore::write(QString key, QString value) {
  const QString mark = removalMarkFor(key);
  if (m_onKeychain) {
    const bool written = co_await keychainWrite(key, value);
    if (!written) co_return false;
    // No older copy or pending removal in the file may outlive this value.
    bool ok = true;
    if (m_file->readNow(key).status != SecureRead::Status::absent) ok = m_file->removeNow(key) && ok;
    if (m_file->readNow(mark).status != SecureRead::Status::absent) ok = m_file->removeNow(mark) && ok;
    co_return ok;
  }
  // The value and the end of its pending removal go to disk in one rewrite:
  // the file may hold megabytes, and each rewrite is synced.
  const bool marked = m_file->readNow(mark).status != SecureRead::Status::absent;
  QCoro::Task<bool> written = m_file->write(key, value);
  if (!marked) co_return co_await std::move(written);
  QCoro::Task<bool> unmarked = m_file->remove(mark);
  const bool valueWritten = co_await std::move(written);
  const bool markRemoved = co_await std::move(unmarked);
  co_return valueWritten && markRemoved;
}

QCoro::Task<bool> StartSecureStore::remove(QString key) {
  if (m_onKeychain) {
    const bool fromKeychain = co_await keychainRemove(key);
    bool ok = fromKeychain;
    if (m_file->readNow(key).status != SecureRead::Status::absent) ok = m_file->removeNow(key) && ok;
    if (fromKeychain && m_file->readNow(removalMarkFor(key)).status != SecureRead::Status::absent) {
      ok = m_file->removeNow(removalMarkFor(key)) && ok;
    }
    co_return ok;
  }
  const bool removed = co_await m_file->remove(key);
  if (!removed) co_return false;
  // The keychain may hold the entry from an earlier start: remove it there now,
  // or leave a mark for the next start that reaches the keychain.
  if (!m_keychainGaveUp) {
    const bool fromKeychain = co_await keychainRemove(key);
    if (fromKeychain) co_return true;
  }
  m_keychainGaveUp = true;
  const QString mark = removalMarkFor(key);
  const QString empty;
  const bool marked = co_await m_file->write(mark, empty);
  co_return marked;
}

}  // namespace tamrik

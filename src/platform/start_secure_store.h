#pragma once

#include <QString>
#include <chrono>
#include <memory>

#include "platform/file_secure_store.h"
#include "platform/secure_store.h"

namespace tamrik {

// The secure store of one run, so that a secret is the same whichever store a
// start ends up using.
//
// When the keychain answers at start, the entries an earlier run had to keep in
// the owner-only file are moved into it (and removed from the file only once the
// keychain has taken them); an entry whose move fails stays in the file and is
// still read from there, and moved again when it is next read.
//
// When the keychain does not answer, the file holds what this run writes; an
// entry the file does not have is still asked of the keychain (an earlier run may
// have put it there), until the keychain fails once. What this run removes is
// also remembered in the file, so that the next start on the keychain removes it
// there too and nothing removed comes back.
class StartSecureStore final : public SecureStore {
 public:
  // Probes the keychain (a read of a key nobody stores) for at most probeLimit,
  // and when it answers moves the file's entries into it. Every later keychain
  // call waits at most keychainLimit.
  static QCoro::Task<std::shared_ptr<StartSecureStore>> open(std::shared_ptr<SecureStore> keychain,
                                                             std::shared_ptr<FileSecureStore> file,
                                                             std::chrono::milliseconds probeLimit,
                                                             std::chrono::milliseconds keychainLimit);

  QCoro::Task<SecureRead> read(QString key) override;
  QCoro::Task<bool> write(QString key, QString value) override;
  QCoro::Task<bool> remove(QString key) override;
  bool fellBackToFile() const override { return !m_onKeychain; }

  // The key the probe asks for; nobody stores it.
  static QString probeKey();
  // The file entry that records a removal the keychain has still to make.
  static QString removalMarkFor(const QString& key);

  StartSecureStore(std::shared_ptr<SecureStore> keychain, std::shared_ptr<FileSecureStore> file, bool onKeychain,
                   std::chrono::milliseconds keychainLimit);

 private:
  QCoro::Task<> moveFileEntries();
  QCoro::Task<bool> moveOne(QString key, QString value);
  QCoro::Task<bool> removeFromKeychain(QString key);

  QCoro::Task<SecureRead> keychainRead(QString key);
  QCoro::Task<bool> keychainWrite(QString key, QString value);
  QCoro::Task<bool> keychainRemove(QString key);

  std::shared_ptr<SecureStore> m_keychain;
  std::shared_ptr<FileSecureStore> m_file;
  bool m_onKeychain;
  std::chrono::milliseconds m_limit;
  // On a start without the keychain: it failed again, so it is not asked any more.
  bool m_keychainGaveUp = false;
};

}  // namespace tamrik

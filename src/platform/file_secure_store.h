#pragma once

#include <functional>

#include "platform/secure_store.h"

namespace tamrik {

// Secrets in one JSON file that only the owner may read or write (mode 0600 from
// the moment it is created). It is not encrypted: it is the floor for hosts
// without a keychain, as safe as the user's own account. Every change rewrites
// the file atomically; every call reads it afresh, so several instances over the
// same file agree.
class FileSecureStore final : public SecureStore {
 public:
  explicit FileSecureStore(QString filePath);
  static QString defaultFileName() { return QStringLiteral("secure-store.json"); }
  const QString& filePath() const { return m_path; }

  QCoro::Task<SecureRead> read(const QString& key) override;
  QCoro::Task<bool> write(const QString& key, const QString& value) override;
  QCoro::Task<bool> remove(const QString& key) override;

  // The same operations without the coroutine wrapping.
  SecureRead readNow(const QString& key) const;
  bool writeNow(const QString& key, const QString& value);
  bool removeNow(const QString& key);

  // Test seam, see writeFileAtomically.
  void setBeforeRenameHook(std::function<bool()> hook) { m_beforeRename = std::move(hook); }

 private:
  QString m_path;
  std::function<bool()> m_beforeRename;
};

}  // namespace tamrik

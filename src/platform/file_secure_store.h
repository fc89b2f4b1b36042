#pragma once

#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/secure_store.h"

namespace tamrik {

namespace detail {
class SecureFile;
}

// Secrets in one JSON file that only the owner may read or write (mode 0600 from
// the moment it is created). It is not encrypted: it is the floor for hosts
// without a keychain, as safe as the user's own account.
//
// The file is read once and kept in memory; every instance over the same file in
// this process shares that one copy, and a change made by another process (seen
// by the file's identity, size and time) is read again before it is used.
// Changes made in the same turn of the event loop form one burst that goes to
// disk as one atomic rewrite; each write of the burst answers only once that
// rewrite is on disk (or has failed, in which case the burst's changes are taken
// back and every write of it answers false). The asynchronous calls have the file
// serialised and written on a worker, one burst after another in their order,
// so that megabytes of it never hold up the caller's thread; the calls ending in
// "Now" wait for a rewrite under way and then write on the caller's thread.
class FileSecureStore final : public SecureStore {
 public:
  explicit FileSecureStore(QString filePath);
  ~FileSecureStore() override;
  // The same store, with the file read and taken apart on a worker when this
  // process has not read it yet.
  static QCoro::Task<std::shared_ptr<FileSecureStore>> open(QString filePath);
  static QString defaultFileName() { return QStringLiteral("secure-store.json"); }
  const QString& filePath() const { return m_path; }

  QCoro::Task<SecureRead> read(QString key) override;
  QCoro::Task<bool> write(QString key, QString value) override;
  QCoro::Task<bool> remove(QString key) override;

  // The same operations without the coroutine wrapping; a change made here goes
  // to disk at once, together with whatever burst is still open.
  SecureRead readNow(const QString& key) const;
  // What readNow would report, without reading the value.
  SecureRead::Status statusNow(const QString& key) const;
  bool writeNow(const QString& key, const QString& value);
  bool removeNow(const QString& key);

  // Several entries set (a value) or removed (none) in one rewrite: an entry and
  // what belongs to it never reach the disk apart. True when all are on disk.
  using Change = std::pair<QString, std::optional<QString>>;
  bool changeNow(const QList<Change>& changes);
  QCoro::Task<bool> change(QList<Change> changes);

  // True when the entry holds exactly this text now; a long value is compared
  // on a worker.
  QCoro::Task<bool> holds(QString key, QString value) const;

  // The keys stored (in file order); empty when the file cannot be read.
  QStringList keys() const;
  // How many times the file has been rewritten by this process (all instances).
  int diskWrites() const;

  // Test seam, see writeFileAtomically.
  void setBeforeRenameHook(std::function<bool()> hook);

 private:
  QString m_path;
  std::shared_ptr<detail::SecureFile> m_file;
};

}  // namespace tamrik

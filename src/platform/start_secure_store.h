#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "common/key_locks.h"
#include "platform/file_secure_store.h"
#include "platform/secure_store.h"

namespace tamrik {

// How a value an earlier start left in the owner-only file meets the keychain's
// value for the same key when it moves into the keychain.
enum class SecureMerge {
  // The value written later replaces the other.
  laterWins,
  // A JSON array of texts, merged three ways against the base the file records
  // (the value its first change was made from): the items the file's side
  // removed from the base leave the keychain's list, the items it added are
  // added after the keychain's, and what the keychain gained meanwhile stays; no
  // repeats. Without a base (nothing was known of the keychain's value) the
  // keychain's items, then the file's items it does not have.
  textList,
  // A JSON object, merged the same way by member against the base: a member
  // only one side added, changed or removed takes that side's say, and one both
  // changed takes the value of the side written later. Without a base the
  // file's members come in, a member both hold taking the later side's value.
  textMap,
};

// The secure store of one run, so that a secret is the same whichever store a
// start ends up using.
//
// When the keychain answers at start, the entries an earlier run had to keep in
// the owner-only file are moved into it (and removed from the file only once the
// keychain has taken them), merged with what the keychain holds by the key's
// SecureMerge rule; an entry whose move fails stays in the file and is still
// read from there, and moved again when it is next read.
//
// When the keychain does not answer, the file holds what this run writes. An
// entry the file does not have is still asked of the keychain (an earlier run may
// have put it there) until the keychain fails once; after that such a read fails,
// it never reports the entry missing. What this run removes is also remembered in
// the file, so that the next start on the keychain removes it there too and
// nothing removed comes back.
//
// A keychain that stops answering during the run is treated the same way: the
// first call that runs into the limit moves the run onto the file, and no later
// call waits on the keychain again. What the keychain answered before that is
// still known.
//
// Every entry is stamped with the time it was written, beside it in the store
// that holds it ("tamrik_written_at:" + key, epoch milliseconds as text, an entry
// of its own so the file stays a flat object of texts that every version reads).
// A key with a merge rule also records, beside its first change in the file, the
// keychain's value that change was made from ("tamrik_base:" + key), so that the
// move knows what the file's side removed. A keychain write that ran past its
// limit (it may still land) leaves its value beside the base
// ("tamrik_pending:" + key): when the keychain holds exactly that value at the
// next move, it counts as the base, since the file's side went on from it.
// When an entry moves, the file's value counts as the later one unless both are
// stamped and the keychain's stamp is the later: file entries are only left by
// starts that could not reach the keychain and are moved at the first start
// that can, so an unstamped one (an older version's) is the newer.
//
// The calls for one key (its move included) run one after another, so that a
// write answered before or during a move is never replaced by the move's older
// value.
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
  // True once a keychain call of this run ran into its limit.
  bool keychainTimedOut() const { return m_timedOut; }

  // The key the probe asks for; nobody stores it.
  static QString probeKey();
  // The file entry that records a removal the keychain has still to make.
  static QString removalMarkFor(const QString& key);
  // The entry that holds the time the key's entry was written.
  static QString stampKeyFor(const QString& key);
  // The file entry that holds the value the file's side of key was changed from.
  static QString baseKeyFor(const QString& key);
  // The file entry that holds the value of a keychain write that ran past its
  // limit and may have landed after all.
  static QString pendingKeyFor(const QString& key);

  // The rule for a key, for every store of the process; laterWins unless set.
  // Set before the first store opens.
  static void setMergeRule(const QString& key, SecureMerge rule);
  static SecureMerge mergeRule(const QString& key);
  // The two values merged; fileIsLater says which side was written later, base
  // is what the file's side was changed from (none when unknown). Texts that are
  // not of the rule's form merge as laterWins.
  static QString merge(SecureMerge rule, const QString& keychainValue, const QString& fileValue, bool fileIsLater,
                       const std::optional<QString>& base = std::nullopt);

  StartSecureStore(std::shared_ptr<SecureStore> keychain, std::shared_ptr<FileSecureStore> file, bool onKeychain,
                   std::chrono::milliseconds keychainLimit);

 private:
  enum class Outcome { done, failed, timedOut };
  struct KeychainRead {
    Outcome outcome = Outcome::failed;
    SecureRead read;
  };

  QCoro::Task<> moveFileEntries();
  // Brings the file's entry for key (a value or a removal) into the keychain;
  // false when it stays in the file.
  QCoro::Task<bool> settleLeftover(QString key);

  QCoro::Task<KeychainRead> keychainRead(QString key);
  QCoro::Task<Outcome> keychainWrite(QString key, QString value);
  QCoro::Task<Outcome> keychainRemove(QString key);
  void moveOntoFile();

  // The calls themselves, each run while the key is held.
  QCoro::Task<SecureRead> readHeld(QString key);
  QCoro::Task<bool> writeHeld(QString key, QString value);
  QCoro::Task<bool> removeHeld(QString key);

  QCoro::Task<SecureRead> fileRead(QString key);
  // base: the keychain's value the change is made from, when known.
  // keychainMayTakeIt: a keychain write of this value ran past its limit.
  QCoro::Task<bool> fileWrite(QString key, QString value, std::optional<QString> base, bool keychainMayTakeIt = false);
  QCoro::Task<bool> fileRemove(QString key);
  // The key and its stamp leave the keychain, and then the file forgets the key
  // (whether that rewrite held); empty when the keychain kept the entry.
  QCoro::Task<std::optional<bool>> removeFromKeychain(QString key);
  // The keychain's value as last seen this run, when it held one.
  std::optional<QString> seenValue(const QString& key) const;
  // The base entry to add with the key's first change in the file, if any.
  std::optional<FileSecureStore::Change> baseChange(const QString& key, const std::optional<QString>& base) const;

  std::optional<qint64> fileStamp(const QString& key) const;
  // Removes the key's entry, stamp, base and removal mark from the file (where present).
  bool dropFromFile(const QString& key);
  static QString stampNow();

  std::shared_ptr<SecureStore> m_keychain;
  std::shared_ptr<FileSecureStore> m_file;
  bool m_onKeychain;
  std::chrono::milliseconds m_limit;
  // The keychain is not asked any more this run: it failed on a start without
  // it, or a call ran into the limit.
  bool m_keychainGaveUp = false;
  bool m_timedOut = false;
  // What the keychain answered this run (a value, or known absence as nullopt).
  QHash<QString, std::optional<QString>> m_seen;
  KeyLocks m_locks;
};

}  // namespace tamrik

#include "platform/start_secure_store.h"

#include <QDateTime>
#include <QSet>

#include "common/async.h"
#include "common/errors.h"
#include "common/json.h"

namespace tamrik {

namespace {

const QString kRemovalMark = QStringLiteral("tamrik_removed_from_keychain:");
const QString kStamp = QStringLiteral("tamrik_written_at:");
const QString kBase = QStringLiteral("tamrik_base:");
const QString kPending = QStringLiteral("tamrik_pending:");

QHash<QString, SecureMerge>& mergeRules() {
  static QHash<QString, SecureMerge> rules;
  return rules;
}

// The key a file entry belongs to: its own, or the one it marks or stamps.
QString baseKeyOf(const QString& key) {
  if (key.startsWith(kRemovalMark)) return key.mid(kRemovalMark.size());
  if (key.startsWith(kStamp)) return key.mid(kStamp.size());
  if (key.startsWith(kBase)) return key.mid(kBase.size());
  if (key.startsWith(kPending)) return key.mid(kPending.size());
  return key;
}

std::optional<qint64> stampValue(const SecureRead& read) {
  if (!read.isFound()) return std::nullopt;
  bool ok = false;
  const qint64 ms = read.value.toLongLong(&ok);
  return ok ? std::optional<qint64>(ms) : std::nullopt;
}

}  // namespace

QString StartSecureStore::probeKey() { return QStringLiteral("tamrik_keychain_probe"); }

QString StartSecureStore::removalMarkFor(const QString& key) { return kRemovalMark + key; }

QString StartSecureStore::stampKeyFor(const QString& key) { return kStamp + key; }

QString StartSecureStore::baseKeyFor(const QString& key) { return kBase + key; }

QString StartSecureStore::pendingKeyFor(const QString& key) { return kPending + key; }

void StartSecureStore::setMergeRule(const QString& key, SecureMerge rule) { mergeRules().insert(key, rule); }

SecureMerge StartSecureStore::mergeRule(const QString& key) {
  return mergeRules().value(key, SecureMerge::laterWins);
}

QString StartSecureStore::merge(SecureMerge rule, const QString& keychainValue, const QString& fileValue,
                                bool fileIsLater, const std::optional<QString>& base) {
  const QString& later = fileIsLater ? fileValue : keychainValue;
  if (rule == SecureMerge::laterWins) return later;
  auto ours = parseJson(keychainValue);
  const auto theirs = parseJson(fileValue);
  if (!ours || !theirs) return later;
  // A base of another form says nothing of what the file's side changed.
  std::optional<Json> was = base ? parseJson(*base) : std::nullopt;
  const auto contains = [](const Json& list, const Json& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  if (rule == SecureMerge::textList && ours->is_array() && theirs->is_array()) {
    if (was && !was->is_array()) was.reset();
    Json merged = Json::array();
    for (const Json& item : *ours) {
      const bool removedByFile = was && contains(*was, item) && !contains(*theirs, item);
      if (!removedByFile && !contains(merged, item)) merged.push_back(item);
    }
    for (const Json& item : *theirs) {
      const bool addedByFile = !was || !contains(*was, item);
      if (addedByFile && !contains(merged, item)) merged.push_back(item);
    }
    return dumpJson(merged);
  }
  if (rule == SecureMerge::textMap && ours->is_object() && theirs->is_object()) {
    if (was && !was->is_object()) was.reset();
    if (!was) {
      // Nothing known of what either side changed: the file's members come in,
      // and a member both hold takes the later side's value.
      for (auto it = theirs->begin(); it != theirs->end(); ++it) {
        if (!ours->contains(it.key()) || fileIsLater) (*ours)[it.key()] = it.value();
      }
      return dumpJson(*ours);
    }
    // Member by member against the base: a member only one side changed (added,
    // changed or removed) takes that side's say; one both changed, the later's.
    const auto memberOf = [](const Json& object, const std::string& key) -> std::optional<Json> {
      const auto found = object.find(key);
      if (found == object.end()) return std::nullopt;
      return *found;
    };
    std::vector<std::string> keys;
    const Json* sides[] = {&*ours, &*theirs, &*was};
    for (const Json* side : sides) {
      for (auto it = side->begin(); it != side->end(); ++it) {
        if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) keys.push_back(it.key());
      }
    }
    for (const std::string& key : keys) {
      const std::optional<Json> before = memberOf(*was, key);
      const std::optional<Json> inKeychain = memberOf(*ours, key);
      const std::optional<Json> inFile = memberOf(*theirs, key);
      const bool fileChanged = inFile != before;
      const bool keychainChanged = inKeychain != before;
      if (!fileChanged || (keychainChanged && !fileIsLater)) continue;  // the keychain's say stands
      if (inFile) {
        (*ours)[key] = *inFile;  // a member the keychain holds keeps its place
      } else {
        ours->erase(key);
      }
    }
    return dumpJson(*ours);
  }
  return later;
}

QString StartSecureStore::stampNow() {
  // Strictly increasing within the process, so two writes never tie.
  static qint64 last = 0;
  last = std::max(QDateTime::currentMSecsSinceEpoch(), last + 1);
  return QString::number(last);
}

StartSecureStore::StartSecureStore(std::shared_ptr<SecureStore> keychain, std::shared_ptr<FileSecureStore> file,
                                   bool onKeychain, std::chrono::milliseconds keychainLimit)
    : m_keychain(std::move(keychain)), m_file(std::move(file)), m_onKeychain(onKeychain), m_limit(keychainLimit) {}

QCoro::Task<std::shared_ptr<StartSecureStore>> StartSecureStore::open(std::shared_ptr<SecureStore> keychain,
                                                                      std::shared_ptr<FileSecureStore> file,
                                                                      std::chrono::milliseconds probeLimit,
                                                                      std::chrono::milliseconds keychainLimit) {
  bool answered = false;
  bool timedOut = false;
  try {
    auto asked = keychain->read(probeKey());
    auto limited = withTimeout(std::move(asked), probeLimit);
    const SecureRead probe = co_await std::move(limited);
    answered = probe.status == SecureRead::Status::found || probe.status == SecureRead::Status::absent;
  } catch (const TimeoutError&) {
    timedOut = true;
  } catch (...) {
    // Any other failure of the probe: the keychain did not answer; the run says so through fellBackToFile().
  }
  auto store = std::make_shared<StartSecureStore>(std::move(keychain), std::move(file), answered, keychainLimit);
  // A keychain that let the probe run out of time is not waited on again.
  if (timedOut) store->moveOntoFile();
  if (answered) co_await store->moveFileEntries();
  co_return store;
}

// ---- the keychain, each call within the limit ----

void StartSecureStore::moveOntoFile() {
  m_onKeychain = false;
  m_keychainGaveUp = true;
  m_timedOut = true;
}

QCoro::Task<StartSecureStore::KeychainRead> StartSecureStore::keychainRead(QString key) {
  try {
    auto call = m_keychain->read(key);
    auto limited = withTimeout(std::move(call), m_limit);
    SecureRead read = co_await std::move(limited);
    const bool answered = read.status == SecureRead::Status::found || read.status == SecureRead::Status::absent;
    if (answered) m_seen.insert(key, read.isFound() ? std::optional<QString>(read.value) : std::nullopt);
    co_return KeychainRead{answered ? Outcome::done : Outcome::failed, std::move(read)};
  } catch (const TimeoutError&) {
    moveOntoFile();
    co_return KeychainRead{Outcome::timedOut, SecureRead::failed()};
  } catch (...) {
    // The outcome says the read failed; the stores never log (what they hold is secret).
  }
  co_return KeychainRead{Outcome::failed, SecureRead::failed()};
}

QCoro::Task<StartSecureStore::Outcome> StartSecureStore::keychainWrite(QString key, QString value) {
  try {
    auto call = m_keychain->write(key, value);
    auto limited = withTimeout(std::move(call), m_limit);
    const bool ok = co_await std::move(limited);
    if (ok) m_seen.insert(key, value);
    co_return ok ? Outcome::done : Outcome::failed;
  } catch (const TimeoutError&) {
    // The write may still land; until the keychain says, what it holds is unknown.
    m_seen.remove(key);
    moveOntoFile();
    co_return Outcome::timedOut;
  } catch (...) {
    // The outcome says the write failed; the stores never log (what they hold is secret).
  }
  m_seen.remove(key);
  co_return Outcome::failed;
}

QCoro::Task<StartSecureStore::Outcome> StartSecureStore::keychainRemove(QString key) {
  try {
    auto call = m_keychain->remove(key);
    auto limited = withTimeout(std::move(call), m_limit);
    const bool ok = co_await std::move(limited);
    if (ok) m_seen.insert(key, std::nullopt);
    co_return ok ? Outcome::done : Outcome::failed;
  } catch (const TimeoutError&) {
    m_seen.remove(key);
    moveOntoFile();
    co_return Outcome::timedOut;
  } catch (...) {
    // The outcome says the removal failed; the stores never log (what they hold is secret).
  }
  m_seen.remove(key);
  co_return Outcome::failed;
}

// ---- the file's side ----

std::optional<qint64> StartSecureStore::fileStamp(const QString& key) const {
  return stampValue(m_file->readNow(stampKeyFor(key)));
}

bool StartSecureStore::dropFromFile(const QString& key) {
  QList<FileSecureStore::Change> changes;
  for (const QString& entry : {key, stampKeyFor(key), baseKeyFor(key), pendingKeyFor(key), removalMarkFor(key)}) {
    if (m_file->statusNow(entry) != SecureRead::Status::absent) changes.append({entry, std::nullopt});
  }
  return changes.isEmpty() || m_file->changeNow(changes);
}

QCoro::Task<SecureRead> StartSecureStore::fileRead(QString key) {
  SecureRead inFile = co_await m_file->read(key);
  if (inFile.status != SecureRead::Status::absent) co_return inFile;
  if (m_file->statusNow(removalMarkFor(key)) != SecureRead::Status::absent) co_return SecureRead::absent();
  if (const auto seen = m_seen.constFind(key); seen != m_seen.constEnd()) {
    co_return *seen ? SecureRead::found(**seen) : SecureRead::absent();
  }
  // An earlier start may have put the entry in the keychain: a keychain that
  // cannot say makes the read fail, never report the entry missing.
  if (m_keychainGaveUp) co_return SecureRead::failed();
  const KeychainRead asked = co_await keychainRead(key);
  if (asked.outcome != Outcome::done) m_keychainGaveUp = true;
  co_return asked.read;
}

std::optional<QString> StartSecureStore::seenValue(const QString& key) const {
  const auto seen = m_seen.constFind(key);
  if (seen == m_seen.constEnd()) return std::nullopt;
  return *seen;
}

std::optional<FileSecureStore::Change> StartSecureStore::baseChange(const QString& key,
                                                                    const std::optional<QString>& base) const {
  // Only values that merge need one, and only the first change in the file
  // records it: later changes build on the file's own value, whose base it stays.
  if (!base || mergeRule(key) == SecureMerge::laterWins) return std::nullopt;
  const auto absent = [this](const QString& entry) {
    return m_file->statusNow(entry) == SecureRead::Status::absent;
  };
  if (!absent(key) || !absent(removalMarkFor(key)) || !absent(baseKeyFor(key))) return std::nullopt;
  return FileSecureStore::Change{baseKeyFor(key), *base};
}

QCoro::Task<bool> StartSecureStore::fileWrite(QString key, QString value, std::optional<QString> base,
                                             bool keychainMayTakeIt) {
  const auto absent = [this](const QString& entry) {
    return m_file->statusNow(entry) == SecureRead::Status::absent;
  };
  // The value the file holds already, stamped and with no removal pending: the
  // only change would be a newer stamp, and a start's refresh writes back what
  // it read (the last subscription body among it, megabytes of it) with nothing
  // changed, so the file is left alone.
  if (!keychainMayTakeIt && !absent(stampKeyFor(key)) && absent(removalMarkFor(key))) {
    const bool same = co_await m_file->holds(key, value);
    if (same) co_return true;
  }
  // The value, its stamp, its base and the end of a pending removal go to disk in
  // one rewrite: the file may hold megabytes, and each rewrite is synced.
  QList<FileSecureStore::Change> changes{{key, value}, {stampKeyFor(key), stampNow()}};
  if (const auto recorded = baseChange(key, base)) changes.append(*recorded);
  // A keychain write that ran past its limit may still land. Its value is kept
  // beside the base: when the keychain turns out to hold exactly it, the file's
  // later changes were made from it, and the next move merges against it.
  if (keychainMayTakeIt && mergeRule(key) != SecureMerge::laterWins) changes.append({pendingKeyFor(key), value});
  if (m_file->statusNow(removalMarkFor(key)) != SecureRead::Status::absent) {
    changes.append({removalMarkFor(key), std::nullopt});
  }
  const bool written = co_await m_file->change(changes);
  co_return written;
}

QCoro::Task<std::optional<bool>> StartSecureStore::removeFromKeychain(QString key) {
  const Outcome fromKeychain = co_await keychainRemove(key);
  if (fromKeychain != Outcome::done) co_return std::nullopt;
  const QString stampKey = stampKeyFor(key);
  const Outcome stamp = co_await keychainRemove(stampKey);
  (void)stamp;
  co_return dropFromFile(key);
}

QCoro::Task<bool> StartSecureStore::fileRemove(QString key) {
  // What the keychain held before the removal, for a value written after it.
  const std::optional<QString> before = seenValue(key);
  // Removed and marked already (by this start or an earlier one): the file has
  // nothing new to remember, and rewriting it (megabytes, with the last body)
  // would only give the mark a newer stamp.
  const bool recorded = m_file->statusNow(key) == SecureRead::Status::absent &&
                        m_file->statusNow(removalMarkFor(key)) == SecureRead::Status::found &&
                        m_file->statusNow(stampKeyFor(key)) == SecureRead::Status::found;
  if (recorded) {
    // The keychain may still hold the entry: it goes there now, and the mark
    // with it; or the mark stays for the next start that reaches the keychain.
    if (!m_keychainGaveUp) {
      const std::optional<bool> dropped = co_await removeFromKeychain(key);
      if (dropped) co_return *dropped;
      m_keychainGaveUp = true;
    }
    co_return true;
  }
  if (m_keychainGaveUp) {
    QList<FileSecureStore::Change> marked{
        {key, std::nullopt}, {removalMarkFor(key), QString()}, {stampKeyFor(key), stampNow()}};
    if (const auto base = baseChange(key, before)) marked.append(*base);
    const bool done = co_await m_file->change(marked);
    co_return done;
  }
  // The base stays until the keychain's entry is gone too.
  const QList<FileSecureStore::Change> removed{{key, std::nullopt}, {stampKeyFor(key), std::nullopt}};
  const bool gone = co_await m_file->change(removed);
  if (!gone) co_return false;
  // The keychain may hold the entry from an earlier start: remove it there now,
  // or leave a mark for the next start that reaches the keychain.
  const std::optional<bool> dropped = co_await removeFromKeychain(key);
  if (dropped) co_return *dropped;
  m_keychainGaveUp = true;
  QList<FileSecureStore::Change> marked{{removalMarkFor(key), QString()}, {stampKeyFor(key), stampNow()}};
  if (const auto base = baseChange(key, before)) marked.append(*base);
  const bool done = co_await m_file->change(marked);
  co_return done;
}

// ---- moving what a start without the keychain left in the file ----

QCoro::Task<> StartSecureStore::moveFileEntries() {
  const QStringList keys = m_file->keys();
  QSet<QString> settled;
  for (const QString& entry : keys) {
    const QString key = baseKeyOf(entry);
    if (settled.contains(key)) continue;
    settled.insert(key);
    co_await m_locks.lock(key);
    const KeyLocks::Guard held(m_locks, key);
    co_await settleLeftover(key);
    // A keychain that stopped answering takes nothing more this run.
    if (!m_onKeychain) co_return;
  }
}

QCoro::Task<bool> StartSecureStore::settleLeftover(QString key) {
  const SecureRead inFile = m_file->readNow(key);
  const bool marked = m_file->statusNow(removalMarkFor(key)) != SecureRead::Status::absent;
  if (!inFile.isFound() && !marked) {
    // An entry the file cannot give back whole stays where it is; a stamp whose
    // entry is gone goes.
    if (inFile.status != SecureRead::Status::absent) co_return false;
    co_return dropFromFile(key);
  }

  // Which side was written later: the file's, unless both are stamped and the
  // keychain's stamp is the later one.
  const QString stampKey = stampKeyFor(key);
  const KeychainRead keychainStamp = co_await keychainRead(stampKey);
  if (keychainStamp.outcome == Outcome::timedOut) co_return false;
  const std::optional<qint64> ofFile = fileStamp(key);
  const std::optional<qint64> ofKeychain = stampValue(keychainStamp.read);
  const bool fileIsLater = !(ofFile && ofKeychain && *ofKeychain > *ofFile);

  if (!inFile.isFound()) {
    // A removal the keychain has still to make, unless the keychain's entry is newer.
    if (fileIsLater) {
      const Outcome removed = co_await keychainRemove(key);
      if (removed != Outcome::done) co_return false;
      const Outcome stamp = co_await keychainRemove(stampKey);
      if (stamp == Outcome::timedOut) co_return false;
    }
    co_return dropFromFile(key);
  }

  const KeychainRead held = co_await keychainRead(key);
  if (held.outcome != Outcome::done) co_return false;
  const SecureRead baseRead = m_file->readNow(baseKeyFor(key));
  std::optional<QString> base = baseRead.isFound() ? std::optional<QString>(baseRead.value) : std::nullopt;
  // A late keychain write of an earlier run that did land: the file's side was
  // changed from that value, not from the base its first change recorded.
  const SecureRead pendingRead = m_file->readNow(pendingKeyFor(key));
  if (pendingRead.isFound() && held.read.isFound() && held.read.value == pendingRead.value) base = pendingRead.value;
  const QString merged =
      held.read.isFound() ? merge(mergeRule(key), held.read.value, inFile.value, fileIsLater, base) : inFile.value;
  if (!held.read.isFound() || held.read.value != merged) {
    // The file's copy goes only once the keychain holds the value.
    const Outcome written = co_await keychainWrite(key, merged);
    if (written == Outcome::timedOut) {
      // The merged value may still land: the file takes it too, as the value
      // this run goes on from, recorded as pending beside the base.
      const bool kept = co_await fileWrite(key, merged, std::nullopt, true);
      (void)kept;
      co_return false;
    }
    if (written != Outcome::done) co_return false;
    const QString now = stampNow();
    const Outcome stamp = co_await keychainWrite(stampKey, now);
    if (stamp == Outcome::timedOut) {
      const bool kept = co_await fileWrite(key, merged, std::nullopt, true);
      (void)kept;
      co_return false;
    }
  }
  co_return dropFromFile(key);
}

// ---- the store ----

QCoro::Task<SecureRead> StartSecureStore::read(QString key) {
  co_await m_locks.lock(key);
  const KeyLocks::Guard held(m_locks, key);
  SecureRead read = co_await readHeld(key);
  co_return read;
}

QCoro::Task<bool> StartSecureStore::write(QString key, QString value) {
  co_await m_locks.lock(key);
  const KeyLocks::Guard held(m_locks, key);
  const bool written = co_await writeHeld(key, value);
  co_return written;
}

QCoro::Task<bool> StartSecureStore::remove(QString key) {
  co_await m_locks.lock(key);
  const KeyLocks::Guard held(m_locks, key);
  const bool removed = co_await removeHeld(key);
  co_return removed;
}

QCoro::Task<SecureRead> StartSecureStore::readHeld(QString key) {
  if (!m_onKeychain) {
    SecureRead fromFile = co_await fileRead(key);
    co_return fromFile;
  }
  // What an earlier start left in the file (a value whose move failed, or a
  // removal) is settled first; when it cannot be, the file's side is the newer.
  const bool inFile = m_file->statusNow(key) == SecureRead::Status::found;
  const bool marked = m_file->statusNow(removalMarkFor(key)) != SecureRead::Status::absent;
  if (inFile || marked) {
    const bool settled = co_await settleLeftover(key);
    if (!settled || !m_onKeychain) {
      // The settle may have left a new value in the file (a move that ran out
      // of time): the caller goes on from what the file holds now.
      const SecureRead nowInFile = m_file->readNow(key);
      co_return nowInFile.isFound() ? nowInFile : SecureRead::absent();
    }
  }
  if (const auto seen = m_seen.constFind(key); seen != m_seen.constEnd()) {
    co_return *seen ? SecureRead::found(**seen) : SecureRead::absent();
  }
  const KeychainRead asked = co_await keychainRead(key);
  if (asked.outcome == Outcome::timedOut) {
    SecureRead fromFile = co_await fileRead(key);
    co_return fromFile;
  }
  co_return asked.read;
}

QCoro::Task<bool> StartSecureStore::writeHeld(QString key, QString value) {
  if (!m_onKeychain) {
    const std::optional<QString> base = seenValue(key);
    const bool written = co_await fileWrite(key, value, base);
    co_return written;
  }
  // The value the keychain holds already, with nothing left in the file: no
  // keychain call, and the stamp stays that of the write that stored it.
  if (const auto seen = m_seen.constFind(key); seen != m_seen.constEnd() && *seen && **seen == value &&
                                               m_file->statusNow(key) == SecureRead::Status::absent &&
                                               m_file->statusNow(removalMarkFor(key)) == SecureRead::Status::absent) {
    co_return true;
  }
  // What the keychain held before this write: the base of the file's copy when
  // the write runs into the limit (it may land or not).
  const std::optional<QString> before = seenValue(key);
  const Outcome written = co_await keychainWrite(key, value);
  if (written == Outcome::timedOut) {
    const bool inFile = co_await fileWrite(key, value, before, true);
    co_return inFile;
  }
  if (written != Outcome::done) co_return false;
  const QString stampKey = stampKeyFor(key);
  const QString now = stampNow();
  const Outcome stamp = co_await keychainWrite(stampKey, now);
  (void)stamp;
  // No older copy or pending removal in the file may outlive this value.
  co_return dropFromFile(key);
}

QCoro::Task<bool> StartSecureStore::removeHeld(QString key) {
  if (!m_onKeychain) {
    const bool removed = co_await fileRemove(key);
    co_return removed;
  }
  const Outcome fromKeychain = co_await keychainRemove(key);
  if (fromKeychain == Outcome::timedOut) {
    const bool removed = co_await fileRemove(key);
    co_return removed;
  }
  if (fromKeychain != Outcome::done) {
    // The file's copy goes all the same; the keychain's stays until a removal succeeds.
    const bool fileCopyGone = m_file->statusNow(key) == SecureRead::Status::absent || m_file->removeNow(key);
    (void)fileCopyGone;
    co_return false;
  }
  const QString stampKey = stampKeyFor(key);
  const Outcome stamp = co_await keychainRemove(stampKey);
  (void)stamp;
  co_return dropFromFile(key);
}

}  // namespace tamrik

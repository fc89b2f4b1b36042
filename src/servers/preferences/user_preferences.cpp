#include "servers/preferences/user_preferences.h"

// The digest routines themselves: see payloadDigest.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <QCoro/QCoroSignal>
#include <QLocale>
#include <QRandomGenerator>
#include <cmath>

#include "common/async.h"
#include "common/errors.h"
#include "common/off_thread.h"
#include "common/text.h"
#include "platform/json_file_key_value_store.h"
#include "platform/keychain_secure_store.h"
#include "platform/start_secure_store.h"
#include "platform/write_refusals.h"
#include "servers/network/service_hosts.h"

namespace tamrik {

namespace {

const QString kLogSource = QStringLiteral("UserPreferences");

// A JSON element's text form: a string as it is, anything else as written.
QString textForm(const Json& value) { return value.is_string() ? jsonToQString(value) : dumpJson(value); }

// When a start without the keychain left these in the owner-only file, the next
// start with the keychain keeps every subscription either side holds: a list or
// map written in one start never replaces the other's entries. Registered before
// main runs, so before any secure store opens.
const bool kSubscriptionEntriesMerge = [] {
  StartSecureStore::setMergeRule(QStringLiteral("subscription_urls"), SecureMerge::textList);
  StartSecureStore::setMergeRule(QStringLiteral("subscription_meta"), SecureMerge::textMap);
  StartSecureStore::setMergeRule(QStringLiteral("subscription_server_ids"), SecureMerge::textMap);
  return true;
}();

std::optional<Json> parseStored(const std::optional<QString>& text) {
  if (!text || trimText(*text).isEmpty()) return std::nullopt;
  return parseJson(*text);
}

// The stored form of the ids, as one JSON object.
QString serverIdsText(const SubscriptionServerIdsMap& ids) {
  qsizetype size = 2;
  for (const auto& [url, list] : ids) {
    size += url.size() + 6;
    for (const QString& id : list) size += id.size() + 3;
  }
  QString text;
  text.reserve(size);
  text += u'{';
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    if (it != ids.begin()) text += u',';
    appendJsonString(text, it->first);
    text += u":[";
    for (qsizetype i = 0; i < it->second.size(); ++i) {
      if (i > 0) text += u',';
      appendJsonString(text, it->second.at(i));
    }
    text += u']';
  }
  text += u'}';
  return text;
}

// Reads the stored ids' own form, {"address":["id",...],...}, with no escapes in
// any text: the steps both the one-pass reader and the in-place comparison take.
class ServerIdsScanner {
 protected:
  explicit ServerIdsScanner(QStringView text) : m_text(text) {}

  void skipSpace() {
    while (m_at < m_text.size()) {
      const char16_t c = m_text[m_at].unicode();
      if (c != u' ' && c != u'\n' && c != u'\r' && c != u'\t') break;
      ++m_at;
    }
  }
  bool take(char16_t c) {
    skipSpace();
    if (m_at >= m_text.size() || m_text[m_at].unicode() != c) return false;
    ++m_at;
    return true;
  }
  // A text without escapes or control characters, as a view of the stored text.
  bool readString(QStringView& out) {
    if (!take(u'"')) return false;
    const qsizetype close = m_text.indexOf(u'"', m_at);
    if (close < 0) return false;
    out = m_text.sliced(m_at, close - m_at);
    for (const QChar c : out) {
      if (c.unicode() == u'\\' || c.unicode() < 0x20) return false;
    }
    m_at = close + 1;
    return true;
  }
  bool atEnd() {
    skipSpace();
    return m_at == m_text.size();
  }

 private:
  QStringView m_text;
  qsizetype m_at = 0;
};

// The stored ids in their own form, {"address":["id",...],...}, with no escapes
// in any text, read in one pass: the general parser takes a character at a time
// and the list holds an id for every server. Anything else gives none, and the
// general parser then reads the text.
class ServerIdsReader : ServerIdsScanner {
 public:
  explicit ServerIdsReader(QStringView text) : ServerIdsScanner(text) {}

  std::optional<SubscriptionServerIdsMap> read() {
    SubscriptionServerIdsMap map;
    if (!take(u'{')) return std::nullopt;
    if (take(u'}')) return finish(std::move(map));
    while (true) {
      QStringView key;
      if (!readString(key) || !take(u':') || !take(u'[')) return std::nullopt;
      QStringList ids;
      if (!take(u']')) {
        while (true) {
          QStringView id;
          if (!readString(id)) return std::nullopt;
          ids.append(id.toString());
          if (take(u']')) break;
          if (!take(u',')) return std::nullopt;
        }
      }
      map.insert(key.toString(), std::move(ids));
      if (take(u'}')) return finish(std::move(map));
      if (!take(u',')) return std::nullopt;
    }
  }

 private:
  std::optional<SubscriptionServerIdsMap> finish(SubscriptionServerIdsMap map) {
    if (!atEnd()) return std::nullopt;
    return map;
  }
};

// Whether stored ids in their own form (as ServerIdsReader reads them) hold
// `ids` for `address`, in that order, in the one entry of that address (and, with
// `alone`, no other entry): compared where they are in the text, without a
// string made for any of them. False for anything else, a text in another form
// included, which the caller then reads whole.
class ServerIdsMatch : ServerIdsScanner {
 public:
  explicit ServerIdsMatch(QStringView text) : ServerIdsScanner(text) {}

  bool holds(const QString& address, const QStringList& ids, bool alone) {
    if (!take(u'{') || take(u'}')) return false;
    int entries = 0;
    int matches = 0;
    while (true) {
      QStringView key;
      if (!readString(key) || !take(u':') || !take(u'[')) return false;
      ++entries;
      const bool wanted = key == address;
      bool same = wanted;
      qsizetype count = 0;
      if (!take(u']')) {
        while (true) {
          QStringView id;
          if (!readString(id)) return false;
          if (same) same = count < ids.size() && id == ids.at(count);
          ++count;
          if (take(u']')) break;
          if (!take(u',')) return false;
        }
      }
      if (wanted) {
        if (!same || count != ids.size()) return false;
        ++matches;
      }
      if (take(u'}')) break;
      if (!take(u',')) return false;
    }
    return atEnd() && matches == 1 && (!alone || entries == 1);
  }
};

// The stored ids as a map; any form the general parser reads.
SubscriptionServerIdsMap serverIdsFrom(const std::optional<QString>& stored) {
  if (stored) {
    if (auto quick = ServerIdsReader(*stored).read()) return std::move(*quick);
  }
  SubscriptionServerIdsMap map;
  const auto json = parseStored(stored);
  if (!json || !json->is_object()) return map;
  for (auto it = json->begin(); it != json->end(); ++it) {
    QStringList ids;
    if (it.value().is_array()) {
      for (const auto& id : it.value()) ids.append(textForm(id));
    }
    map.insert(QString::fromStdString(it.key()), ids);
  }
  return map;
}

// The stored ids as a map (any form the general parser reads) with `ids` set
// for `address` (`alone`: in place of every entry), and whether that left the
// map as it was.
std::pair<bool, SubscriptionServerIdsMap> serverIdsWith(const std::optional<QString>& stored, const QString& address,
                                                       const QStringList& ids, bool alone) {
  SubscriptionServerIdsMap map = serverIdsFrom(stored);
  const SubscriptionServerIdsMap before = map;
  if (alone) map = SubscriptionServerIdsMap();
  map.insert(address, ids);
  const bool same = map == before && !before.isEmpty();
  return {same, std::move(map)};
}

}  // namespace

PreferenceStores::PreferenceStores(std::shared_ptr<KeyValueStore> plain, std::shared_ptr<SecureStore> secure,
                                   Options options, Logger* logger)
    : m_plain(std::move(plain)),
      m_secure(std::move(secure)),
      m_options(std::move(options)),
      m_logger(logger ? logger : &NullLogger::instance()) {}

PreferenceStores::Options PreferenceStores::defaultOptions() {
  Options o;
  o.portalHost = ServiceHosts::defaults().portalHost;
  return o;
}

UserPreferences::UserPreferences(std::shared_ptr<PreferenceStores> stores) : m_stores(std::move(stores)) {}

UserPreferences::UserPreferences(std::shared_ptr<KeyValueStore> plain, std::shared_ptr<SecureStore> secure,
                                 Logger* logger, PreferenceStores::Options options)
    : m_stores(std::make_shared<PreferenceStores>(std::move(plain), std::move(secure), std::move(options), logger)) {}

QCoro::Task<std::shared_ptr<UserPreferences>> UserPreferences::create(AppPaths paths, Logger* logger) {
  // One set of stores per application folder for the whole run.
  static QMap<QString, std::shared_ptr<PreferenceStores>> shared;
  const QString folder = paths.appSupportDir;
  if (!shared.contains(folder)) {
    auto secure = co_await makeSecureStore(paths);
    if (!shared.contains(folder)) {  // another create() may have finished while we probed
      shared.insert(folder, std::make_shared<PreferenceStores>(JsonFileKeyValueStore::open(paths), std::move(secure),
                                                               PreferenceStores::defaultOptions(), logger));
    }
  }
  co_return std::make_shared<UserPreferences>(shared.value(folder));
}

// ---- secure rules ----

QCoro::Task<SecureRead> UserPreferences::secureRead(const QString& key) {
  try {
    auto call = m_stores->secure().read(key);
    auto limited = withTimeout(std::move(call), m_stores->options().secureLimit);
    SecureRead read = co_await std::move(limited);
    co_return read;
  } catch (...) {
    // A preference read never throws: failed() is the answer, and the caller decides what to tell.
  }
  co_return SecureRead::failed();
}

QCoro::Task<std::optional<QString>> UserPreferences::_getSecureString(QString key) {
  // A value the secure store refused this run is the newest one there is. It
  // leaves as a copy (value() returns one): a co_return that names a kept value
  // would move it out of the map.
  if (m_stores->pending.contains(key)) co_return m_stores->pending.value(key);

  const SecureRead read = co_await secureRead(key);
  if (read.isFound()) co_return read.value;  // an empty text counts as a value
  if (read.status == SecureRead::Status::corrupt) {
    // Only an entry the store itself calls unreadable is given up.
    co_await _tryDeleteSecureString(key);
  }
  const auto plainText = m_stores->plain().getString(key);
  if (!plainText) co_return std::nullopt;
  // A store that could not be read may still hold a newer value: moving the old
  // plain copy over it then would lose that, so the move waits for a good read.
  if (read.status != SecureRead::Status::failed) {
    const bool moved = co_await _tryWriteSecureString(key, *plainText);
    if (moved) m_stores->plain().remove(key);  // a failure leaves a copy the next read moves again
  }
  co_return plainText;
}

QCoro::Task<> UserPreferences::_setSecureString(QString key, std::optional<QString> value) {
  co_await m_stores->locks().lock(key);
  KeyLocks::Guard guard(m_stores->locks(), key);
  co_await setSecureHeld(key, std::move(value));
}

QCoro::Task<> UserPreferences::setSecureHeld(QString key, std::optional<QString> value) {
  co_await retryPending(key);
  if (!value || value->isEmpty()) {
    m_stores->pending.remove(key);
    m_stores->warned.remove(key);
    co_await _tryDeleteSecureString(key);
    plainRemove(key);
    co_return;
  }
  const bool written = co_await _tryWriteSecureString(key, *value);
  if (written) {
    m_stores->pending.remove(key);
    m_stores->warned.remove(key);
  } else {
    m_stores->pending.insert(key, *value);
    if (!m_stores->warned.contains(key)) {
      m_stores->warned.insert(key);
      m_stores->logger().warn(QStringLiteral("Secure store refused \"%1\"; keeping it in memory for this run and "
                                             "retrying on the next write")
                                  .arg(key),
                              kLogSource);
    }
    WriteRefusals::instance().report(key);
  }
  // Secure values never stay in the plain store, not even an older copy.
  if (m_stores->plain().contains(key)) plainRemove(key);
  // The screens may go on with the value kept for this run, but the caller is
  // told that it is not stored: whatever depends on it has not happened.
  if (!written) throw WriteRefusedError();
}

QCoro::Task<> UserPreferences::retryPending(QString held) {
  const auto pending = m_stores->pending;
  for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
    const QString& key = it.key();
    // The caller writes its own key next. A key someone else holds is being
    // written (or put back) by them; waiting for it here could wait on a
    // writer that waits for this one.
    if (key == held || !m_stores->locks().tryLock(key)) continue;
    KeyLocks::Guard guard(m_stores->locks(), key);
    // A newer value, or none, arrived while earlier keys were retried: the
    // copy taken above is no longer what the user last set.
    if (!m_stores->pending.contains(key) || m_stores->pending.value(key) != it.value()) continue;
    const bool written = co_await _tryWriteSecureString(key, it.value());
    // The body written later than its digest: the stored digest is another's.
    if (written && key == prefs_keys::vlessLastPayload) {
      co_await _tryDeleteSecureString(prefs_keys::vlessLastPayloadDigest);
    }
    if (written && m_stores->pending.value(key) == it.value()) {
      m_stores->pending.remove(key);
      m_stores->warned.remove(key);
    }
  }
}

QCoro::Task<SecureSnapshot> UserPreferences::snapshotSecure(QStringList keys) {
  SecureSnapshot snapshot;
  for (const QString& key : keys) {
    co_await m_stores->locks().lock(key);
    KeyLocks::Guard guard(m_stores->locks(), key);
    const std::optional<QString> value = co_await _getSecureString(key);
    snapshot.entries.append({key, value});
  }
  co_return snapshot;
}

QCoro::Task<bool> UserPreferences::restoreSecure(SecureSnapshot snapshot) {
  // First every refused value of these keys goes: none of them may be retried
  // into the store by a write that runs while the others are put back.
  for (const auto& [key, value] : std::as_const(snapshot.entries)) {
    m_stores->pending.remove(key);
    m_stores->warned.remove(key);
  }
  bool all = true;
  for (const auto& [key, value] : std::as_const(snapshot.entries)) {
    co_await m_stores->locks().lock(key);
    KeyLocks::Guard guard(m_stores->locks(), key);
    if (!value) {
      co_await _tryDeleteSecureString(key);
      const SecureRead read = co_await secureRead(key);
      if (read.status != SecureRead::Status::absent) all = false;
      continue;
    }
    const bool written = co_await _tryWriteSecureString(key, *value);
    if (!written) {
      // This run reads the value it had before; a later write retries it.
      m_stores->pending.insert(key, *value);
      all = false;
    }
  }
  co_return all;
}

QCoro::Task<bool> UserPreferences::_tryWriteSecureString(QString key, QString value) {
  try {
    auto call = m_stores->secure().write(key, value);
    auto limited = withTimeout(std::move(call), m_stores->options().secureLimit);
    const bool written = co_await std::move(limited);
    co_return written;
  } catch (...) {
    // A preference write never throws: false is the answer, and the caller reports the refusal.
  }
  co_return false;
}

QCoro::Task<> UserPreferences::_tryDeleteSecureString(QString key) {
  try {
    auto call = m_stores->secure().remove(key);
    auto limited = withTimeout(std::move(call), m_stores->options().secureLimit);
    co_await std::move(limited);
  } catch (...) {
    // Best effort by name: a value left behind is overwritten by the next write of the key.
  }
}

// ---- plain helpers: failures pass to the caller ----

void UserPreferences::plainSetString(const QString& key, const QString& value) {
  if (!m_stores->plain().setString(key, value)) throw WriteRefusedError();
}

void UserPreferences::plainSetBool(const QString& key, bool value) {
  if (!m_stores->plain().setBool(key, value)) throw WriteRefusedError();
}

void UserPreferences::plainRemove(const QString& key) {
  if (!m_stores->plain().remove(key)) throw WriteRefusedError();
}

// ---- subscription list ----

QCoro::Task<QStringList> UserPreferences::getSubscriptionUrls() {
  QStringList out;
  try {
    const std::optional<QString> stored = co_await _getSecureString(prefs_keys::subscriptionUrls);
    const auto json = parseStored(stored);
    if (!json || !json->is_array()) co_return out;
    for (const auto& element : *json) {
      const QString url = trimText(textForm(element));
      if (!url.isEmpty() && !out.contains(url)) out.append(url);
    }
  } catch (...) {
    // A stored list that cannot be read is no list; reads never throw.
    out.clear();
  }
  co_return out;
}

QCoro::Task<> UserPreferences::saveSubscriptionUrls(QStringList urls) {
  QStringList clean;
  for (const auto& url : urls) {
    const QString t = trimText(url);
    if (!t.isEmpty() && !clean.contains(t)) clean.append(t);
  }
  const QString text = dumpJson(toJson(clean));
  co_await _setSecureString(prefs_keys::subscriptionUrls, text);
}

// ---- subscription metadata ----

QCoro::Task<SubscriptionMetaMap> UserPreferences::readMetaLocked() {
  SubscriptionMetaMap out;
  const std::optional<QString> stored = co_await _getSecureString(prefs_keys::subscriptionMeta);
  const auto json = parseStored(stored);
  if (!json || !json->is_object()) co_return out;
  for (auto it = json->begin(); it != json->end(); ++it) {
    // One entry that cannot be read is skipped; the others stay.
    try {
      if (!it.value().is_object()) continue;
      if (auto meta = SubscriptionMeta::fromJson(it.value()).normalized()) {
        out.insert(QString::fromStdString(it.key()), *meta);
      }
    } catch (...) {
      // As said above: this entry is skipped.
    }
  }
  co_return out;
}

namespace {
QString metaText(const SubscriptionMetaMap& meta) {
  Json object = Json::object();
  for (const auto& [url, m] : meta) object[url.toStdString()] = m.toJson();
  return dumpJson(object);
}
}  // namespace

QCoro::Task<> UserPreferences::writeMetaLocked(const SubscriptionMetaMap& meta) {
  const QString text = metaText(meta);
  co_await setSecureHeld(prefs_keys::subscriptionMeta, text);
}

QCoro::Task<SubscriptionMetaMap> UserPreferences::getSubscriptionMeta() {
  co_await m_stores->locks().lock(prefs_keys::subscriptionMeta);
  KeyLocks::Guard guard(m_stores->locks(), prefs_keys::subscriptionMeta);
  co_return co_await readMetaLocked();
}

QCoro::Task<> UserPreferences::saveSubscriptionMeta(SubscriptionMetaMap meta) {
  co_await m_stores->locks().lock(prefs_keys::subscriptionMeta);
  KeyLocks::Guard guard(m_stores->locks(), prefs_keys::subscriptionMeta);
  co_await writeMetaLocked(meta);
}

QCoro::Task<> UserPreferences::updateSubscriptionMeta(std::function<void(SubscriptionMetaMap&)> change) {
  co_await m_stores->locks().lock(prefs_keys::subscriptionMeta);
  KeyLocks::Guard guard(m_stores->locks(), prefs_keys::subscriptionMeta);
  SubscriptionMetaMap meta = co_await readMetaLocked();
  change(meta);
  co_await writeMetaLocked(meta);
}

// ---- server ids ----

QCoro::Task<SubscriptionServerIdsMap> UserPreferences::readServerIdsLocked() {
  SubscriptionServerIdsMap out;
  try {
    const std::optional<QString> stored = co_await _getSecureString(prefs_keys::subscriptionServerIds);
    // An import of thousands of servers stores every id: a worker reads them.
    std::function<SubscriptionServerIdsMap()> read = [stored] { return serverIdsFrom(stored); };
    auto reading = runOffThread(std::move(read));
    out = co_await std::move(reading);
  } catch (...) {
    // Ids that cannot be read are none; reads never throw.
    out = {};
  }
  co_return out;
}

QCoro::Task<> UserPreferences::writeServerIdsLocked(const SubscriptionServerIdsMap& ids) {
  // Written straight into one text, on a worker: an import of thousands of
  // servers stores every id, and a document built first would hold each of them
  // twice more.
  std::function<QString()> write = [ids] { return serverIdsText(ids); };
  auto writing = runOffThread(std::move(write));
  const QString text = co_await std::move(writing);
  co_await setSecureHeld(prefs_keys::subscriptionServerIds, text);
}

QCoro::Task<SubscriptionServerIdsMap> UserPreferences::getSubscriptionServerIds() {
  co_await m_stores->locks().lock(prefs_keys::subscriptionServerIds);
  KeyLocks::Guard guard(m_stores->locks(), prefs_keys::subscriptionServerIds);
  co_return co_await readServerIdsLocked();
}

QCoro::Task<> UserPreferences::saveSubscriptionServerIds(SubscriptionServerIdsMap ids) {
  co_await m_stores->locks().lock(prefs_keys::subscriptionServerIds);
  KeyLocks::Guard guard(m_stores->locks(), prefs_keys::subscriptionServerIds);
  co_await writeServerIdsLocked(ids);
}

QCoro::Task<> UserPreferences::updateSubscriptionServerIds(std::function<void(SubscriptionServerIdsMap&)> change) {
  co_await m_stores->locks().lock(prefs_keys::subscriptionServerIds);
  KeyLocks::Guard guard(m_stores->locks(), prefs_keys::subscriptionServerIds);
  SubscriptionServerIdsMap ids = co_await readServerIdsLocked();
  const SubscriptionServerIdsMap before = ids;
  change(ids);
  // A start's refresh sets the ids the store holds already (one for each of
  // thousands of servers): nothing to write, unless the value read is only
  // this run's copy of a refused write or still sits in the plain store.
  if (ids == before && !before.isEmpty() && serverIdsSettled()) co_return;
  co_await writeServerIdsLocked(ids);
}

QCoro::Task<> UserPreferences::setSubscriptionServerIdsOf(QString address, QStringList ids, bool alone) {
  co_await m_stores->locks().lock(prefs_keys::subscriptionServerIds);
  KeyLocks::Guard guard(m_stores->locks(), prefs_keys::subscriptionServerIds);
  const std::optional<QString> text = co_await serverIdsTextWithLocked(address, ids, alone);
  if (text) co_await setSecureHeld(prefs_keys::subscriptionServerIds, *text);
}

QCoro::Task<std::optional<QString>> UserPreferences::serverIdsTextWithLocked(QString address, QStringList ids,
                                                                             bool alone) {
  std::optional<QString> stored;
  try {
    stored = co_await _getSecureString(prefs_keys::subscriptionServerIds);
  } catch (...) {
    stored.reset();  // read as no ids at all, as the general read does
  }
  // A start's refresh sets the ids the store holds already, one for each of
  // thousands of servers: they are compared where they stand in the stored
  // text, and nothing is written, unless the value read is only this run's copy
  // of a refused write or still sits in the plain store.
  struct Read {
    bool same = false;
    std::optional<SubscriptionServerIdsMap> changed;  // read whole, with the change
  };
  std::function<Read()> compare = [stored, address, ids, alone] {
    Read read;
    if (stored && ServerIdsMatch(*stored).holds(address, ids, alone)) {
      read.same = true;
      return read;
    }
    auto [same, map] = serverIdsWith(stored, address, ids, alone);
    read.same = same;
    read.changed = std::move(map);
    return read;
  };
  auto comparing = runOffThread(std::move(compare));
  Read read = co_await std::move(comparing);
  if (read.same && serverIdsSettled()) {
    // The stored text (megabytes with thousands of servers) is freed off the
    // window thread.
    releaseOffThread(std::move(stored));
    co_return std::nullopt;
  }
  // The map with the change (the same ids, when they are yet to be written
  // where they belong), written straight into one text on a worker.
  std::function<QString()> write = [stored, address, ids, alone, changed = std::move(read.changed)] {
    if (changed) return serverIdsText(*changed);
    return serverIdsText(serverIdsWith(stored, address, ids, alone).second);
  };
  auto writing = runOffThread(std::move(write));
  QString text = co_await std::move(writing);
  releaseOffThread(std::move(stored));
  co_return text;
}

QCoro::Task<> UserPreferences::saveSubscriptionImport(SubscriptionImportWrite write) {
  // The keys read, changed and written back are held for the whole write.
  const bool withAddress = !write.address.isEmpty();
  std::vector<std::unique_ptr<KeyLocks::Guard>> held;
  if (withAddress) {
    co_await m_stores->locks().lock(prefs_keys::subscriptionServerIds);
    held.push_back(std::make_unique<KeyLocks::Guard>(m_stores->locks(), prefs_keys::subscriptionServerIds));
    if (write.meta) {
      co_await m_stores->locks().lock(prefs_keys::subscriptionMeta);
      held.push_back(std::make_unique<KeyLocks::Guard>(m_stores->locks(), prefs_keys::subscriptionMeta));
    }
  }
  std::optional<QString> idsText;
  std::optional<QString> changedMeta;
  if (withAddress) {
    idsText = co_await serverIdsTextWithLocked(write.address, write.ids, write.alone);
    if (write.meta) {
      SubscriptionMetaMap meta = co_await readMetaLocked();
      write.meta(meta);
      changedMeta = metaText(meta);
    }
  }
  // Every value is ready: all are handed to the store in this one turn of the
  // event loop, so that a store that writes its changes in bursts (the
  // owner-only file) writes them as one, which lands whole or not at all.
  std::vector<QCoro::Task<>> writes;
  if (!write.body.isEmpty()) writes.push_back(saveLastVlessPayload(write.body, write.digest));
  writes.push_back(_setSecureString(prefs_keys::vlessLastUrl, write.lastUrl));
  if (idsText) writes.push_back(setSecureHeld(prefs_keys::subscriptionServerIds, *idsText));
  if (changedMeta) writes.push_back(setSecureHeld(prefs_keys::subscriptionMeta, *changedMeta));
  if (withAddress) writes.push_back(saveSubscriptionUrls(write.urls));
  write.body.clear();
  co_await whenAll(std::move(writes));
}

bool UserPreferences::serverIdsSettled() const {
  const QString& key = prefs_keys::subscriptionServerIds;
  return !m_stores->pending.contains(key) && !m_stores->plain().contains(key);
}

// ---- last subscription and tokens ----

QCoro::Task<> UserPreferences::saveLastVlessUrl(QString url) { co_await _setSecureString(prefs_keys::vlessLastUrl, url); }

QString UserPreferences::payloadDigest(const QString& payload) {
  // The crypto library's digest routine itself, on a context on the stack: it
  // uses the processor's SHA instructions where it has them (a start hashes a
  // body of tens of megabytes, several times faster so than Qt's own routine),
  // and allocates, looks up and keeps nothing, so the worker that calls this
  // leaves no per-thread state of the library behind when the process ends.
  // Those routines are marked as superseded by the library's general digest
  // interface, which would keep such state.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, payload.constData(), size_t(payload.size()) * sizeof(QChar));
  SHA256_Final(digest, &context);
  const QByteArray hex = QByteArray::fromRawData(reinterpret_cast<const char*>(digest), sizeof digest).toHex();
  return QString::number(payload.size()) + u':' + QString::fromLatin1(hex);
}

QCoro::Task<bool> UserPreferences::holdsLastVlessPayload(QString digest) {
  const QString& key = prefs_keys::vlessLastPayload;
  const QString& digestKey = prefs_keys::vlessLastPayloadDigest;
  // A refused write still waiting for its retry is not what the store holds.
  if (digest.isEmpty() || m_stores->pending.contains(key) || m_stores->pending.contains(digestKey)) co_return false;
  const std::optional<QString> stored = co_await _getSecureString(digestKey);
  co_return stored == digest;
}

QCoro::Task<> UserPreferences::saveLastVlessPayload(QString payload, QString digest) {
  const QString& digestKey = prefs_keys::vlessLastPayloadDigest;
  // Both started in this turn, so that they reach the store in one burst with
  // whatever else the caller writes now; without a digest the stored one goes.
  std::vector<QCoro::Task<>> saves;
  saves.push_back(_setSecureString(prefs_keys::vlessLastPayload, payload));
  std::optional<QString> stamp;
  if (!payload.isEmpty() && !digest.isEmpty()) stamp = digest;
  saves.push_back(_setSecureString(digestKey, stamp));
  std::exception_ptr refused;
  try {
    co_await whenAll(std::move(saves));
  } catch (...) {
    refused = std::current_exception();
  }
  if (refused) {
    // A digest must never vouch for a body the store does not hold: one the
    // store took without its body goes, and a refused one is not retried (the
    // body's own retry removes the digest when it lands).
    const bool digestTaken = !m_stores->pending.contains(digestKey);
    m_stores->pending.remove(digestKey);
    m_stores->warned.remove(digestKey);
    if (digestTaken && m_stores->pending.contains(prefs_keys::vlessLastPayload)) {
      co_await _tryDeleteSecureString(digestKey);
    }
    std::rethrow_exception(refused);
  }
}

QCoro::Task<std::optional<QString>> UserPreferences::getLastVlessPayload() {
  co_return co_await _getSecureString(prefs_keys::vlessLastPayload);
}

QCoro::Task<> UserPreferences::saveAuthTokens(QString accessToken, std::optional<QString> refreshToken) {
  co_await saveAuthAccessToken(accessToken);
  co_await saveAuthRefreshToken(refreshToken);
  co_await saveAuthRefreshEndpoint();
}

QCoro::Task<> UserPreferences::saveAuthAccessToken(QString token) {
  const QString trimmed = trimText(token);
  co_await _setSecureString(prefs_keys::authAccessToken, trimmed);
}

QCoro::Task<> UserPreferences::saveAuthRefreshToken(std::optional<QString> token) {
  std::optional<QString> trimmed;
  if (token) trimmed = trimText(*token);
  co_await _setSecureString(prefs_keys::authRefreshToken, trimmed);
}

QCoro::Task<> UserPreferences::saveAuthRefreshEndpoint() {
  const QString endpoint =
      trimText(QStringLiteral("https://%1/api/auth/refresh").arg(m_stores->options().portalHost));
  co_await _setSecureString(prefs_keys::authRefreshEndpoint, endpoint);
}

// ---- core-proxy credentials ----

const QString& UserPreferences::credentialAlphabet() {
  static const QString alphabet = QStringLiteral("ABCDEFGHJKMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789");
  return alphabet;
}

ProxyCredentials UserPreferences::_generateCredentials() {
  // The system generator: these guard the local proxy, so no seeded PRNG.
  QRandomGenerator* random = QRandomGenerator::system();
  ProxyCredentials c;
  c.username = QStringLiteral("core") + QStringLiteral("_tamrik_") + QString::number(random->bounded(899) + 100);
  const QString& alphabet = credentialAlphabet();
  for (int i = 0; i < 12; ++i) c.password.append(alphabet.at(random->bounded(static_cast<int>(alphabet.size()))));
  return c;
}

QCoro::Task<ProxyCredentials> UserPreferences::getCoreProxyCredentials() {
  const auto user = co_await _getSecureString(prefs_keys::coreProxyUser);
  const auto password = co_await _getSecureString(prefs_keys::coreProxyPassword);
  if (user && !user->isEmpty() && password && !password->isEmpty()) co_return ProxyCredentials{*user, *password};
  const ProxyCredentials fresh = _generateCredentials();
  // Kept for this run even when they cannot be stored: the local proxy works
  // with them, and the next run makes new ones.
  try {
    co_await _setSecureString(prefs_keys::coreProxyUser, fresh.username);
  } catch (const WriteRefusedError&) {
  }
  try {
    co_await _setSecureString(prefs_keys::coreProxyPassword, fresh.password);
  } catch (const WriteRefusedError&) {
  }
  co_return fresh;
}

// ---- crash upload ----

QCoro::Task<QString> UserPreferences::getCrashUploadUrl() {
  const std::optional<QString> stored = co_await _getSecureString(prefs_keys::crashUploadUrl);
  co_return stored.value_or(QString());
}

QCoro::Task<bool> UserPreferences::isCrashUploadEnabled() {
  co_return m_stores->plain().getBool(prefs_keys::crashUploadEnabled).value_or(false);
}

// ---- latency data ----

QCoro::Task<> UserPreferences::saveBackgroundPingMap(QMap<QString, double> pings) {
  Json object = Json::object();
  for (auto it = pings.cbegin(); it != pings.cend(); ++it) {
    const double v = it.value();
    const auto whole = doubleToInt64(v);
    if (whole && static_cast<double>(*whole) == v) {
      object[it.key().toStdString()] = *whole;
    } else if (std::isfinite(v)) {
      object[it.key().toStdString()] = v;
    } else {
      object[it.key().toStdString()] = nullptr;
    }
  }
  plainSetString(prefs_keys::backgroundPingMap, dumpJson(object));
  co_return;
}

QCoro::Task<QMap<QString, qint64>> UserPreferences::getBackgroundPingMap() {
  QMap<QString, qint64> out;
  const auto json = parseStored(m_stores->plain().getString(prefs_keys::backgroundPingMap));
  if (!json || !json->is_object()) co_return out;
  for (auto it = json->begin(); it != json->end(); ++it) {
    const Json& v = it.value();
    if (v.is_null()) {
      out.insert(QString::fromStdString(it.key()), 0);
      continue;
    }
    const auto n = v.is_number() ? jsonNumberToInt64(v) : std::nullopt;
    if (!n) co_return QMap<QString, qint64>();  // one unreadable value empties the whole map
    out.insert(QString::fromStdString(it.key()), *n);
  }
  co_return out;
}

QCoro::Task<> UserPreferences::saveConnectionQualityData(Json data) {
  plainSetString(prefs_keys::connectionQualityMonitor, dumpJson(data));
  co_return;
}

// ---- update and remote configuration ----

namespace {
std::optional<QString> nonEmptyTrimmed(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString t = trimText(*text);
  if (t.isEmpty()) return std::nullopt;
  return t;
}
}  // namespace

QCoro::Task<> UserPreferences::saveForcedUpdateMinVersion(QString version) {
  plainSetString(prefs_keys::forcedUpdateMinVersion, trimText(version));
  co_return;
}

QCoro::Task<std::optional<QString>> UserPreferences::getForcedUpdateMinVersion() {
  co_return nonEmptyTrimmed(m_stores->plain().getString(prefs_keys::forcedUpdateMinVersion));
}

QCoro::Task<> UserPreferences::saveForcedUpdateManifestUrl(QString url) {
  plainSetString(prefs_keys::forcedUpdateManifestUrl, trimText(url));
  co_return;
}

QCoro::Task<std::optional<QString>> UserPreferences::getForcedUpdateManifestUrl() {
  co_return nonEmptyTrimmed(m_stores->plain().getString(prefs_keys::forcedUpdateManifestUrl));
}

QCoro::Task<> UserPreferences::saveGoogleDriveLastForcedRefreshEvent(QString event) {
  plainSetString(prefs_keys::gdriveLastForcedRefreshEvent, trimText(event));
  co_return;
}

QCoro::Task<QString> UserPreferences::getGoogleDriveLastForcedRefreshEvent() {
  co_return trimText(m_stores->plain().getString(prefs_keys::gdriveLastForcedRefreshEvent).value_or(QString()));
}

QCoro::Task<> UserPreferences::markGoogleDrivePendingConfigApply() {
  plainSetBool(prefs_keys::gdrivePendingConfigApply, true);
  co_return;
}

QCoro::Task<> UserPreferences::saveGoogleDriveLastForceRefreshNow(bool value) {
  plainSetBool(prefs_keys::gdriveLastForceRefreshNow, value);
  co_return;
}

QCoro::Task<bool> UserPreferences::getGoogleDriveLastForceRefreshNow() {
  co_return m_stores->plain().getBool(prefs_keys::gdriveLastForceRefreshNow).value_or(false);
}

QString UserPreferences::shortestDecimal(double value) {
  QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
  if (!text.contains(u'.') && !text.contains(u'e') && !text.contains(QStringLiteral("inf")) &&
      !text.contains(QStringLiteral("nan"))) {
    text += QStringLiteral(".0");
  }
  return text;
}

QCoro::Task<> UserPreferences::saveGoogleDriveRemoteConfigIntervalHours(double hours) {
  if (!std::isfinite(hours) || hours <= 0) co_return;
  plainSetString(prefs_keys::gdriveRemoteConfigIntervalHours, shortestDecimal(hours));
}

QCoro::Task<> UserPreferences::saveAppForegroundMarker(bool value) {
  plainSetBool(prefs_keys::appForegroundMarker, value);
  co_return;
}

// ---- clean-up ----

QCoro::Task<> UserPreferences::clearSensitiveSessionData() {
  static const QStringList both = {
      QStringLiteral("subscription_urls"),  QStringLiteral("subscription_server_ids"),
      QStringLiteral("subscription_meta"),  QStringLiteral("subscription_hidden"),
      QStringLiteral("vless_last_payload"), QStringLiteral("vless_last_payload_digest"),
      QStringLiteral("vless_last_url"), QStringLiteral("last_connected_server"), QStringLiteral("auth_access_token"),
      QStringLiteral("auth_refresh_token"), QStringLiteral("auth_refresh_endpoint")};
  static const QStringList plainOnly = {
      QStringLiteral("subscriptionUrls"),   QStringLiteral("vless_last_url"),
      QStringLiteral("vless_last_payload"), QStringLiteral("subscription_meta"),
      QStringLiteral("subscription_server_ids"), QStringLiteral("subscription_hidden"),
      QStringLiteral("auth_access_token"),  QStringLiteral("auth_refresh_token"),
      QStringLiteral("auth_refresh_endpoint")};
  for (const auto& key : both) {
    m_stores->pending.remove(key);
    m_stores->warned.remove(key);
    co_await _tryDeleteSecureString(key);
    plainRemove(key);
  }
  for (const auto& key : plainOnly) plainRemove(key);
  for (const auto& key : plainOnly) plainRemove(m_stores->options().plainKeyPrefix + key);
  plainRemove(QStringLiteral("server_repository_cache_v1"));
}

}  // namespace tamrik

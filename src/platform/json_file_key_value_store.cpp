#include "platform/json_file_key_value_store.h"

#include <QFile>
#include <QMetaObject>
#include <mutex>
#include <set>

#include "common/off_thread.h"
#include "platform/atomic_file.h"
#include "platform/write_refusals.h"

namespace tamrik {

namespace {

std::string keyOf(const QString& key) { return key.toStdString(); }

std::optional<QString> asString(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return jsonToQString(*v);
}

std::optional<qint64> asInt(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<qint64>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return static_cast<qint64>(u);
  }
  return std::nullopt;
}

std::optional<bool> asBool(const Json* v) {
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

const Json* findIn(const Json& values, const QString& key) {
  const auto it = values.find(keyOf(key));
  return it == values.end() ? nullptr : &*it;
}

QStringList keysOf(const Json& values) {
  QStringList keys;
  for (auto it = values.begin(); it != values.end(); ++it) keys.append(QString::fromStdString(it.key()));
  return keys;
}

// The live settings files, for flushAll.
struct LiveStores {
  std::mutex mutex;
  std::set<JsonFileKeyValueStore*> stores;
};
LiveStores& liveStores() {
  static LiveStores* live = new LiveStores;  // lives as long as the process
  return *live;
}

}  // namespace

struct JsonFileKeyValueStore::InFlight {
  Json values;
  quint64 upTo = 0;
  bool ok = false;  // set by the writer before it posts its word
};

JsonFileKeyValueStore::JsonFileKeyValueStore(QString filePath)
    : m_path(std::move(filePath)), m_context(std::make_unique<QObject>()) {
  removeStaleTempFiles(m_path);
  QFile file(m_path);
  if (file.open(QIODevice::ReadOnly)) {
    if (auto parsed = parseJson(file.readAll()); parsed && parsed->is_object()) m_values = std::move(*parsed);
  }
  m_durable = m_values;
  // One thread: writes land in the order they were made.
  m_writer.setMaxThreadCount(1);
  endIdleThreadsSoon(m_writer);
  LiveStores& live = liveStores();
  const std::lock_guard lock(live.mutex);
  live.stores.insert(this);
}

JsonFileKeyValueStore::~JsonFileKeyValueStore() {
  {
    LiveStores& live = liveStores();
    const std::lock_guard lock(live.mutex);
    live.stores.erase(this);
  }
  flush();
}

void JsonFileKeyValueStore::flushAll() {
  std::vector<JsonFileKeyValueStore*> stores;
  {
    LiveStores& live = liveStores();
    const std::lock_guard lock(live.mutex);
    stores.assign(live.stores.begin(), live.stores.end());
  }
  for (JsonFileKeyValueStore* store : stores) store->flush();
}

void JsonFileKeyValueStore::setStringInBackground(const QString& key, const QString& value,
                                                  std::function<void(bool)> done) {
  storeInBackground(key, toJson(value), std::move(done));
}

void JsonFileKeyValueStore::setIntInBackground(const QString& key, qint64 value, std::function<void(bool)> done) {
  storeInBackground(key, Json(value), std::move(done));
}

void JsonFileKeyValueStore::storeInBackground(const QString& key, Json next, std::function<void(bool)> done) {
  const Json* current = find(key);
  if (current && *current == next) {
    // The same value again: nothing new to write; its answer is that of the
    // write still carrying it, or yes when it is on disk already.
    if (m_settled == m_changes) {
      if (done) done(true);
    } else if (done) {
      m_waiters.push_back({m_changes, std::move(done)});
    }
    return;
  }
  m_values[keyOf(key)] = std::move(next);
  ++m_changes;
  if (done) m_waiters.push_back({m_changes, std::move(done)});
  if (!m_inFlight) startWrite();
}

void JsonFileKeyValueStore::startWrite() {
  // Changes that came back to what the file holds (a value set and set back
  // while a write was on its way) need no write.
  if (m_values == m_durable) {
    settle(m_values, m_changes, true, false);
    return;
  }
  auto flight = std::make_shared<InFlight>();
  flight->values = m_values;
  flight->upTo = m_changes;
  m_inFlight = flight;
  QObject* context = m_context.get();
  m_writer.start([this, flight, context, path = m_path, hook = m_beforeRename] {
    flight->ok = bool(writeFileAtomically(path, dumpJson(flight->values, 1).toUtf8(), hook));
    // A store gone meanwhile took its outcome itself (its end waits for this
    // thread), and the word dies with its context.
    QMetaObject::invokeMethod(
        context,
        [this, flight] {
          if (m_inFlight != flight) return;
          m_inFlight.reset();
          settle(flight->values, flight->upTo, flight->ok, true);
        },
        Qt::QueuedConnection);
  });
}

void JsonFileKeyValueStore::settle(const Json& written, quint64 upTo, bool ok, bool next) {
  if (ok) {
    m_durable = written;
  } else {
    // The values this write carried that nothing newer replaced read as the
    // file still holds them.
    QString refused;
    for (auto it = written.begin(); it != written.end(); ++it) {
      const auto held = m_durable.find(it.key());
      if (held != m_durable.end() && *held == *it) continue;
      if (refused.isEmpty()) refused = QString::fromStdString(it.key());
      const auto shown = m_values.find(it.key());
      if (shown == m_values.end() || *shown != *it) continue;
      if (held == m_durable.end()) {
        m_values.erase(it.key());
      } else {
        *shown = *held;
      }
    }
    WriteRefusals::instance().report(refused.isEmpty() ? m_path : refused);
  }
  m_settled = upTo;
  std::vector<Waiter> answered;
  std::vector<Waiter> waiting;
  for (Waiter& waiter : m_waiters) (waiter.change <= upTo ? answered : waiting).push_back(std::move(waiter));
  m_waiters = std::move(waiting);
  if (next && m_changes > m_settled) startWrite();
  // Last: an answer may well set the next value.
  for (Waiter& waiter : answered) waiter.done(ok);
}

void JsonFileKeyValueStore::flush() {
  if (m_inFlight) {
    m_writer.waitForDone();
    const std::shared_ptr<InFlight> flight = std::exchange(m_inFlight, nullptr);
    settle(flight->values, flight->upTo, flight->ok, false);
  }
  // An answer taken in above may have set a value again.
  while (m_changes > m_settled && !m_inFlight) {
    const Json values = m_values;
    const quint64 upTo = m_changes;
    const bool ok = bool(writeFileAtomically(m_path, dumpJson(values, 1).toUtf8(), m_beforeRename));
    settle(values, upTo, ok, false);
  }
}

std::shared_ptr<JsonFileKeyValueStore> JsonFileKeyValueStore::open(const AppPaths& paths) {
  return std::make_shared<JsonFileKeyValueStore>(paths.supportFile(defaultFileName()));
}

const Json* JsonFileKeyValueStore::find(const QString& key) const { return findIn(m_values, key); }

std::optional<QString> JsonFileKeyValueStore::getString(const QString& key) const { return asString(find(key)); }
std::optional<qint64> JsonFileKeyValueStore::getInt(const QString& key) const { return asInt(find(key)); }
std::optional<bool> JsonFileKeyValueStore::getBool(const QString& key) const { return asBool(find(key)); }
bool JsonFileKeyValueStore::contains(const QString& key) const { return find(key) != nullptr; }
QStringList JsonFileKeyValueStore::keys() const { return keysOf(m_values); }

bool JsonFileKeyValueStore::setString(const QString& key, const QString& value) { return store(key, toJson(value)); }
bool JsonFileKeyValueStore::setInt(const QString& key, qint64 value) { return store(key, Json(value)); }
bool JsonFileKeyValueStore::setBool(const QString& key, bool value) { return store(key, Json(value)); }

bool JsonFileKeyValueStore::remove(const QString& key) {
  // Nothing to remove, in memory or on disk: no write, and no wait for one.
  if (!contains(key) && !findIn(m_durable, key)) return true;
  flush();
  if (!contains(key)) return true;
  Json next = m_values;
  next.erase(keyOf(key));
  if (!writeFileAtomically(m_path, dumpJson(next, 1).toUtf8(), m_beforeRename)) {
    WriteRefusals::instance().report(key);
    return false;
  }
  m_values = std::move(next);
  m_durable = m_values;
  return true;
}

bool JsonFileKeyValueStore::store(const QString& key, Json value) {
  // The file holds this value already and no change of it is on its way: no
  // write, and no wait for one.
  const Json* shown = find(key);
  const Json* held = findIn(m_durable, key);
  if (shown && held && *shown == value && *held == value) return true;
  // After what is on its way: the file never goes back to an older content.
  flush();
  if (const Json* now = find(key); now && *now == value) return true;
  // Change a copy and keep it only once the file holds it, so memory and disk agree.
  Json next = m_values;
  next[keyOf(key)] = std::move(value);
  if (!writeFileAtomically(m_path, dumpJson(next, 1).toUtf8(), m_beforeRename)) {
    WriteRefusals::instance().report(key);
    return false;
  }
  m_values = std::move(next);
  m_durable = m_values;
  return true;
}

std::optional<QString> InMemoryKeyValueStore::getString(const QString& key) const { return asString(findIn(m_values, key)); }
std::optional<qint64> InMemoryKeyValueStore::getInt(const QString& key) const { return asInt(findIn(m_values, key)); }
std::optional<bool> InMemoryKeyValueStore::getBool(const QString& key) const { return asBool(findIn(m_values, key)); }
bool InMemoryKeyValueStore::contains(const QString& key) const { return findIn(m_values, key) != nullptr; }
QStringList InMemoryKeyValueStore::keys() const { return keysOf(m_values); }

bool InMemoryKeyValueStore::setString(const QString& key, const QString& value) { return store(key, toJson(value)); }
bool InMemoryKeyValueStore::setInt(const QString& key, qint64 value) { return store(key, Json(value)); }
bool InMemoryKeyValueStore::setBool(const QString& key, bool value) { return store(key, Json(value)); }

bool InMemoryKeyValueStore::remove(const QString& key) {
  if (m_failWrites) return false;
  ++m_writes;
  m_values.erase(keyOf(key));
  return true;
}

bool InMemoryKeyValueStore::store(const QString& key, Json value) {
  if (m_failWrites) return false;
  ++m_writes;
  m_values[keyOf(key)] = std::move(value);
  return true;
}

}  // namespace tamrik

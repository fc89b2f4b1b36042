#include "platform/json_file_key_value_store.h"

#include <QFile>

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

}  // namespace

JsonFileKeyValueStore::JsonFileKeyValueStore(QString filePath) : m_path(std::move(filePath)) {
  removeStaleTempFiles(m_path);
  QFile file(m_path);
  if (file.open(QIODevice::ReadOnly)) {
    if (auto parsed = parseJson(file.readAll()); parsed && parsed->is_object()) m_values = std::move(*parsed);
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
  if (!contains(key)) return true;
  Json next = m_values;
  next.erase(keyOf(key));
  if (!writeFileAtomically(m_path, dumpJson(next, 1).toUtf8(), m_beforeRename)) {
    WriteRefusals::instance().report(key);
    return false;
  }
  m_values = std::move(next);
  return true;
}

bool JsonFileKeyValueStore::store(const QString& key, Json value) {
  // Change a copy and keep it only once the file holds it, so memory and disk agree.
  Json next = m_values;
  next[keyOf(key)] = std::move(value);
  if (!writeFileAtomically(m_path, dumpJson(next, 1).toUtf8(), m_beforeRename)) {
    WriteRefusals::instance().report(key);
    return false;
  }
  m_values = std::move(next);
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

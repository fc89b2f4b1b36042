#include "platform/file_secure_store.h"

#include <QFile>

#include "common/json.h"
#include "platform/atomic_file.h"

namespace tamrik {

namespace {

enum class FileState { ok, missing, malformed, unreadable };

struct Loaded {
  FileState state = FileState::missing;
  Json values = Json::object();
};

Loaded load(const QString& path) {
  QFile file(path);
  if (!file.exists()) return {FileState::missing, Json::object()};
  if (!file.open(QIODevice::ReadOnly)) return {FileState::unreadable, Json::object()};
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return {FileState::unreadable, Json::object()};
  auto parsed = parseJson(bytes);
  if (!parsed || !parsed->is_object()) return {FileState::malformed, Json::object()};
  return {FileState::ok, std::move(*parsed)};
}

}  // namespace

FileSecureStore::FileSecureStore(QString filePath) : m_path(std::move(filePath)) { removeStaleTempFiles(m_path); }

SecureRead FileSecureStore::readNow(const QString& key) const {
  const Loaded loaded = load(m_path);
  switch (loaded.state) {
    case FileState::missing:
      return SecureRead::absent();
    case FileState::unreadable:
      return SecureRead::failed();
    case FileState::malformed:
      return SecureRead::corrupt();
    case FileState::ok:
      break;
  }
  const auto it = loaded.values.find(key.toStdString());
  if (it == loaded.values.end()) return SecureRead::absent();
  if (!it->is_string()) return SecureRead::corrupt();
  return SecureRead::found(jsonToQString(*it));
}

bool FileSecureStore::writeNow(const QString& key, const QString& value) {
  Loaded loaded = load(m_path);
  // An unreadable file might still hold good entries: leave it alone. A
  // malformed one has lost them already and is replaced.
  if (loaded.state == FileState::unreadable) return false;
  loaded.values[key.toStdString()] = value.toStdString();
  return writeFileAtomically(m_path, dumpJson(loaded.values, 1).toUtf8(), nullptr, m_beforeRename);
}

bool FileSecureStore::removeNow(const QString& key) {
  Loaded loaded = load(m_path);
  switch (loaded.state) {
    case FileState::missing:
      return true;
    case FileState::unreadable:
      return false;
    case FileState::malformed:
      break;
    case FileState::ok:
      if (!loaded.values.contains(key.toStdString())) return true;
      loaded.values.erase(key.toStdString());
      break;
  }
  return writeFileAtomically(m_path, dumpJson(loaded.values, 1).toUtf8(), nullptr, m_beforeRename);
}

QCoro::Task<SecureRead> FileSecureStore::read(const QString& key) { co_return readNow(key); }
QCoro::Task<bool> FileSecureStore::write(const QString& key, const QString& value) { co_return writeNow(key, value); }
QCoro::Task<bool> FileSecureStore::remove(const QString& key) { co_return removeNow(key); }

}  // namespace tamrik

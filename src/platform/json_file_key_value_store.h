#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "common/json.h"
#include "platform/app_paths.h"
#include "platform/key_value_store.h"

namespace tamrik {

// The plain store: one JSON object in one settings file. JSON keeps the three
// kinds apart (a string, an integer, true/false), so a value written as one kind
// reads as absent through the getter of another. The file is read once at
// construction and rewritten whole, atomically, on every change; a malformed file
// reads as empty and is replaced by the next write.
class JsonFileKeyValueStore final : public KeyValueStore {
 public:
  explicit JsonFileKeyValueStore(QString filePath);

  // The settings file in the per-user application folder.
  static std::shared_ptr<JsonFileKeyValueStore> open(const AppPaths& paths);
  static QString defaultFileName() { return QStringLiteral("settings.json"); }

  const QString& filePath() const { return m_path; }

  std::optional<QString> getString(const QString& key) const override;
  std::optional<qint64> getInt(const QString& key) const override;
  std::optional<bool> getBool(const QString& key) const override;
  bool contains(const QString& key) const override;
  QStringList keys() const override;

  bool setString(const QString& key, const QString& value) override;
  bool setInt(const QString& key, qint64 value) override;
  bool setBool(const QString& key, bool value) override;
  bool remove(const QString& key) override;

  // Test seam, see writeFileAtomically.
  void setBeforeRenameHook(std::function<bool()> hook) { m_beforeRename = std::move(hook); }

 private:
  bool store(const QString& key, Json value);
  const Json* find(const QString& key) const;

  QString m_path;
  Json m_values = Json::object();
  std::function<bool()> m_beforeRename;
};

// Keeps values in memory only; writes can be told to fail.
class InMemoryKeyValueStore final : public KeyValueStore {
 public:
  std::optional<QString> getString(const QString& key) const override;
  std::optional<qint64> getInt(const QString& key) const override;
  std::optional<bool> getBool(const QString& key) const override;
  bool contains(const QString& key) const override;
  QStringList keys() const override;

  bool setString(const QString& key, const QString& value) override;
  bool setInt(const QString& key, qint64 value) override;
  bool setBool(const QString& key, bool value) override;
  bool remove(const QString& key) override;

  void setFailWrites(bool fail) { m_failWrites = fail; }
  int writeCount() const { return m_writes; }

 private:
  bool store(const QString& key, Json value);

  Json m_values = Json::object();
  bool m_failWrites = false;
  int m_writes = 0;
};

}  // namespace tamrik

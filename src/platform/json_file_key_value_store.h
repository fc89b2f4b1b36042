#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <vector>

#include "common/json.h"
#include "platform/app_paths.h"
#include "platform/key_value_store.h"

namespace tamrik {

// The plain store: one JSON object in one settings file. JSON keeps the three
// kinds apart (a string, an integer, true/false), so a value written as one kind
// reads as absent through the getter of another. The file is read once at
// construction and rewritten whole, atomically, on every change; a malformed file
// reads as empty and is replaced by the next write.
//
// A value set in the background is written by a thread of the store's own; the
// store answers (and must be used) on the thread that made it, through its
// event loop. A write made the plain way waits first for what is still on its
// way, so the file never goes back to an older content. The end of the store
// writes whatever is pending.
class JsonFileKeyValueStore final : public KeyValueStore {
 public:
  explicit JsonFileKeyValueStore(QString filePath);
  ~JsonFileKeyValueStore() override;
  JsonFileKeyValueStore(const JsonFileKeyValueStore&) = delete;
  JsonFileKeyValueStore& operator=(const JsonFileKeyValueStore&) = delete;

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

  void setStringInBackground(const QString& key, const QString& value, std::function<void(bool)> done) override;
  void setIntInBackground(const QString& key, qint64 value, std::function<void(bool)> done) override;
  void flush() override;
  // Flushes every settings file of the process (at quit, for a store whose
  // holder outlives the event loop).
  static void flushAll();

  // Test seam, see writeFileAtomically. Background writes call it on the
  // store's own thread.
  void setBeforeRenameHook(std::function<bool()> hook) { m_beforeRename = std::move(hook); }

 private:
  struct InFlight;
  struct Waiter {
    quint64 change;
    std::function<void(bool)> done;
  };

  bool store(const QString& key, Json value);
  void storeInBackground(const QString& key, Json value, std::function<void(bool)> done);
  const Json* find(const QString& key) const;
  void startWrite();
  // Takes in the outcome of a write of `written` (which holds every change up
  // to `upTo`); with `next`, starts the write of what came after it.
  void settle(const Json& written, quint64 upTo, bool ok, bool next);

  QString m_path;
  // What readers see: the file's content and the changes on their way to it.
  Json m_values = Json::object();
  // What the file holds, as far as this store knows.
  Json m_durable = Json::object();
  // Background changes made, and those whose write has ended.
  quint64 m_changes = 0;
  quint64 m_settled = 0;
  std::vector<Waiter> m_waiters;
  std::shared_ptr<InFlight> m_inFlight;
  std::function<bool()> m_beforeRename;
  // Receives the writer's word on the store's thread.
  std::unique_ptr<QObject> m_context;
  QThreadPool m_writer;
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

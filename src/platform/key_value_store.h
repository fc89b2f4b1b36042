#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tamrik {

// Plain preference values (text, whole number, yes/no). Never holds secrets.
// A value stored under a key with another kind reads as absent, as does a
// malformed one.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;

  virtual std::optional<QString> getString(const QString& key) const = 0;
  virtual std::optional<qint64> getInt(const QString& key) const = 0;
  virtual std::optional<bool> getBool(const QString& key) const = 0;
  virtual bool contains(const QString& key) const = 0;
  virtual QStringList keys() const = 0;

  // Each write returns false when it could not be made durable.
  virtual bool setString(const QString& key, const QString& value) = 0;
  virtual bool setInt(const QString& key, qint64 value) = 0;
  virtual bool setBool(const QString& key, bool value) = 0;
  virtual bool remove(const QString& key) = 0;

  // Sets a text value that every reader sees at once and that reaches the disk
  // later, off the calling thread, so a slow disk never holds up the window.
  // Writes made before an earlier one has landed go together, the latest value
  // last. `done` runs on the calling thread with whether the value was made
  // durable; when it was not, the value reads as it did before (unless a later
  // one replaced it meanwhile). A store without a disk writes at once.
  virtual void setStringInBackground(const QString& key, const QString& value, std::function<void(bool)> done) {
    const bool ok = setString(key, value);
    if (done) done(ok);
  }
  virtual void setIntInBackground(const QString& key, qint64 value, std::function<void(bool)> done) {
    const bool ok = setInt(key, value);
    if (done) done(ok);
  }
  // Writes whatever is still on its way to the disk before returning.
  virtual void flush() {}
};

}  // namespace tamrik

#pragma once

#include <QString>
#include <QStringList>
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
};

}  // namespace tamrik

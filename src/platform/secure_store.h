#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace tamrik {

struct SecureRead {
  enum class Status {
    found,    // value holds the text
    absent,   // nothing stored under the key
    failed,   // the backend did not answer or reported an error; the entry may exist
    corrupt,  // the backend reports the entry itself as unreadable
  };
  Status status = Status::absent;
  QString value;

  bool isFound() const { return status == Status::found; }
  static SecureRead found(QString v) { return {Status::found, std::move(v)}; }
  static SecureRead absent() { return {Status::absent, {}}; }
  static SecureRead failed() { return {Status::failed, {}}; }
  static SecureRead corrupt() { return {Status::corrupt, {}}; }
};

// Secret text by key: the OS keychain where one answers, else an owner-only file.
// Secrets never fall back to the plain store. Calls may be slow or never answer;
// callers wait with a limit. Keys and values are taken by value: a caller whose
// limit fired is gone while its call still runs to the end.
class SecureStore {
 public:
  virtual ~SecureStore() = default;

  virtual QCoro::Task<SecureRead> read(QString key) = 0;
  // True when the value was stored durably.
  virtual QCoro::Task<bool> write(QString key, QString value) = 0;
  // True when the key is gone afterwards (also when it never existed).
  virtual QCoro::Task<bool> remove(QString key) = 0;

  // True when this run keeps its secrets in the owner-only file because the
  // keychain did not answer at start.
  virtual bool fellBackToFile() const { return false; }
};

}  // namespace tamrik

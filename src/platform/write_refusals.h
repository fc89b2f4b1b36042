#pragma once

#include <QObject>
#include <QString>
#include <atomic>

#include "common/errors.h"

namespace tamrik {

// What the user reads when a change could not be stored.
inline const QString kWriteRefusedText =
    QStringLiteral("Could not save your changes: the disk is full or not writable.");

// A store refused a write that the operation depended on; the stored data is
// as it was before the operation.
class WriteRefusedError : public AppError {
 public:
  WriteRefusedError() : AppError(kWriteRefusedText) {}
};

// The stores' word, for the whole process, that a write did not reach the disk
// (or the keychain). The user is told once per run: the first refusal emits
// firstRefused() (from the event loop of the object's thread) and writes one
// line to stderr, since the diagnostics log is written to the same disk and is
// then as likely to fail. Any thread may report.
class WriteRefusals : public QObject {
  Q_OBJECT
 public:
  static WriteRefusals& instance();

  void report(const QString& what);
  bool any() const { return m_any.load(); }
  // True for the first caller after a refusal, false ever after: the one notice
  // a run shows is shown by whoever takes it.
  bool takeNotice();

 signals:
  void firstRefused();

 private:
  std::atomic<bool> m_any{false};
  std::atomic<bool> m_noticeTaken{false};
};

}  // namespace tamrik

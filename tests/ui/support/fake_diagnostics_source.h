#pragma once

#include <QList>

#include "ui/logs/diagnostics_source.h"

namespace tamrik::test {

// A diagnostics log for the logs page: entries the test sets, a status it
// chooses, and a clear that works or fails on demand.
class FakeDiagnosticsSource : public ui::DiagnosticsSource {
  Q_OBJECT

 public:
  using DiagnosticsSource::DiagnosticsSource;

  QString currentStatus = QStringLiteral("ready");
  QString currentError;
  QList<DiagnosticsEntry> current;
  // When set, clear fails with this text and the entries stay.
  QString clearFailure;
  int clearCalls = 0;
  // When set, clear waits for releaseClear().
  bool holdClear = false;

  QString status() const override { return currentStatus; }
  QString error() const override { return currentError; }
  QList<DiagnosticsEntry> entries() const override { return current; }
  QCoro::Task<> clear() override;

  void setEntries(const QList<DiagnosticsEntry>& entries) {
    current = entries;
    emit entriesChanged();
  }
  void append(const DiagnosticsEntry& entry) {
    current.append(entry);
    emit entriesChanged();
  }
  void releaseClear() {
    holdClear = false;
    emit clearReleased();
  }
  void setStatus(const QString& status, const QString& error = {}) {
    currentStatus = status;
    currentError = error;
    emit statusChanged();
  }

 signals:
  void clearReleased();
};

}  // namespace tamrik::test

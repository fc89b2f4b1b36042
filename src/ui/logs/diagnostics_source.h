#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

#include "app/diagnostics/diagnostics_logger.h"
#include "common/provider_container.h"

namespace tamrik::ui {

// What the logs page needs of the diagnostics log: whether it is there, its
// entries as they change, and clearing it. Tests hand the page a fake.
class DiagnosticsSource : public QObject {
  Q_OBJECT
  // "loading", "ready" or "failed"
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString error READ error NOTIFY statusChanged)

 public:
  using QObject::QObject;

  virtual QString status() const = 0;
  virtual QString error() const = 0;
  // Oldest first, as the log keeps them.
  virtual QList<DiagnosticsEntry> entries() const = 0;
  // Fails (AppError) when the log could not be cleared.
  virtual QCoro::Task<> clear() = 0;

 signals:
  void statusChanged();
  void entriesChanged();
};

// The application's diagnostics log for the pages, read from its provider once.
class DiagnosticsHandle : public DiagnosticsSource {
  Q_OBJECT

 public:
  explicit DiagnosticsHandle(ProviderContainer& container, QObject* parent = nullptr);

  QString status() const override { return m_status; }
  QString error() const override { return m_error; }
  QList<DiagnosticsEntry> entries() const override;
  QCoro::Task<> clear() override;

 private:
  QCoro::Task<> load(ProviderContainer& container);

  QString m_status = QStringLiteral("loading");
  QString m_error;
  std::shared_ptr<DiagnosticsLogger> m_logger;
};

}  // namespace tamrik::ui

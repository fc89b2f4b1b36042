/*
 * Gives the pages access to the application's diagnostics logger, obtained once from the provider
 * container. Construction starts an asynchronous load right away. Until it ends, status is
 * "loading" and entries is empty. A loaded logger makes status "ready" and has its entriesChanged
 * forwarded. Any failure leaves status "failed" with the stripped exception text as the error.
 */
#include "ui/logs/diagnostics_source.h"

#include <QPointer>

#include "app/providers/app_providers.h"
#include "common/async.h"
#include "common/errors.h"

namespace tamrik::ui {

DiagnosticsHandle::DiagnosticsHandle(ProviderContainer& container, QObject* parent) : DiagnosticsSource(parent) {
  fireAndForget(load(container));
}

QCoro::Task<> DiagnosticsHandle::load(ProviderContainer& container) {
  // The handle may be destroyed during the await. The guard stops the code from touching its
  // members afterwards.
  QPointer<DiagnosticsHandle> self(this);
  std::shared_ptr<DiagnosticsLogger> logger;
  QString failure;
  try {
    // The log's own read has no time limit: it only waits for the key store,
    // which the logger already bounds.
    logger = co_await container.readAsync(diagnosticsLoggerProvider);
  } catch (...) {
    failure = stripExceptionPrefix(errorTextForm(std::current_exception()));
  }
  if (!self) co_return;
  if (!logger) {
    // A provider that returns a null logger without throwing also ends here, with an empty error
    // text.
    m_status = QStringLiteral("failed");
    m_error = failure;
    emit statusChanged();
    co_return;
  }
  m_logger = logger;
  connect(m_logger.get(), &DiagnosticsLogger::entriesChanged, this, &DiagnosticsSource::entriesChanged);
  m_status = QStringLiteral("ready");
  emit statusChanged();
  emit entriesChanged();
}

QList<DiagnosticsEntry> DiagnosticsHandle::entries() const { return m_logger ? m_logger->entries() : QList<DiagnosticsEntry>{}; }

QCoro::Task<> DiagnosticsHandle::clear() {
  // Throwing inside the coroutine fails the returned task with AppError, so the caller sees it
  // when awaiting.
  if (!m_logger) throw AppError(QStringLiteral("Diagnostics log not available"));
  // The local copy keeps the logger alive for the whole await, even if the handle is destroyed
  // meanwhile.
  std::shared_ptr<DiagnosticsLogger> logger = m_logger;
  co_await logger->clear();
}

}  // namespace tamrik::ui

#pragma once

#include <QApplication>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "app/crash/local_crash_log_service.h"
#include "app/diagnostics/diagnostics_logger.h"
#include "app/firebase/firebase_clients.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/reporting.h"

class QQmlEngine;

namespace tamrik {

// The crash-upload settings of the user's preferences (switch in the plain
// store, address in the secure store).
class CrashUploadSettings {
 public:
  virtual ~CrashUploadSettings() = default;
  virtual QCoro::Task<bool> isCrashUploadEnabled() = 0;
  virtual QCoro::Task<QString> getCrashUploadUrl() = 0;
};

struct CrashReportOptions {
  std::chrono::milliseconds uploadLimit{std::chrono::seconds(7)};  // each of connect, send, receive
  std::chrono::milliseconds settingsLimit{std::chrono::seconds(8)};
  // One flush stops starting uploads after this long; the rest waits for the next.
  std::chrono::milliseconds flushBudget{std::chrono::seconds(60)};
  int maxQueuedUploads = 60;
  int keptBundles = LocalCrashLogService::kDefaultKeptBundles;
};

// Crash reports to the crash service, into the diagnostics log, as local tunnel
// bundles, and optionally posted to the user's own address with a file queue for
// failed posts. Also the application's global error handlers.
class CrashReportManager : public QObject, public CrashReporter {
  Q_OBJECT

 public:
  CrashReportManager(CrashService& crash, DiagnosticsLogger& logger, CrashUploadSettings& settings,
                     QString appSupportDir, const Clock& clock = SystemClock::instance(),
                     CrashReportOptions options = {}, QObject* parent = nullptr);
  ~CrashReportManager() override;

  // Once: enables collection and installs the handlers. The queued uploads are
  // flushed after it returns, never while start-up waits for it.
  QCoro::Task<> initialize();

  QCoro::Task<> reportFatal(ErrorInfo error, QString message, std::optional<QString> stackTrace, QString tag);
  QCoro::Task<> reportNonFatal(ReportKeys keys, ErrorInfo error, QString message, std::optional<QString> stackTrace,
                               QString tag) override;
  QCoro::Task<> setRuntimeContext(RuntimeContextUpdate update) override;
  QCoro::Task<> setUserIdentifier(QString identifier);
  QCoro::Task<> setUserProperties(ReportKeys properties);
  QCoro::Task<> flushPendingReports();

  // The global handlers' entry points. They never throw, and while a report they
  // started is still running they start no other, so a failing report cannot
  // feed itself.
  void handleUncaughtError(std::exception_ptr error, std::optional<QString> stackTrace = std::nullopt);
  void handleFrameworkError(ErrorInfo error, QString message, std::optional<QString> stackTrace, QString tag);
  // Reports the script errors a QML engine raises ("TypeError: ...").
  void watchQmlEngine(QQmlEngine* engine);

  // "https://" for an address without a scheme; plain http only to loopback.
  // None for a blank address. Throws AppError for a refused one.
  static std::optional<QString> uploadAddress(const QString& configured);
  static bool isTunnelRelated(const QString& tag, const QString& message, const QString& errorText);

  const QList<QPair<QString, QString>>& context() const { return m_context; }
  QStringList pendingUploadFiles() const;
  QString pendingUploadFolder() const { return m_queueFolder; }
  LocalCrashLogService& localCrashLog() { return m_local; }
  bool isInitialized() const { return m_initialized; }
  int handlerReportsInFlight() const { return m_handlerReports; }

 signals:
  void flushFinished();

 private:
  QCoro::Task<> report(QString event, bool fatal, ReportKeys keys, ErrorInfo error, QString message,
                       std::optional<QString> stackTrace, QString tag);
  void applyRuntimeContextKeys();
  void setContext(const QString& key, const QString& value);
  std::optional<QString> contextValue(const QString& key) const;
  QCoro::Task<> uploadCustom(Json record);
  QCoro::Task<> post(QString address, QByteArray body);
  void queuePendingUpload(const Json& record);
  void startHandlerReport(QCoro::Task<> task);
  void installGlobalHandlers();

  static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

  CrashService& m_crash;
  DiagnosticsLogger& m_logger;
  CrashUploadSettings& m_settings;
  const Clock& m_clock;
  CrashReportOptions m_options;
  LocalCrashLogService m_local;
  QString m_queueFolder;
  QNetworkAccessManager m_http;
  bool m_initialized = false;
  bool m_flushing = false;
  int m_handlerReports = 0;
  QList<QPair<QString, QString>> m_context;  // first-insertion order
  QtMessageHandler m_previousMessageHandler = nullptr;
  bool m_handlersInstalled = false;
};

// The application object that hands exceptions escaping an event handler to the
// crash reporter ("Unhandled asynchronous error") instead of ending the process.
class GuardedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
  static void setReporter(CrashReportManager* reporter);
};

}  // namespace tamrik

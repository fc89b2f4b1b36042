#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <exception>
#include <optional>

namespace tamrik {

// What a report or a log line says about a failure: the run-time type's name and
// the failure's text form ("AppError" / "Exception: Core did not start").
struct ErrorInfo {
  QString typeName;
  QString text;

  // "Type: text", the form written into the diagnostics log.
  QString describe() const { return typeName + QStringLiteral(": ") + text; }

  static ErrorInfo fromException(const std::exception_ptr& error);
  static ErrorInfo fromText(const QString& typeName, const QString& text) { return {typeName, text}; }
};

// Ordered custom keys of a report; a none value is sent as the empty text.
using ReportKeys = QList<QPair<QString, std::optional<QString>>>;

// The runtime context the crash reporter attaches to every report. Arguments left
// as none keep their current value.
struct RuntimeContextUpdate {
  std::optional<QString> vpnStatus;
  std::optional<bool> appForeground;
  std::optional<QString> lifecycleState;
  std::optional<QString> connectionMode;
  std::optional<QString> userId;
};

// The crash reporter as lower layers see it (the controller files non-fatal
// reports for failed connections and keeps the context current).
class CrashReporter {
 public:
  virtual ~CrashReporter() = default;
  virtual QCoro::Task<> setRuntimeContext(RuntimeContextUpdate update) = 0;
  virtual QCoro::Task<> reportNonFatal(ReportKeys keys, ErrorInfo error, QString message,
                                       std::optional<QString> stackTrace, QString tag) = 0;
};

// The one analytics event, as the importer sees it.
class ImportAnalytics {
 public:
  virtual ~ImportAnalytics() = default;
  virtual QCoro::Task<> logSubscriptionImported(int serverCount, bool viaDeepLink) = 0;
};

// The push-notification switch, as the settings controller sees it.
class PushNotificationSwitch {
 public:
  virtual ~PushNotificationSwitch() = default;
  virtual QCoro::Task<> setEnabled(bool enabled) = 0;
};

// Reduces every address found in a free text ("https://host/path?token=...",
// "vless://id@host:443?...") to scheme and host, so text copied out of the
// encrypted log (support bundles) carries no access tokens or credentials.
QString redactUrlsInText(const QString& text);

}  // namespace tamrik

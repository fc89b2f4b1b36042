#pragma once

#include <QString>
#include <optional>

namespace tamrik {

// Levels in order of severity; a logger keeps entries at or above its threshold.
enum class DiagnosticsLogLevel { error = 0, warn = 1, info = 2, debug = 3, trace = 4 };

QString toString(DiagnosticsLogLevel level);
std::optional<DiagnosticsLogLevel> diagnosticsLogLevelFromString(const QString& name);

// Where every component writes its diagnostic lines, tagged with its source.
// The encrypted diagnostics log implements it; lower layers see only this.
// Messages must never carry secrets: callers redact before logging.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(DiagnosticsLogLevel level, const QString& message, const QString& source,
                   const std::optional<QString>& error = std::nullopt,
                   const std::optional<QString>& stackTrace = std::nullopt) = 0;

  void error(const QString& m, const QString& s, const std::optional<QString>& e = std::nullopt) {
    log(DiagnosticsLogLevel::error, m, s, e);
  }
  void warn(const QString& m, const QString& s, const std::optional<QString>& e = std::nullopt) {
    log(DiagnosticsLogLevel::warn, m, s, e);
  }
  void info(const QString& m, const QString& s) { log(DiagnosticsLogLevel::info, m, s); }
  void debug(const QString& m, const QString& s) { log(DiagnosticsLogLevel::debug, m, s); }
};

// Drops everything; for components built without a log.
class NullLogger final : public Logger {
 public:
  void log(DiagnosticsLogLevel, const QString&, const QString&, const std::optional<QString>&,
           const std::optional<QString>&) override {}
  static NullLogger& instance();
};

// Reduces an address to scheme and host, the only part of a subscription address
// that may appear in a log ("https://example.com"); anything unparsable gives "<redacted>".
QString redactUrl(const QString& url);

}  // namespace tamrik

/*
 * Maps diagnostics levels to and from their lowercase names, hands out one shared do-nothing
 * logger, and cuts an address down to scheme and host.
 */
#include "common/log.h"

#include <QUrl>

namespace tamrik {

QString toString(DiagnosticsLogLevel level) {
  switch (level) {
    case DiagnosticsLogLevel::error: return QStringLiteral("error");
    case DiagnosticsLogLevel::warn: return QStringLiteral("warn");
    case DiagnosticsLogLevel::info: return QStringLiteral("info");
    case DiagnosticsLogLevel::debug: return QStringLiteral("debug");
    case DiagnosticsLogLevel::trace: return QStringLiteral("trace");
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer, and it
  // falls back to info.
  return QStringLiteral("info");
}

std::optional<DiagnosticsLogLevel> diagnosticsLogLevelFromString(const QString& name) {
  for (auto level : {DiagnosticsLogLevel::error, DiagnosticsLogLevel::warn, DiagnosticsLogLevel::info,
                     DiagnosticsLogLevel::debug, DiagnosticsLogLevel::trace}) {
    // Matching is exact and case-sensitive, so "WARN" or "warning" give none.
    if (toString(level) == name) return level;
  }
  return std::nullopt;
}

NullLogger& NullLogger::instance() {
  static NullLogger logger;
  return logger;
}

QString redactUrl(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty()) return QStringLiteral("<redacted>");
  return parsed.scheme().toLower() + QStringLiteral("://") + parsed.host(QUrl::FullyEncoded);
}

}  // namespace tamrik

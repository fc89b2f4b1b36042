#pragma once

#include <QString>
#include <optional>

#include "app/diagnostics/diagnostics_logger.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/reporting.h"

namespace tamrik {

struct TunnelCrashDetails {
  ErrorInfo error;
  std::optional<QString> lifecycleState;
  Json metadata = Json::object();
  QString reason;
  std::optional<QString> stackTrace;
  std::optional<QString> userId;
  std::optional<QString> vpnStatus;
};

// Writes the plain-text support bundle of a tunnel failure into
// <app-support>/crash_reports, with a copy as latest_crash.txt.
class LocalCrashLogService {
 public:
  static constexpr qsizetype kTailCharacters = 64000;
  static constexpr int kDefaultKeptBundles = 20;

  LocalCrashLogService(DiagnosticsLogger& logger, QString appSupportDir, const Clock& clock,
                       int keptBundles = kDefaultKeptBundles);

  // The path of the bundle written. Throws AppError when it cannot be written.
  QCoro::Task<QString> exportTunnelCrashLog(TunnelCrashDetails details);

  // The bundle text. Addresses anywhere in it are cut to scheme and host: the
  // file is plain text and must not carry the access tokens the log may hold.
  static QString composeBundle(const TunnelCrashDetails& details, const QDateTime& generatedUtc,
                               const QString& diagnostics);

  QString folder() const { return m_folder; }
  QString latestPath() const;
  // Timestamped bundles, oldest first.
  QStringList bundleFiles() const;

 private:
  DiagnosticsLogger& m_logger;
  QString m_folder;
  const Clock& m_clock;
  int m_keptBundles;
};

}  // namespace tamrik

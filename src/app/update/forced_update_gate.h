#pragma once

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <chrono>
#include <optional>

#include "app/update/drive_links.h"
#include "app/update/forced_update_info.h"
#include "app/update/manifest_fetch.h"
#include "app/update/package_info.h"
#include "common/json.h"

namespace tamrik {

class Clock;
class ForcedUpdatePreferences;
class Logger;
class UrlLauncher;

// The application's page in the store, opened when an update address cannot be.
inline constexpr const char* kDefaultStoreUrl = "https://tamrik.app/download";

struct ForcedUpdateGateOptions {
  PackageInfo package = PackageInfo::current();
  QString storeUrl = QString::fromLatin1(kDefaultStoreUrl);
  QString driveHost = QString::fromLatin1(kDefaultDriveHost);
  ManifestFetchLimits fetchLimits;
  // Transient fetch failures are logged once per this interval.
  std::chrono::milliseconds transientLogInterval = std::chrono::minutes(5);
  // Manifests are only fetched over https. Tests serve them from a plain loopback
  // server, which this lets through for 127.0.0.0/8 and nothing else.
  bool allowPlainHttpOnLoopback = false;
  UrlLauncher* launcher = nullptr;  // the system's handler when none
  const Clock* clock = nullptr;     // the system clock when none
};

// Decides at start-up whether this installation must or may be updated: from the
// update manifest whose address the preferences hold, or, when there is none or
// it cannot be used, from the stored minimum version.
class ForcedUpdateGate {
 public:
  ForcedUpdateGate(Logger& logger, const ForcedUpdatePreferences& preferences, ForcedUpdateGateOptions options = {});

  // Never fails on the network or the document: every such failure is a result.
  // Only a failure to read the preferences escapes.
  QCoro::Task<ForcedUpdateCheckResult> check();

  // Opens the info's address (a share link in its view form) with the system's
  // handler; a non-https address, one that does not parse or one that cannot be
  // opened falls back to the store page. False when nothing could be opened.
  bool openStore(const ForcedUpdateInfo& info);

  static bool isLikelyTransientFailureReason(const QString& reason);

  // The manifest read into an info, or the failure text.
  struct ParsedManifest {
    std::optional<ForcedUpdateInfo> info;
    QString failure;
  };
  ParsedManifest parseManifest(const QString& text) const;

  // Compares dotted versions by their runs of digits: 1.2 == 1.2.0, 1.10 > 1.9.
  // Negative when a is lower.
  static int compareVersionNames(const QString& a, const QString& b);

  ForcedUpdateCheckResult checkFallbackMinVersion() const;

  const ForcedUpdateGateOptions& options() const { return m_options; }

 private:
  ForcedUpdateCheckResult fallbackOr(ForcedUpdateCheckResult failure) const;
  void logManifestFetchFailure(const QString& failure);
  bool manifestAddressAllowed(const QUrl& url) const;
  bool openIfSafe(const QString& address);

  Logger& m_logger;
  const ForcedUpdatePreferences& m_preferences;
  ForcedUpdateGateOptions m_options;
  QNetworkAccessManager m_http;
  qint64 m_lastTransientLogMs = 0;  // the epoch: the first transient failure always logs
};

}  // namespace tamrik

#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "common/log.h"
#include "common/reporting.h"
#include "engine/controller/controller_limits.h"
#include "engine/controller/controller_records.h"
#include "platform/command_runner.h"
#include "platform/key_value_store.h"
#include "platform/secure_store.h"
#include "servers/preferences/subscription_repository.h"
#include "servers/preferences/user_preferences.h"

namespace tamrik {

class AppHttpClientProvider;
class BatchedPingManager;
class DesktopProxyRuntime;
class VlessSubscriptionFetcher;
class VpnPlatformInterface;

template <typename T>
using ServiceGetter = std::function<std::shared_ptr<T>()>;
template <typename T>
using AsyncServiceGetter = std::function<QCoro::Task<std::shared_ptr<T>>()>;

// What the controller needs from the rest of the application. The application
// wires each getter to its provider (each service is built once and shared);
// tests wire fakes. A getter left empty counts as a service that failed to build.
// Getters carry no limits of their own: the controller puts its limits around
// every read.
struct ControllerServices {
  AsyncServiceGetter<KeyValueStore> preferenceStore;          // sharedPreferencesProvider
  ServiceGetter<SecureStore> secureStore;                     // secureStorageProvider
  AsyncServiceGetter<UserPreferences> userPreferences;        // userPreferencesProvider
  AsyncServiceGetter<UserPreferences> createUserPreferences;  // UserPreferences::create
  AsyncServiceGetter<SubscriptionRepository> subscriptionRepository;
  AsyncServiceGetter<VlessSubscriptionFetcher> subscriptionFetcher;
  std::function<QCoro::Task<>()> regionHealthReporter;        // awaited and dropped
  AsyncServiceGetter<AppHttpClientProvider> httpClient;       // account-portal requests
  ServiceGetter<ImportAnalytics> analytics;                   // throws without analytics
  AsyncServiceGetter<PushNotificationSwitch> pushNotifications;
  ServiceGetter<VpnPlatformInterface> vpnService;
  AsyncServiceGetter<DesktopProxyRuntime> desktopRuntime;     // desktopProxyRuntimeProvider
  AsyncServiceGetter<Logger> logger;                          // diagnosticsLoggerProvider
  AsyncServiceGetter<CrashReporter> crashReporter;            // crashReportManagerProvider
  ServiceGetter<BatchedPingManager> pingManager;              // the latency prober
  ServiceGetter<CommandRunner> commandRunner;                 // tasklist / taskkill
  std::function<QString()> clipboardText;
  // The platform's installed applications; empty on this system.
  std::function<QCoro::Task<QList<AppInfo>>()> installedApps;
  // Puts the launcher icon of this preset id in place; does nothing on desktop.
  std::function<void(const QString& presetId)> applyLauncherIcon;

  const Clock* clock = &SystemClock::instance();
  ControllerLimits limits;
  ControllerSettings settings;
};

}  // namespace tamrik

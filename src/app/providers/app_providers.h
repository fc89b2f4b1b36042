#pragma once

// The application's named providers. Each builds its service once, on first
// read from the one ProviderContainer, and keeps it for the run. Tests override
// any of them before the first read.

#include "app/lifecycle/app_foreground_state.h"
#include <memory>

#include "app/crash/crash_report_manager.h"
#include "app/diagnostics/diagnostics_logger.h"
#include "app/firebase/analytics_and_push.h"
#include "app/firebase/firebase_clients.h"
#include "app/update/forced_update_gate.h"
#include "common/provider_container.h"
#include "engine/controller/auth_notifier.h"
#include "engine/controller/profile_notifier.h"
#include "engine/latency/batched_ping_manager.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "engine/vpn_channel/vpn_platform.h"
#include "platform/app_paths.h"
#include "platform/command_runner.h"
#include "platform/desktop_entries.h"
#include "platform/key_value_store.h"
#include "platform/secure_store.h"
#include "servers/network/app_http_client_provider.h"
#include "servers/network/core_proxy_auth.h"
#include "servers/network/doh_dns_resolver.h"
#include "servers/preferences/subscription_repository.h"
#include "servers/preferences/user_preferences.h"
#include "servers/subscription/vless_subscription_fetcher.h"

namespace tamrik {

// The crash-and-analytics service's clients of the default app. `available` is
// false when the service could not be set up; the analytics wrapper then fails.
struct ServiceClients {
  std::shared_ptr<StandInCrashService> crash = std::make_shared<StandInCrashService>();
  std::shared_ptr<StandInAnalyticsService> analytics = std::make_shared<StandInAnalyticsService>();
  std::shared_ptr<StandInMessagingService> messaging = std::make_shared<StandInMessagingService>();
  std::shared_ptr<StandInPerformanceService> performance = std::make_shared<StandInPerformanceService>();
  bool available = true;
};

// The region-health reporter: an object with no state and no operations.
struct RegionHealthReporter {};

// Our own helpers (not named by the product): the folders and the process runner.
extern const Provider<AppPaths> appPathsProvider;
extern const Provider<CommandRunner> commandRunnerProvider;
extern const Provider<ServiceClients> serviceClientsProvider;
// Where the installed applications of the bypass lists are read from.
extern const Provider<DesktopApplicationSources> applicationSourcesProvider;

extern const AsyncProvider<KeyValueStore> sharedPreferencesProvider;
extern const Provider<SecureStore> secureStorageProvider;
extern const AsyncProvider<UserPreferences> userPreferencesProvider;
extern const AsyncProvider<DiagnosticsLogger> diagnosticsLoggerProvider;
extern const AsyncProvider<CrashReportManager> crashReportManagerProvider;
extern const AsyncProvider<ForcedUpdateGate> forcedUpdateGateProvider;
extern const AsyncProvider<CoreProxyAuth> coreProxyAuthProvider;
extern const Provider<DohDnsResolver> dohDnsResolverProvider;
extern const AsyncProvider<AppHttpClientProvider> httpClientProvider;
extern const AsyncProvider<SubscriptionRepository> subscriptionRepositoryProvider;
extern const AsyncProvider<VlessSubscriptionFetcher> subscriptionFetcherProvider;
extern const Provider<TamrikAnalytics> analyticsProvider;
extern const AsyncProvider<PushNotificationsService> pushNotificationsServiceProvider;
extern const Provider<AppForegroundState> appForegroundStateProvider;
extern const AsyncProvider<RegionHealthReporter> regionHealthReporterProvider;

// The platform VPN service (the channel without a native side on desktop).
extern const Provider<VpnPlatformInterface> vpnPlatformProvider;
extern const AsyncProvider<DesktopProxyRuntime> desktopProxyRuntimeProvider;
// The controller, built and started on first read; read it before the router
// handles its first location.
extern const Provider<ProfileNotifier> profileNotifierProvider;
extern const Provider<AuthNotifier> authNotifierProvider;

// The applications of the host's desktop entries as the bypass lists take
// them: the program's file name as identifier, the entry's name for the language.
QList<AppInfo> installedApplications(const DesktopApplicationSources& sources, const QString& languageCode);

// What the controller reads, wired to the providers above.
ControllerServices controllerServicesFrom(ProviderContainer& container);

}  // namespace tamrik

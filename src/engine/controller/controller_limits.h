#pragma once

#include <chrono>

#include "servers/network/service_hosts.h"
#include "servers/preferences/user_preferences.h"

namespace tamrik {

// Every time limit of the controller in one place. The defaults are the
// product's; tests shorten them.
struct ControllerLimits {
  using ms = std::chrono::milliseconds;

  // Start-up.
  ms preferenceStore{3'000};         // obtaining the plain preference store
  ms platformSnapshot{2'000};        // VpnService::getSnapshot
  ms runningFallback{2'000};         // VpnService::isRunning when no snapshot came
  ms warmUpStep{5'000};              // each of the four warm-up reads
  ms userPreferencesRead{5'000};     // the facade's provider, when an operation needs it
  ms userPreferencesCreate{5'000};   // a facade of our own when the provider failed
  ms migrationFacade{3'000};         // the facade for the privacy clean-up
  // Restoring what only the secure store keeps (subscription addresses, a pending
  // import) during start-up; a slow keychain must not hold the start for long.
  ms secureRestore{5'000};
  // How long an operation that publishes waits for the first state. Past it the
  // operation gives up rather than publishing over a state not yet read.
  ms firstStateWait{30'000};

  // Connecting.
  ms connectOverall{75'000};         // the whole Windows start-up, measured by connect
  ms runtimeStart{60'000};           // DesktopProxyRuntime::start
  ms loadPreferences{8'000};         // the facade before a connect
  ms loadCredentials{8'000};         // the core-proxy credentials before a connect
  ms obtainRuntime{8'000};           // the desktop runtime's provider
  ms processList{3'000};             // one process-list query
  ms processKill{5'000};             // one process-kill command
  ms conflictPause{500};             // between stopping conflicting clients and checking again
  // Stopping the runtime: at a disconnect, and after a connect ran out of time
  // (the start is cancelled and undone before the state says disconnected).
  ms runtimeStop{15'000};

  // Importing: the whole import, portal exchange and download included. Each
  // download attempt has its own limits; this one bounds their sum.
  ms importOverall{90'000};
};

// Values the controller is configured with (not time limits).
struct ControllerSettings {
  // Used for the local core proxy when the stored credentials do not arrive in
  // time. Configurable, so a build can carry its own pair; the default is the
  // product's.
  ProxyCredentials fallbackProxyCredentials{QStringLiteral("qumbat_frisk"), QStringLiteral("qumbat_frisk")};
  // The plain store's own key prefix (PreferenceStores::Options::plainKeyPrefix).
  // The privacy clean-up removes its keys once more under this prefix; an empty
  // prefix skips that second pass, which would only repeat the first.
  QString plainKeyPrefix;
  // The service's managed subscription domains and its account portal.
  ServiceHosts serviceHosts = ServiceHosts::defaults();
  // The portal API; empty: "https://" + the portal host.
  QString portalApiBase;
};

}  // namespace tamrik

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>

#include "app/bootstrap/profile_connection_port.h"
#include "app/bootstrap/tamrik_app_controller.h"
#include "app/l10n/app_localizations_model.h"
#include "app/router/app_router.h"
#include "app/router/route_guards.h"
#include "common/async.h"
#include "common/provider_container.h"

class QQmlEngine;

namespace tamrik {

class AuthNotifier;
class ProfileNotifier;

// The router's redirect over the controller and the sign-in state: the flags come
// from the controller's published state (both false while there is none, so home
// is "/servers" then), a routed import link becomes the controller's pending
// import, and a "token" query signs in through the sign-in notifier.
AppRedirectServices redirectServicesFor(std::shared_ptr<ProfileNotifier> profile, std::shared_ptr<AuthNotifier> auth);

// The core runtime's forced clean-up (core ended, the user's proxy settings put
// back), when this run has built the runtime; a runtime built only to be cleaned
// would start work of its own, so nothing happens otherwise. Never throws.
QCoro::Task<> forceCoreCleanup(ProviderContainer& providers);

// What a killed or crashed earlier run left behind: our system proxy (with the
// user's own values put back from their snapshot file) and stray cores. Building
// the core runtime does it, before the runtime's first operation. Never throws.
QCoro::Task<> cleanUpAfterEarlierRun(ProviderContainer& providers);

// Runs the task on the event loop until it ends or the limit passes, whichever
// comes first (the task may go on afterwards); true when it ended. Rethrows the
// task's failure. For the few places outside a coroutine that must wait:
// start-up and the very end of the run.
bool runToEndWithin(QCoro::Task<> task, std::chrono::milliseconds limit);

struct AppWiringOptions {
  // The tray's quit sequence. Its clean-up after a failed quit disconnect is the
  // wiring's own (the runtime's forced clean-up).
  TrayControllerOptions tray;
  // How long the end of the run waits for the forced clean-up.
  std::chrono::milliseconds shutdownLimit{std::chrono::seconds(3)};
  // The platform's default route; "/" opens the map.
  QString defaultRouteName = QStringLiteral("/");
};

// The application view's C++ side over the run's providers: the controller (read
// first, which starts it), the router whose redirect reads it, the localisations
// that follow its language, and the tray and crash-report context that follow
// its connection. At the end of the run (aboutToQuit) no core is left behind.
class TamrikAppWiring : public QObject {
  Q_OBJECT
 public:
  TamrikAppWiring(ProviderContainer& providers, TrayBackend& tray, WindowBackend& window,
                  AppWiringOptions options = {}, QObject* parent = nullptr);
  ~TamrikAppWiring() override;

  AppRouter& router() { return *m_router; }
  AppLocalizationsModel& localizations() { return m_l10n; }
  ProfileNotifier& profile() { return *m_profile; }
  const std::shared_ptr<ProfileNotifier>& profilePointer() const { return m_profile; }
  // The sign-in state the router's redirect reads; the sign-in pages see it too.
  AuthNotifier& auth() { return *m_auth; }
  TamrikAppController& appController() { return *m_appController; }

  // Navigates to the first location.
  void start();
  // The engine's UI language, and with it the built-in controls, follows the
  // controller's language from now on.
  void attachEngine(QQmlEngine* engine);
  // After the bootstrap: the tray, the pages' script errors to the crash
  // reporter once it exists, and the clean-up after an earlier run (on a later
  // turn of the event loop, so it never holds up a frame).
  void onBootstrapDone();
  // Ends the core and puts the proxy settings back, waiting at most the shutdown
  // limit. Runs at aboutToQuit.
  void endCoreNow();

 private:
  void applyLanguage();

  ProviderContainer& m_providers;
  AppWiringOptions m_options;
  std::shared_ptr<ProfileNotifier> m_profile;
  std::shared_ptr<AuthNotifier> m_auth;
  std::unique_ptr<AppRouter> m_router;
  AppLocalizationsModel m_l10n;
  std::unique_ptr<ProfileConnectionPort> m_connection;
  std::unique_ptr<TamrikAppController> m_appController;
  QPointer<QQmlEngine> m_engine;
  QString m_appliedLanguage;
  bool m_bootstrapDone = false;
};

}  // namespace tamrik

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/app_info.h"
#include "app/bootstrap/app_wiring.h"
#include "app/bootstrap/bootstrap_app_model.h"
#include "platform/termination_signals.h"
#include "app/crash/crash_report_manager.h"
#include "app/diagnostics/first_frame_exit.h"
#include "app/instance/single_instance.h"
#include "app/service_locator.h"
#include "app/tray/qt_tray_backends.h"
#include "common/errors.h"
#include "common/off_thread.h"
#include "engine/speedtest/speed_test_service.h"
#include "platform/app_paths.h"
#include "platform/heap_tuning.h"
#include "platform/json_file_key_value_store.h"
#include "platform/owner_only_files.h"
#include "ui/auth/auth_port.h"
#include "ui/controller/profile_adapter.h"
#include "ui/logs/diagnostics_source.h"
#include "ui/map/home_map_item.h"
#include "ui/qml_setup.h"
#include "ui/router/app_view_context.h"
#include "ui/router/route_pages.h"
#include "ui/speedtest/speed_test_wiring.h"

namespace {

// The views over the run's services, from the first frame to the end of the
// event loop. Everything here goes before the services do.
int runViews(tamrik::GuardedApplication& app, tamrik::AppServices& services, tamrik::SingleInstance& instance) {
  tamrik::TamrikBootstrapAppModel& bootstrap = tamrik::ServiceLocator::app();
  tamrik::ui::RoutePages pages;

  tamrik::QtTrayBackend tray;
  tamrik::QtWindowBackend window;
  tamrik::AppWiringOptions options;
  options.tray.onQuitFinished = [] { QCoreApplication::quit(); };
  // Starts the controller; the pages see it as Services.profile.
  tamrik::TamrikAppWiring wiring(services.providers(), tray, window, options);
  tamrik::ProfileAdapter profileAdapter(&wiring.profile());
  // The sign-in pages see the sign-in state as Services.auth.
  tamrik::ui::AuthAdapter authAdapter(&wiring.auth());
  // The logs page reads and clears the diagnostics log through this.
  tamrik::ui::DiagnosticsHandle diagnostics(services.providers());
  // The speed-test page runs its tests through this.
  const std::unique_ptr<tamrik::SpeedTestService> speedTest = tamrik::ui::makeSpeedTestService(services.providers());

  QQmlApplicationEngine engine;
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                   [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  tamrik::ui::registerUiTypes(engine);
  tamrik::ui::installAppViewContext(engine, {.router = &wiring.router(),
                                             .bootstrap = &bootstrap,
                                             .l10n = &wiring.localizations(),
                                             .routePages = &pages,
                                             .profile = &profileAdapter,
                                             .auth = &authAdapter,
                                             .diagnostics = &diagnostics,
                                             .speedTest = speedTest.get()});
  wiring.attachEngine(&engine);
  wiring.start();

  QObject::connect(&bootstrap, &tamrik::TamrikBootstrapAppModel::doneChanged, &wiring,
                   &tamrik::TamrikAppWiring::onBootstrapDone);

  engine.load(QUrl(QString::fromLatin1(tamrik::ui::kMainQmlUrl)));
  if (engine.rootObjects().isEmpty()) return 1;
  window.attach(qobject_cast<QWindow*>(engine.rootObjects().first()));
  // A later start over the same data folder brings this window forward, as the
  // tray's open item does, and ends.
  QObject::connect(&instance, &tamrik::SingleInstance::activationRequested, &window, &tamrik::QtWindowBackend::show);
  tamrik::quitAfterFirstFrameIfAsked(qobject_cast<QQuickWindow*>(engine.rootObjects().first()));

  std::shared_ptr<tamrik::TamrikBootstrapper> bootstrapper = tamrik::ServiceLocator::bootstrapper();
  bootstrap.run([bootstrapper] { return bootstrapper->bootstrap(); });
  // A log-out or kill request ends the loop as a quit does; aboutToQuit (inside
  // exec) then ends whatever core is left.
  tamrik::TerminationSignals termination;
  return app.exec();
}

// Where the home map fetches its tiles and asks for the user's position, when the
// environment names other places than the public services: the end-to-end runs
// point both at loopback, so a run of the real executable stays on this machine.
// TAMRIK_MAP_TILE_URL is a tile address template; TAMRIK_LOCATION_URLS lists
// location services separated by blanks (set but empty: no lookup at all).
void applyMapEndpointsFromEnvironment() {
  tamrik::map::HomeMapItem::Endpoints endpoints = tamrik::map::HomeMapItem::defaultEndpoints();
  bool changed = false;
  if (qEnvironmentVariableIsSet("TAMRIK_MAP_TILE_URL")) {
    endpoints.tileUrlTemplate = qEnvironmentVariable("TAMRIK_MAP_TILE_URL");
    changed = true;
  }
  if (qEnvironmentVariableIsSet("TAMRIK_LOCATION_URLS")) {
    endpoints.locationServiceUrls = qEnvironmentVariable("TAMRIK_LOCATION_URLS").split(u' ', Qt::SkipEmptyParts);
    changed = true;
  }
  if (changed) tamrik::map::HomeMapItem::setDefaultEndpoints(std::move(endpoints));
}

// Where the speed test downloads from and uploads to, when the environment names
// another base address than the public pair (TAMRIK_SPEEDTEST_URL): the
// end-to-end runs point it at loopback.
void applySpeedTestEndpointFromEnvironment() {
  if (!qEnvironmentVariableIsSet("TAMRIK_SPEEDTEST_URL")) return;
  tamrik::SpeedTestEndpoints endpoints;
  endpoints.base = qEnvironmentVariable("TAMRIK_SPEEDTEST_URL");
  tamrik::SpeedTestEndpoints::setDefaults(std::move(endpoints));
}

// Windows without a screen-driven frame clock (Qt Quick's software renderer, the
// offscreen and X11 platforms) ask for the next animation frame on a timer that
// Qt sets to 5 ms: a spinner turning while a subscription refresh runs is then
// drawn about 200 times a second, on a screen that shows 60 of them. The timer
// follows the screen's refresh instead, unless the environment sets it.
void paceFramesToTheScreen() {
  if (qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) return;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60;
  const int interval = std::clamp(int(1000 / rate), 5, 16);
  qputenv("QT_QPA_UPDATE_IDLE_TIME", QByteArray::number(interval));
}

}  // namespace

int main(int argc, char** argv) {
  tamrik::keepLargeBuffersInTheHeap();
  tamrik::createFilesOwnerOnly();
  tamrik::GuardedApplication app(argc, argv);
  // Qt's own pool serves its drawing code, which splits a large fill or image
  // conversion over as many threads as there are cores and keeps each thread
  // for half a minute after: the first frames of a window-sized picture (the
  // map, the background) would start eight threads, each with its own stack and
  // heap arena, for a few milliseconds of work. Two are plenty for that, and
  // they end soon after the burst instead of staying half a minute.
  QThreadPool::globalInstance()->setMaxThreadCount(2);
  tamrik::endIdleThreadsSoon(*QThreadPool::globalInstance());
  paceFramesToTheScreen();
  applyMapEndpointsFromEnvironment();
  applySpeedTestEndpointFromEnvironment();
  QApplication::setOrganizationName(QStringLiteral("Tamrik"));
  QApplication::setApplicationName(QStringLiteral("Tamrik"));
  QApplication::setApplicationVersion(QString::fromLatin1(tamrik::kAppVersion));
  // The window closes to the tray; quitting is the tray's (or the window's when
  // there is no tray) quit sequence.
  QApplication::setQuitOnLastWindowClosed(false);
  // The controls' style, named before any QML loads. Set through the environment
  // rather than QQuickStyle so that the app does not link the controls library:
  // the first screen uses none of it, and its pages load it when first shown.
  qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");

  // Before anything reads a store, the core or the system proxy: one app per
  // user data folder.
  tamrik::SingleInstance instance(tamrik::AppPaths::fromSystem().appSupportDir);
  switch (instance.claim()) {
    case tamrik::SingleInstance::Claim::first: break;
    case tamrik::SingleInstance::Claim::handedOver: return 0;
    case tamrik::SingleInstance::Claim::unanswered:
      std::fprintf(stderr, "tamrik: another Tamrik runs over this data folder and did not answer\n");
      return 1;
  }

  try {
    constexpr std::chrono::milliseconds kInitLimit = std::chrono::minutes(1);
    if (!tamrik::runToEndWithin(tamrik::ServiceLocator::init(), kInitLimit)) throw tamrik::TimeoutError(kInitLimit);
  } catch (...) {
    const QString reason = tamrik::errorTextForm(std::current_exception());
    std::fprintf(stderr, "tamrik: start-up failed: %s\n", reason.toLocal8Bit().constData());
    return 1;
  }

  const int code = runViews(app, *tamrik::ServiceLocator::container(), instance);
  // Settings still on their way to the disk land before anything ends.
  tamrik::JsonFileKeyValueStore::flushAll();
  // The services (and with them the runtime and its Qt objects) go while the
  // application object is still there.
  tamrik::ServiceLocator::reset();
  return code;
}

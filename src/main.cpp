#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>
#include <memory>

#include "app/app_info.h"
#include "app/bootstrap/bootstrap_app_model.h"
#include "app/bootstrap/profile_connection_port.h"
#include "app/bootstrap/tamrik_app_controller.h"
#include "app/crash/crash_report_manager.h"
#include "app/l10n/app_localizations_model.h"
#include "app/providers/app_providers.h"
#include "app/router/app_router.h"
#include "app/router/route_guards.h"
#include "app/service_locator.h"
#include "app/tray/qt_tray_backends.h"
#include "common/errors.h"
#include "ui/controller/profile_adapter.h"
#include "ui/qml_setup.h"
#include "ui/router/app_view_context.h"
#include "ui/router/route_pages.h"

namespace {

// Runs a start-up coroutine to its end before the first view exists.
void runToEnd(QCoro::Task<> task) {
  auto state = std::make_shared<tamrik::detail::RaceState<void>>();
  auto runner = tamrik::detail::runInto<void>(std::move(task), state);
  if (!state->done) {
    QEventLoop loop;
    QObject::connect(&state->latch, &tamrik::detail::Latch::fired, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (state->error) std::rethrow_exception(state->error);
}

}  // namespace

int main(int argc, char** argv) {
  tamrik::GuardedApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Tamrik"));
  QApplication::setApplicationName(QStringLiteral("Tamrik"));
  QApplication::setApplicationVersion(QString::fromLatin1(tamrik::kAppVersion));
  // The window closes to the tray; quitting is the tray's (or the window's when
  // there is no tray) quit sequence.
  QApplication::setQuitOnLastWindowClosed(false);
  QQuickStyle::setStyle(QStringLiteral("Basic"));

  try {
    runToEnd(tamrik::ServiceLocator::init());
  } catch (...) {
    const QString reason = tamrik::errorTextForm(std::current_exception());
    std::fprintf(stderr, "tamrik: start-up failed: %s\n", reason.toLocal8Bit().constData());
    return 1;
  }
  std::shared_ptr<tamrik::AppServices> services = tamrik::ServiceLocator::container();

  // The sign-in state is the local guest for the whole run.
  tamrik::AppRedirectServices redirect;
  redirect.isAuthenticated = [] { return true; };
  tamrik::AppRouter router(tamrik::makeAppRedirect(redirect));
  tamrik::TamrikBootstrapAppModel& bootstrap = tamrik::ServiceLocator::app();
  tamrik::AppLocalizationsModel l10n;
  tamrik::ui::RoutePages pages;

  QQmlApplicationEngine engine;
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                   [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  tamrik::ui::registerUiTypes(engine);
  tamrik::ui::installAppViewContext(engine, {&router, &bootstrap, &l10n, &pages});

  // The controller starts here, over the same services as the start-up, and the
  // pages see it as `profile`. Operations that publish wait for its first state,
  // so a routed link during start-up cannot overwrite the stored settings.
  std::shared_ptr<tamrik::ProfileNotifier> notifier = services->providers().read(tamrik::profileNotifierProvider);
  tamrik::ProfileAdapter profileAdapter(notifier.get());
  engine.rootContext()->setContextProperty(QStringLiteral("profile"), &profileAdapter);
  tamrik::ProfileConnectionPort connectionPort(*notifier);
  router.start();

  tamrik::QtTrayBackend tray;
  tamrik::QtWindowBackend window;
  tamrik::TrayControllerOptions trayOptions;
  trayOptions.onQuitFinished = [] { QCoreApplication::quit(); };
  tamrik::TamrikAppController appController(
      tray, window, &connectionPort,
      [services](tamrik::RuntimeContextUpdate update) -> QCoro::Task<> {
        std::shared_ptr<tamrik::CrashReportManager> crash = co_await services->crashReportManager();
        co_await crash->setRuntimeContext(update);
      },
      trayOptions);

  QObject::connect(&bootstrap, &tamrik::TamrikBootstrapAppModel::doneChanged, &app, [&] {
    tamrik::fireAndForget(appController.initializeTray());
    // Script errors of the pages go to the crash reporter once it exists.
    tamrik::fireAndForget([](std::shared_ptr<tamrik::AppServices> s, QQmlEngine* e) -> QCoro::Task<> {
      std::shared_ptr<tamrik::CrashReportManager> crash = co_await s->crashReportManager();
      crash->watchQmlEngine(e);
    }(services, &engine));
  });

  engine.load(QUrl(QString::fromLatin1(tamrik::ui::kMainQmlUrl)));
  if (engine.rootObjects().isEmpty()) return 1;
  window.attach(qobject_cast<QWindow*>(engine.rootObjects().first()));

  std::shared_ptr<tamrik::TamrikBootstrapper> bootstrapper = tamrik::ServiceLocator::bootstrapper();
  bootstrap.run([bootstrapper] { return bootstrapper->bootstrap(); });
  return app.exec();
}

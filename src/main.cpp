#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include "app/app_info.h"
#include "app/bootstrap/bootstrap_app_model.h"
#include "app/l10n/app_localizations_model.h"
#include "app/router/app_router.h"
#include "ui/qml_setup.h"
#include "ui/router/app_view_context.h"
#include "ui/router/route_pages.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Tamrik"));
  QApplication::setApplicationName(QStringLiteral("Tamrik"));
  QApplication::setApplicationVersion(QString::fromLatin1(tamrik::kAppVersion));
  QQuickStyle::setStyle(QStringLiteral("Basic"));

  tamrik::AppRouter router;
  tamrik::TamrikBootstrapAppModel bootstrap;
  tamrik::AppLocalizationsModel l10n;
  tamrik::ui::RoutePages pages;

  QQmlApplicationEngine engine;
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                   [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  tamrik::ui::registerUiTypes(engine);
  tamrik::ui::installAppViewContext(engine, {&router, &bootstrap, &l10n, &pages});
  router.start();
  bootstrap.finish({});
  engine.load(QUrl(QString::fromLatin1(tamrik::ui::kMainQmlUrl)));
  return app.exec();
}

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include "app/app_info.h"
#include "ui/qml_setup.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Tamrik"));
  QApplication::setApplicationName(QStringLiteral("Tamrik"));
  QApplication::setApplicationVersion(QString::fromLatin1(tamrik::kAppVersion));
  QQuickStyle::setStyle(QStringLiteral("Basic"));

  QQmlApplicationEngine engine;
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                   [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  tamrik::ui::registerUiTypes(engine);
  engine.load(QUrl(QString::fromLatin1(tamrik::ui::kMainQmlUrl)));
  return app.exec();
}

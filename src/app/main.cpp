/*
 * Starts the desktop application: names it, picks the Basic controls style, loads the main QML
 * file and runs the event loop.
 */
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

#include "app/app_info.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Tamrik"));
  QApplication::setApplicationName(QStringLiteral("Tamrik"));
  QApplication::setApplicationVersion(QString::fromLatin1(tamrik::kAppVersion));
  QQuickStyle::setStyle(QStringLiteral("Basic"));

  QQmlApplicationEngine engine;
  // Queued so that the exit with code 1 is delivered once exec is running.
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                   [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
  engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
  return app.exec();
}

// The baseline of the start-up figure: a bare Qt Quick window with one text,
// nothing else. With TAMRIK_QUIT_AFTER_FIRST_FRAME set it quits after its first
// frame, as the application does.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "app/diagnostics/first_frame_exit.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQmlApplicationEngine engine;
  engine.loadData(QByteArrayLiteral("import QtQuick\n"
                                    "Window { width: 1100; height: 720; visible: true\n"
                                    "  Text { anchors.centerIn: parent; text: \"Tamrik\" } }\n"));
  if (engine.rootObjects().isEmpty()) return 1;
  tamrik::quitAfterFirstFrameIfAsked(qobject_cast<QQuickWindow*>(engine.rootObjects().first()));
  return app.exec();
}

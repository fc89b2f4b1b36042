#include "ui/qml_setup.h"

#include <QQmlEngine>

namespace tamrik::ui {

void registerUiTypes(QQmlEngine& engine) {
  // Pages import their components by folder, relative to qrc:/ui/qml/.
  engine.addImportPath(QStringLiteral("qrc:/ui/qml"));
}

}  // namespace tamrik::ui

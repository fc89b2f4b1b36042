#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <memory>

#include "qt_printers.h"
#include "ui/qml_setup.h"

namespace tamrik::test {

// Loads one QML item from inline source into its own window on the offscreen
// platform, for object-tree checks and PNG grabs.
struct QmlHarness {
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  std::unique_ptr<QObject> root;
  QString errors;

  QmlHarness() {
    // grabWindow needs the software scene graph on the offscreen platform.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    tamrik::ui::registerUiTypes(engine);
  }

  // `initial` sets properties of the root object as it is made.
  QQuickItem* load(const QByteArray& source, int width, int height, const QVariantMap& initial = {}) {
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QString::fromLatin1(ui::kQmlModuleUrl) + QStringLiteral("tests/Harness.qml")));
    root.reset(component.createWithInitialProperties(initial));
    if (!root) {
      errors = component.errorString();
      return nullptr;
    }
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (!item) return nullptr;
    window = std::make_unique<QQuickWindow>();
    window->resize(width, height);
    window->setColor(QColor::fromRgba(0xFF0B0714));
    item->setParentItem(window->contentItem());
    item->setSize(QSizeF(width, height));
    window->show();
    return item;
  }

  template <typename T = QObject>
  T* find(const QString& objectName) const {
    return root ? root->findChild<T*>(objectName) : nullptr;
  }

  QImage grab() { return window->grabWindow(); }
};

// Where the renders go: a "renders" folder beside the test executable.
inline QString renderPath(const QString& fileName) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + fileName;
}

}  // namespace tamrik::test

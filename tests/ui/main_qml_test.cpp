#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "ui/qml_setup.h"

namespace {

TEST(MainQml, LoadsTheRootWindow) {
  QQmlApplicationEngine engine;
  tamrik::ui::registerUiTypes(engine);
  engine.load(QUrl(QString::fromLatin1(tamrik::ui::kMainQmlUrl)));
  ASSERT_EQ(engine.rootObjects().size(), 1);
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->objectName(), QStringLiteral("mainWindow"));
}

}  // namespace

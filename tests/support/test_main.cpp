#include <QApplication>
#include <gtest/gtest.h>

// Every test runs with a Qt application object on the offscreen platform, so
// timers, sockets, child processes and windows behave as in the app.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("TamrikTests"));
  QCoreApplication::setApplicationName(QStringLiteral("tamrik-tests"));
  return RUN_ALL_TESTS();
}

#include <QApplication>
#include <gtest/gtest.h>

#ifdef TAMRIK_LSAN_SUPPRESSIONS
// The sanitizers' defaults for every test executable of a sanitizer build: a
// finding ends the run, and the leak check skips only the reviewed list of
// leaks that are Qt's own.
extern "C" const char* __lsan_default_options() {
  return "suppressions=" TAMRIK_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
extern "C" const char* __asan_default_options() { return "detect_leaks=1:abort_on_error=0"; }
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
#endif

// Every test runs with a Qt application object on the offscreen platform, so
// timers, sockets, child processes and windows behave as in the app.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("TamrikTests"));
  QCoreApplication::setApplicationName(QStringLiteral("tamrik-tests"));
  const int result = RUN_ALL_TESTS();
  // Objects released from the event loop after the last test's last turn go
  // now, so the leak check sees only real leaks.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}

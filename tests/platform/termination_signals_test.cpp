#include "platform/termination_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>

using namespace tamrik;

// The system's request to end arrives as a signal; the event loop ends as it
// does for a quit (so aboutToQuit runs) instead of the process dying.
TEST(TerminationSignals, EachEndsTheEventLoopAsAQuitDoes) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    TerminationSignals handlers;
    ASSERT_TRUE(handlers.isInstalled());
    EXPECT_FALSE(TerminationSignals().isInstalled());  // one set per process
    bool aboutToQuit = false;
    bool gaveUp = false;
    QObject context;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &context,
                     [&] { aboutToQuit = true; });
    QTimer::singleShot(0, &context, [signal] { std::raise(signal); });
    // Only a fallback, so a broken handler fails the test instead of hanging it.
    QTimer::singleShot(10'000, &context, [&] {
      gaveUp = true;
      QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_TRUE(aboutToQuit) << signal;
    EXPECT_FALSE(gaveUp) << signal;
  }
}

/*
 * Drives AppForegroundState with a fake clock and hand-set lifecycle states to check when it calls
 * the callbacks given to configure: paused on going to the background, the resume callback with
 * the time away, detached, and the error callback when one of them throws. The callbacks are
 * coroutines, so each test spins the event loop before reading their effects.
 */
#include <gtest/gtest.h>

#include "app/lifecycle/app_foreground_state.h"
#include "common/errors.h"
#include "support/async_test.h"
#include "support/fake_clock.h"

using namespace tamrik;
using namespace std::chrono_literals;

TEST(AppForegroundStateTest, TimeAwayCountsFromTheFirstBackgroundState) {
  test::FakeClock clock(0);
  AppForegroundState state(clock);
  QStringList events;
  std::optional<qint64> away;
  state.configure([&]() -> QCoro::Task<> { events << "detached"; co_return; }, {},
                  [&]() -> QCoro::Task<> { events << "paused"; co_return; },
                  [&](std::chrono::milliseconds ms) -> QCoro::Task<> {
                    away = ms.count();
                    co_return;
                  });
  int changes = 0;
  QObject::connect(&state, &AppForegroundState::changed, [&] { ++changes; });

  // Inactive already counts as background, so the time away is measured from 0 here rather than
  // from the paused state at 10000. The result is 40000 ms.
  state.didChangeAppLifecycleState(AppLifecycleState::inactive);
  EXPECT_FALSE(state.isForeground());
  clock.setNowMs(10'000);
  state.didChangeAppLifecycleState(AppLifecycleState::paused);
  clock.setNowMs(40'000);
  state.didChangeAppLifecycleState(AppLifecycleState::resumed);
  test::spinFor(10ms);
  EXPECT_EQ(away, 40'000);
  EXPECT_TRUE(state.isForeground());
  EXPECT_FALSE(state.backgroundedAtMs());
  EXPECT_EQ(events, QStringList{"paused"});
  // inactive, paused and resumed are three distinct states, so changed fires three times, and
  // resuming clears backgroundedAtMs.
  EXPECT_EQ(changes, 3);

  // The same state again changes nothing.
  state.didChangeAppLifecycleState(AppLifecycleState::resumed);
  EXPECT_EQ(changes, 3);

  clock.setNowMs(50'000);
  // hidden at 50000 starts a new time away, and the detached state that follows does not reset it.
  state.didChangeAppLifecycleState(AppLifecycleState::hidden);
  state.didChangeAppLifecycleState(AppLifecycleState::detached);
  test::spinFor(10ms);
  EXPECT_EQ(state.backgroundedAtMs(), 50'000);  // kept by detached
  EXPECT_EQ(events, (QStringList{"paused", "detached"}));
}

TEST(AppForegroundStateTest, AFailingCallbackGoesToTheErrorCallback) {
  test::FakeClock clock(0);
  AppForegroundState state(clock);
  QString reported;
  // The paused callback throws an AppError. The error callback receives it as an exception_ptr,
  // and errorTextForm carries its message.
  state.configure({},
                  [&](std::exception_ptr error, std::optional<QString>) -> QCoro::Task<> {
                    reported = errorTextForm(error);
                    co_return;
                  },
                  []() -> QCoro::Task<> {
                    throw AppError(QStringLiteral("boom"));
                    co_return;
                  },
                  {});
  state.didChangeAppLifecycleState(AppLifecycleState::paused);
  // The failure is reported asynchronously, so the test waits up to two seconds for it.
  EXPECT_TRUE(test::spinUntil([&] { return !reported.isEmpty(); }, 2s));
  EXPECT_TRUE(reported.contains("boom")) << reported.toStdString();
}

TEST(AppForegroundStateTest, StartAndDisposeObserveOnce) {
  AppForegroundState state;
  // A second start leaves observing on, and a single dispose turns it off.
  state.start();
  state.start();
  EXPECT_TRUE(state.isObserving());
  state.disposeObserver();
  EXPECT_FALSE(state.isObserving());
}

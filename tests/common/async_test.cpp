#include <gtest/gtest.h>

#include "common/async.h"
#include "support/async_test.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value) {
  co_await sleepFor(delay);
  co_return value;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds delay) {
  co_await sleepFor(delay);
  throw AppError(QStringLiteral("inner failure"));
}

QCoro::Task<> noValueAfter(std::chrono::milliseconds delay, bool* finished) {
  co_await sleepFor(delay);
  *finished = true;
}
}  // namespace

TEST(WithTimeout, PassesAValueThatArrivesInTime) {
  EXPECT_EQ(test::runTask(withTimeout(valueAfter(10ms, 7), 2s)), 7);
}

TEST(WithTimeout, ThrowsTimeoutErrorWithItsLimit) {
  try {
    test::runTask(withTimeout(valueAfter(2s, 7), 50ms));
    FAIL() << "expected a time-out";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.limit(), 50ms);
    EXPECT_EQ(e.textForm(), QStringLiteral("TimeoutException after 0:00:00.050000: Future not completed"));
  }
}

TEST(WithTimeout, PassesTheInnerErrorThrough) {
  EXPECT_THROW(test::runTask(withTimeout(failAfter(5ms), 2s)), AppError);
}

TEST(WithTimeout, WorksForVoidAndLetsLateWorkFinish) {
  bool finished = false;
  EXPECT_THROW(test::runTask(withTimeout(noValueAfter(100ms, &finished), 10ms)), TimeoutError);
  EXPECT_FALSE(finished);
  EXPECT_TRUE(test::spinUntil([&] { return finished; }, 2s));  // the work itself went on
}

TEST(FireAndForget, HandsErrorsToTheHandlerNotTheLoop) {
  bool handled = false;
  fireAndForget(failAfter(5ms), [&](std::exception_ptr e) { handled = e != nullptr; });
  EXPECT_TRUE(test::spinUntil([&] { return handled; }, 2s));
}

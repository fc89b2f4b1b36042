#include <gtest/gtest.h>

#include <QPointer>
#include <QTimer>
#include <thread>

#include "common/async.h"
#include "support/async_test.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {
class Sender : public QObject {
  Q_OBJECT
 signals:
  void ping();
};
}  // namespace

namespace {
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value) {
  co_await sleepFor(delay);
  co_return value;
}

// Answers once the sender pings.
QCoro::Task<int> valueOn(Sender* sender, bool* finished) {
  co_await qCoro(sender, &Sender::ping);
  *finished = true;
  co_return 7;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds delay) {
  co_await sleepFor(delay);
  throw AppError(QStringLiteral("inner failure"));
}

// Ends once the sender pings: the test decides when the late work finishes,
// so the limit is past before it does however the machine is loaded.
QCoro::Task<> noValueOn(Sender* sender, bool* finished) {
  co_await qCoro(sender, &Sender::ping);
  *finished = true;
}
}  // namespace

TEST(WithTimeout, PassesAValueThatArrivesInTime) {
  EXPECT_EQ(test::runTask(withTimeout(valueAfter(10ms, 7), test::kHangLimit)), 7);
}

TEST(WithTimeout, ThrowsTimeoutErrorWithItsLimit) {
  Sender late;
  bool finished = false;
  try {
    test::runTask(withTimeout(valueOn(&late, &finished), 50ms));
    ADD_FAILURE() << "expected a time-out";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.limit(), 50ms);
    EXPECT_EQ(e.textForm(), QStringLiteral("TimeoutException after 0:00:00.050000: Future not completed"));
  }
  // The late work ends here, so no part of it is left when the test is over.
  emit late.ping();
  EXPECT_TRUE(test::spinUntil([&] { return finished; }, 5s));
}

TEST(WithTimeout, PassesTheInnerErrorThrough) {
  EXPECT_THROW(test::runTask(withTimeout(failAfter(5ms), test::kHangLimit)), AppError);
}

TEST(WithTimeout, WorksForVoidAndLetsLateWorkFinish) {
  Sender late;
  bool finished = false;
  EXPECT_THROW(test::runTask(withTimeout(noValueOn(&late, &finished), 10ms)), TimeoutError);
  EXPECT_FALSE(finished);
  emit late.ping();
  EXPECT_TRUE(test::spinUntil([&] { return finished; }, 2s));  // the work itself went on
}

TEST(FireAndForget, HandsErrorsToTheHandlerNotTheLoop) {
  bool handled = false;
  fireAndForget(failAfter(5ms), [&](std::exception_ptr e) { handled = e != nullptr; });
  EXPECT_TRUE(test::spinUntil([&] { return handled; }, 2s));
}

TEST(WaitForSignal, TellsASignalFromTheLimit) {
  Sender sender;
  QTimer::singleShot(5ms, &sender, [&sender] { emit sender.ping(); });
  EXPECT_TRUE(test::runTask(waitForSignal(&sender, &Sender::ping, test::kHangLimit)));
  EXPECT_FALSE(test::runTask(waitForSignal(&sender, &Sender::ping, 10ms)));
}

// The signal and the limit fall due in the same turn of the event loop; the limit
// wins, and the signal's queued wake-up must not reach the finished wait while the
// sender lives on and is waited on again.
TEST(WaitForSignal, ASignalDueTogetherWithTheLimitIsHarmless) {
  Sender sender;
  // Created first, so it fires first once both are due.
  QTimer::singleShot(1ms, Qt::PreciseTimer, &sender, [&sender] { emit sender.ping(); });
  auto first = waitForSignal(&sender, &Sender::ping, 1ms);
  // Keep the loop away until both timers are due.
  std::this_thread::sleep_for(20ms);
  test::runTask(std::move(first));
  QTimer::singleShot(20ms, &sender, [&sender] { emit sender.ping(); });
  EXPECT_TRUE(test::runTask(waitForSignal(&sender, &Sender::ping, test::kHangLimit)));
}

TEST(WaitForSignal, ASenderGoneDuringTheWaitEndsItAtTheLimit) {
  auto sender = std::make_unique<Sender>();
  QTimer::singleShot(5ms, [&sender] { sender.reset(); });
  EXPECT_FALSE(test::runTask(waitForSignal(sender.get(), &Sender::ping, 50ms)));
}

// A deletion asked for from the test's own body, outside any event handler, as
// a router call made there asks for the page it removes: the spin carries it out,
// as the application's running loop would, so the object stops reacting to
// signals before the test looks for what it shows.
TEST(SpinUntil, CarriesOutADeletionAskedForFromTheTestsBody) {
  QPointer<QObject> removed = new QObject;
  removed->deleteLater();
  EXPECT_TRUE(test::spinUntil([&] { return removed.isNull(); }));
}

#include "async_test.moc"

#include <gtest/gtest.h>

#include <QPointer>
#include <QThread>
#include <stdexcept>

#include "common/off_thread.h"
#include "support/async_test.h"

using namespace tamrik;

namespace {

TEST(OffThread, WorkRunsOnAWorkerAndItsAnswerOrFailureComesBack) {
  QThread* const caller = QThread::currentThread();
  QThread* ranOn = nullptr;
  std::function<int()> work = [&ranOn] {
    ranOn = QThread::currentThread();
    return 42;
  };
  EXPECT_EQ(test::runTask(runOffThread(std::move(work))), 42);
  EXPECT_NE(ranOn, nullptr);
  EXPECT_NE(ranOn, caller);

  std::function<int()> failing = []() -> int { throw std::runtime_error("no answer"); };
  EXPECT_THROW(test::runTask(runOffThread(std::move(failing))), std::runtime_error);
}

// The answer never comes back within the call, however quickly the work ends:
// it comes through the event loop, after whatever was posted there before, so
// the caller sees every change made meanwhile.
TEST(OffThread, TheAnswerComesAfterWhatWasPostedBefore) {
  int changed = 0;
  QObject context;
  QMetaObject::invokeMethod(&context, [&changed] { ++changed; }, Qt::QueuedConnection);
  std::function<int()> work = [] { return 1; };
  auto running = runOffThread(std::move(work));
  auto check = [](QCoro::Task<int> task, int* seen) -> QCoro::Task<int> {
    const int answer = co_await std::move(task);
    (void)answer;
    co_return *seen;
  };
  EXPECT_EQ(test::runTask(check(std::move(running), &changed)), 1);
}

// A worker thread does not outlive its burst of work: once idle it ends (with
// its stack and its share of the heap), and later work starts a new one.
TEST(OffThread, AnIdleWorkerThreadEndsAndLaterWorkStillRuns) {
  for (QThreadPool* pool : {valueWorkers(), releaseWorker()}) {
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->expiryTimeout(), int(kIdleWorkerLifetime.count())) << pool->objectName().toStdString();
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QThread* ranOn = nullptr;
    std::function<int()> work = [&ranOn, round] {
      ranOn = QThread::currentThread();
      return round + 1;
    };
    EXPECT_EQ(test::runTask(runOffThread(std::move(work))), round + 1);
    ASSERT_NE(ranOn, nullptr);
    const QPointer<QThread> worker(ranOn);
    EXPECT_TRUE(test::spinUntil([&] { return !worker || worker->isFinished(); }));
  }
}

}  // namespace

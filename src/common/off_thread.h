#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tamrik {

// How long an idle worker thread (of these pools and of Qt's own) waits for
// more work before it ends. Work comes in bursts (a start, an import, a sweep);
// a thread kept between them holds its stack and its heap for nothing, and a
// new one starts in far less time than any burst takes.
inline constexpr std::chrono::milliseconds kIdleWorkerLifetime = std::chrono::seconds(2);
// Lets the idle threads of `pool` end after kIdleWorkerLifetime.
void endIdleThreadsSoon(QThreadPool& pool);

// A few worker threads for pure work on values (merging, sorting, grouping
// thousands of records) that would otherwise hold up the window thread. The
// application object owns the pool, so its end waits for a job still running;
// without an application object there is none.
QThreadPool* valueWorkers();
// One thread of its own for dropping values, so that freeing never delays the
// work a window is waiting for.
QThreadPool* releaseWorker();

// Runs `work` on a worker and resumes the awaiting coroutine on its own thread
// with the result (or the exception `work` threw), always through its event
// loop: whatever was posted there before the work ended runs first, so the
// caller sees every change made meanwhile. Only values may cross: the work reads
// what it was given, through const access only, and touches no Qt object.
// Without a pool the work runs here.
template <typename T>
QCoro::Task<T> runOffThread(std::function<T()> work) {
  QThreadPool* pool = valueWorkers();
  if (!pool) co_return work();
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  QFutureWatcher<void> watcher;
  watcher.setFuture(done->future());
  pool->start([outcome, done, work = std::move(work)] {
    try {
      outcome->value.emplace(work());
    } catch (...) {
      outcome->error = std::current_exception();
    }
    done->finish();
  });
  co_await qCoro(&watcher, &QFutureWatcherBase::finished);
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return std::move(*outcome->value);
}

// Drops a value on the release thread: when this was its last holder (the list of
// thousands of servers a publication replaced), the freeing happens there.
template <typename T>
void releaseOffThread(T value) {
  QThreadPool* pool = releaseWorker();
  if (!pool) return;
  auto held = std::make_shared<T>(std::move(value));
  pool->start([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace tamrik

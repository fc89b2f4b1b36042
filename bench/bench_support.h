#pragma once

// Event-loop helpers for benchmarks that drive the controller's coroutines.

#include <QCoreApplication>
#include <QEventLoop>
#include <QCoro/QCoroTask>
#include <chrono>
#include <optional>

#include "common/async.h"

namespace tamrik::bench {

QCoreApplication& app();

// Runs the task to its end on this thread's event loop and gives its result.
template <typename T>
T runLoop(QCoro::Task<T> task) {
  app();
  std::optional<T> out;
  bool done = false;
  QEventLoop loop;
  auto body = [&]() -> QCoro::Task<> {
    out = co_await std::move(task);
    done = true;
    loop.quit();
  };
  auto running = body();
  if (!done) loop.exec();
  return std::move(*out);
}

inline void runLoop(QCoro::Task<> task) {
  runLoop([](QCoro::Task<> inner) -> QCoro::Task<bool> {
    co_await std::move(inner);
    co_return true;
  }(std::move(task)));
}

inline void spinFor(std::chrono::milliseconds duration) { runLoop(sleepFor(duration)); }

}  // namespace tamrik::bench

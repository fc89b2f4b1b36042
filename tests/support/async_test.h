#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <chrono>
#include <functional>

#include "common/async.h"

namespace tamrik::test {

// Runs a coroutine to its end on a nested event loop, failing with TimeoutError if
// it has not finished within the limit, so a hung test fails instead of hanging.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto state = std::make_shared<detail::RaceState<T>>();
  auto runner = detail::runInto<T>(withTimeout(std::move(task), limit), state);
  if (!state->done) {
    QEventLoop loop;
    QObject::connect(&state->latch, &detail::Latch::fired, &loop, &QEventLoop::quit);
    loop.exec();
  }
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Spins the event loop for a while (for timers and queued signals).
void spinFor(std::chrono::milliseconds duration);

// Spins the event loop until the predicate holds or the limit passes; returns the
// predicate's last value.
bool spinUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tamrik::test

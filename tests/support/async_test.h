#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QProcess>
#include <chrono>
#include <functional>

#include "common/async.h"

namespace tamrik::test {

// How long a test waits for something that is bound to happen: long enough that
// only a hang reaches it on a slow, loaded machine under the sanitizers, short
// enough that a hung test still fails with a message before CTest ends it.
inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(90);
inline constexpr int kHangLimitMs = static_cast<int>(kHangLimit.count());

// Runs a coroutine to its end on a nested event loop, failing with TimeoutError if
// it has not finished within the limit, so a hung test fails instead of hanging.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = kHangLimit) {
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

// Spins the event loop until the predicate holds; returns the predicate's last
// value. Every caller waits for something that is bound to happen, so the wait
// ends early only on a hang: a limit shorter than kHangLimit counts as kHangLimit,
// and a slow machine never fails the wait.
bool spinUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = kHangLimit);

// Whether a child this test started has ended, waiting for it if not. An answer
// that came through the event loop may have let the loop see the end already,
// after which QProcess's own wait says false.
inline bool processEnded(QProcess& process) {
  return process.state() == QProcess::NotRunning || process.waitForFinished(kHangLimitMs);
}

}  // namespace tamrik::test

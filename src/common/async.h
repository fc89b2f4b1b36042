#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QObject>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/errors.h"

namespace tamrik {

namespace detail {

class Latch : public QObject {
  Q_OBJECT
 signals:
  void fired();
};

template <typename T>
struct RaceState {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
  Latch latch;
};

template <>
struct RaceState<void> {
  std::exception_ptr error;
  bool done = false;
  Latch latch;
};

template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<RaceState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      T value = co_await std::move(task);
      state->value.emplace(std::move(value));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
  emit state->latch.fired();
}

}  // namespace detail

// Waits for a task at most `limit`. Past it, throws TimeoutError; the task itself
// keeps running to its end and its late result is dropped, so an owner whose late
// work could still change state must undo it itself.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                           QString message = QStringLiteral("Future not completed")) {
  auto state = std::make_shared<detail::RaceState<T>>();
  auto runner = detail::runInto<T>(std::move(task), state);
  if (!state->done) {
    co_await qCoro(&state->latch, &detail::Latch::fired, limit);
  }
  if (!state->done) throw TimeoutError(limit, message);
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) {
    co_return std::move(*state->value);
  }
}

// Waits at most `limit` for `sender` to emit `signal`; true when it did. The wait
// listens through a latch of its own rather than on the sender: the wake-up is
// queued, and when the limit runs out in the same turn of the event loop, that
// late wake-up must go with this wait instead of resuming it after it is over
// (the sender, or the next wait on it, is still there to receive it).
template <typename Sender, typename Signal>
QCoro::Task<bool> waitForSignal(Sender* sender, Signal signal, std::chrono::milliseconds limit) {
  detail::Latch latch;
  QObject::connect(sender, signal, &latch, &detail::Latch::fired);
  const auto fired = co_await qCoro(&latch, &detail::Latch::fired, limit);
  co_return fired.has_value();
}

inline QCoro::Task<> sleepFor(std::chrono::milliseconds duration) { co_await QCoro::sleepFor(duration); }

// Waits for tasks that were all started already (so their work interleaves, and
// writes they make in the same turn reach a store together). Every task is
// waited for to its end; the first failure is then rethrown.
inline QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks) {
  std::exception_ptr first;
  for (auto& task : tasks) {
    try {
      co_await std::move(task);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// Starts a task whose result nobody waits for. Whatever it throws is handed to
// onError (or dropped), never to the event loop.
template <typename T>
void fireAndForget(QCoro::Task<T> task, std::function<void(std::exception_ptr)> onError = {}) {
  [](QCoro::Task<T> t, std::function<void(std::exception_ptr)> handler) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      if (handler) {
        try {
          handler(std::current_exception());
        } catch (...) {
          // The handler is the last one to tell; an exception out of it must not reach the event loop.
        }
      }
    }
  }(std::move(task), std::move(onError));
}

}  // namespace tamrik

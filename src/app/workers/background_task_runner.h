#pragma once

#include <QString>
#include <chrono>
#include <optional>

#include "app/workers/background_task_dispatcher.h"
#include "common/async.h"

namespace tamrik {

// The platform's background-task runner. The desktop has none: setting it up
// does nothing and no task is registered or scheduled; runTask runs one task by
// name through the dispatcher's callback (for tests, the developer probe, or a
// schedule if one is ever set).
class BackgroundTaskRunner {
 public:
  virtual ~BackgroundTaskRunner() = default;
  virtual QCoro::Task<> initialize() { co_return; }
  virtual QCoro::Task<> registerTasks() { co_return; }

  // The runner's operation for executing tasks: keeps the callback.
  void executeTask(BackgroundTaskCallback callback) { m_callback = std::move(callback); }
  bool hasCallback() const { return static_cast<bool>(m_callback); }

  // Runs the task once with the callback (the dispatcher's default one when none
  // was handed over). A callback that fails counts as a failed task.
  QCoro::Task<bool> runTask(QString taskName, std::optional<Json> inputData = std::nullopt);
  // Why the last task's callback failed (its error's text); empty when it answered.
  const QString& lastFailure() const { return m_lastFailure; }

 private:
  BackgroundTaskCallback m_callback;
  QString m_lastFailure;
};

// Stands for a delayed one-off subscription refresh; nothing is scheduled in
// this build.
class BackgroundTaskScheduler {
 public:
  virtual ~BackgroundTaskScheduler() = default;
  virtual QCoro::Task<> scheduleSubscriptionCatchUp(QString reason,
                                                    std::chrono::milliseconds initialDelay = std::chrono::seconds(60)) {
    (void)reason;
    (void)initialDelay;
    co_return;
  }
};

}  // namespace tamrik

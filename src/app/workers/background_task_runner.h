#pragma once

#include <QString>
#include <chrono>

#include "common/async.h"

namespace tamrik {

// The platform's background-task runner. The desktop has none: setting it up
// does nothing and no task is registered; the dispatcher's entry point is called
// directly (by tests, or by a schedule if one is ever set).
class BackgroundTaskRunner {
 public:
  virtual ~BackgroundTaskRunner() = default;
  virtual QCoro::Task<> initialize() { co_return; }
  virtual QCoro::Task<> registerTasks() { co_return; }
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

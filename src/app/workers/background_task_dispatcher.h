#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/workers/background_task_services.h"
#include "common/cancellation.h"
#include "common/json.h"
#include "common/log.h"

namespace tamrik {

class BackgroundTaskRunner;

namespace background_task_names {
inline const QString subscriptionSync = QStringLiteral("subscription_sync_worker");
inline const QString pingSweep = QStringLiteral("ping_sweep_worker");
inline const QString latencySync = QStringLiteral("latency_sync_worker");
inline const QString remoteConfig = QStringLiteral("google_drive_remote_config_worker");
}  // namespace background_task_names

inline const QString kBackgroundTasksTag = QStringLiteral("BackgroundTasks");

struct BackgroundTaskOptions {
  std::chrono::milliseconds timeLimit{std::chrono::seconds(480)};
  // After a time-out the task's work is cancelled; the answer waits this long
  // for it to wind down. Work that takes longer still releases its services
  // only when it has ended.
  std::chrono::milliseconds cancelGrace{std::chrono::seconds(10)};
};

// The task's success. The runner's input data is not used.
using BackgroundTaskCallback = std::function<QCoro::Task<bool>(QString taskName, std::optional<Json> inputData)>;
using BackgroundTaskBody = std::function<QCoro::Task<bool>()>;

// The callback the runner executes tasks with: each call builds a fresh set of
// services through the factory, runs the named task under the time limit, logs
// the outcome and releases the services. The limit covers the whole run, the
// building of its services included. An unknown name succeeds at once. A
// failure to build the services, or services not ready within the limit, fails
// the call (it throws, saying which service it waited for).
BackgroundTaskCallback backgroundTaskCallback(
    std::shared_ptr<BackgroundTaskServiceFactory> factory = std::make_shared<BackgroundTaskServiceFactory>(),
    BackgroundTaskOptions options = {});

// Hands the task callback to the runner.
void backgroundTaskDispatcher(
    BackgroundTaskRunner& runner,
    std::shared_ptr<BackgroundTaskServiceFactory> factory = std::make_shared<BackgroundTaskServiceFactory>(),
    BackgroundTaskOptions options = {});

// Runs the body. Past the time limit it logs "Task <name> timed out after 8
// minutes", cancels the body's work through the token and answers no (a late
// result is dropped). A failure of the body is thrown. `afterBody` runs exactly
// once, when the body has really ended: before the answer when it ends in time or
// within the grace after its cancellation, else whenever it ends.
QCoro::Task<bool> _runTaskWithTimeout(Logger& logger, BackgroundTaskBody body, QString name,
                                      BackgroundTaskOptions options = {},
                                      std::shared_ptr<CancellationToken> cancellation = {},
                                      std::function<void()> afterBody = {});

}  // namespace tamrik

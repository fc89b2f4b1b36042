#include "app/workers/background_task_dispatcher.h"

#include <algorithm>

#include "app/workers/background_task_runner.h"
#include "app/workers/google_drive_remote_config_worker.h"
#include "app/workers/latency_sync_worker.h"
#include "app/workers/ping_sweep_worker.h"
#include "app/workers/subscription_sync_worker.h"
#include "app/workers/worker_support.h"
#include "common/async.h"
#include "common/errors.h"

namespace tamrik {

namespace {

struct BodyRun {
  bool done = false;
  bool result = false;
  std::exception_ptr error;
  detail::Latch latch;
};

// Runs the body to its end, whoever still waits for it, then the after-body step.
QCoro::Task<> runBody(BackgroundTaskBody body, std::shared_ptr<BodyRun> run, std::function<void()> afterBody) {
  try {
    const bool result = co_await body();
    run->result = result;
  } catch (...) {
    run->error = std::current_exception();
  }
  if (afterBody) {
    try {
      afterBody();
    } catch (...) {
      // The body's own outcome is what the run reports; the after-body step is a release that has no one to tell.
    }
  }
  run->done = true;
  emit run->latch.fired();
}

// Each body holds the run's services until it ends.
QCoro::Task<bool> syncBody(std::shared_ptr<BackgroundTaskServices> s,
                           std::shared_ptr<BackgroundTaskServiceFactory> factory) {
  SubscriptionSyncWorker worker(s->preferences, s->repository, s->fetcher, *s->logger, factory->clock(),
                                s->cancellation);
  const bool ok = co_await worker.run();
  co_return ok;
}

QCoro::Task<bool> pingBody(std::shared_ptr<BackgroundTaskServices> s,
                           std::shared_ptr<BackgroundTaskServiceFactory> factory) {
  PingSweepWorker worker(s->preferences, *s->logger, factory->createProber(s->cancellation), s->cancellation);
  const bool ok = co_await worker.run();
  co_return ok;
}

QCoro::Task<bool> latencyBody(std::shared_ptr<BackgroundTaskServices> s,
                              std::shared_ptr<BackgroundTaskServiceFactory> factory) {
  LatencySyncWorker worker(s->preferences, *s->logger, factory->clock(), s->cancellation);
  const bool ok = co_await worker.run();
  co_return ok;
}

QCoro::Task<bool> remoteConfigBody(std::shared_ptr<BackgroundTaskServices> s,
                                   std::shared_ptr<BackgroundTaskServiceFactory> factory) {
  GoogleDriveRemoteConfigWorker worker(s->preferences, s->fetcher, *s->logger, factory->remoteConfigSettings(),
                                       factory->clock(), s->cancellation);
  const bool ok = co_await worker.run();
  co_return ok;
}

QCoro::Task<bool> succeedAtOnce() { co_return true; }

BackgroundTaskBody bodyFor(const QString& name, const std::shared_ptr<BackgroundTaskServices>& services,
                           const std::shared_ptr<BackgroundTaskServiceFactory>& factory) {
  using Make =
      QCoro::Task<bool> (*)(std::shared_ptr<BackgroundTaskServices>, std::shared_ptr<BackgroundTaskServiceFactory>);
  Make make = nullptr;
  if (name == background_task_names::subscriptionSync) make = &syncBody;
  if (name == background_task_names::pingSweep) make = &pingBody;
  if (name == background_task_names::latencySync) make = &latencyBody;
  if (name == background_task_names::remoteConfig) make = &remoteConfigBody;
  if (!make) return [] { return succeedAtOnce(); };
  return [make, services, factory] { return make(services, factory); };
}

QCoro::Task<bool> runNamedTask(std::shared_ptr<BackgroundTaskServiceFactory> factory, BackgroundTaskOptions options,
                               QString name) {
  // The limit covers the whole run, the building of its services too: a store
  // that never answers must not hold the run past it. A failure here fails the
  // call, with the step it stopped at.
  const auto started = std::chrono::steady_clock::now();
  auto step = std::make_shared<QString>();
  std::shared_ptr<BackgroundTaskServices> services;
  try {
    auto building = factory->build(step);
    auto limited = withTimeout(std::move(building), options.timeLimit);
    services = co_await std::move(limited);
  } catch (const TimeoutError&) {
    throw AppError(QStringLiteral("Task %1 could not start: %2 was not ready within %3 s")
                       .arg(name, *step, QString::number(double(options.timeLimit.count()) / 1000.0)));
  }
  Logger& logger = *services->logger;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  options.timeLimit = std::max(options.timeLimit - spent, std::chrono::milliseconds(0));
  // The repository is disposed once the body has really ended, never under work
  // that still runs after a time-out.
  // Both made before the wait: GCC 12 destroys a function object built inside a
  // co_await argument twice.
  std::function<void()> dispose = [services] { services->repository->dispose(); };
  BackgroundTaskBody body = bodyFor(name, services, factory);
  bool result = false;
  try {
    const bool answer = co_await _runTaskWithTimeout(logger, std::move(body), name, options, services->cancellation,
                                                     std::move(dispose));
    result = answer;
    logger.log(result ? DiagnosticsLogLevel::info : DiagnosticsLogLevel::warn,
               QStringLiteral("Task %1 finished (success=%2)")
                   .arg(name, result ? QStringLiteral("true") : QStringLiteral("false")),
               kBackgroundTasksTag);
  } catch (...) {
    workers::logFailure(logger, DiagnosticsLogLevel::error, QStringLiteral("Task %1 crashed").arg(name),
                        kBackgroundTasksTag, std::current_exception());
    result = false;
  }
  co_return result;
}

}  // namespace

QCoro::Task<bool> _runTaskWithTimeout(Logger& logger, BackgroundTaskBody body, QString name,
                                      BackgroundTaskOptions options, std::shared_ptr<CancellationToken> cancellation,
                                      std::function<void()> afterBody) {
  auto run = std::make_shared<BodyRun>();
  // Runs on by itself when this wait gives up on it.
  auto runner = runBody(std::move(body), run, std::move(afterBody));
  if (!run->done) co_await qCoro(&run->latch, &detail::Latch::fired, options.timeLimit);
  if (run->done) {
    if (run->error) std::rethrow_exception(run->error);
    const bool result = run->result;
    co_return result;
  }
  logger.warn(QStringLiteral("Task %1 timed out after 8 minutes").arg(name), kBackgroundTasksTag);
  if (cancellation) cancellation->cancel();
  if (!run->done) co_await qCoro(&run->latch, &detail::Latch::fired, options.cancelGrace);
  co_return false;
}

BackgroundTaskCallback backgroundTaskCallback(std::shared_ptr<BackgroundTaskServiceFactory> factory,
                                              BackgroundTaskOptions options) {
  return [factory, options](QString name, std::optional<Json>) { return runNamedTask(factory, options, name); };
}

void backgroundTaskDispatcher(BackgroundTaskRunner& runner, std::shared_ptr<BackgroundTaskServiceFactory> factory,
                              BackgroundTaskOptions options) {
  runner.executeTask(backgroundTaskCallback(std::move(factory), options));
}

}  // namespace tamrik

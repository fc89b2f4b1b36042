#include "app/workers/background_task_dispatcher.h"

#include <gtest/gtest.h>

#include "app/workers/background_task_runner.h"
#include "app/workers/worker_fixture.h"
#include "support/http_test_server.h"

using namespace tamrik;
using namespace std::chrono_literals;
using tamrik::test::HttpTestServer;
using tamrik::test::ScriptedResponse;
using tamrik::test::WorkerWorld;
using tamrik::test::WorldServiceFactory;

namespace {

// Waits for the token, as every worker's waits do, or for the end of the hour.
QCoro::Task<bool> waitForCancellation(std::shared_ptr<CancellationToken> token, bool* sawCancel) {
  if (!token->isCancelled()) co_await qCoro(token.get(), &CancellationToken::cancelled, std::chrono::hours(1));
  *sawCancel = token->isCancelled();
  co_return true;
}

QCoro::Task<bool> answerAfter(std::chrono::milliseconds delay, bool answer) {
  co_await sleepFor(delay);
  co_return answer;
}

QCoro::Task<bool> failWith(QString text) {
  co_await sleepFor(0ms);
  throw AppError(text);
}

TEST(BackgroundTaskDispatcherTest, UnknownTaskNameSucceedsAndLogsTheFinishedLine) {
  WorkerWorld world;
  auto factory = std::make_shared<WorldServiceFactory>(world);
  EXPECT_TRUE(test::runNamedTask(factory, QStringLiteral("foo")));
  EXPECT_EQ(world.logLines(), QStringList{"info|BackgroundTasks|Task foo finished (success=true)"});
  // The run's repository went with the run.
  EXPECT_TRUE(factory->lastRepository.expired());
}

TEST(BackgroundTaskDispatcherTest, AFailedServiceBuildFailsTheTask) {
  WorkerWorld world;
  auto factory = std::make_shared<WorldServiceFactory>(world);
  factory->failBuild = [] { throw AppError(QStringLiteral("no key store")); };
  EXPECT_FALSE(test::runNamedTask(factory, QStringLiteral("latency_sync_worker")));
  EXPECT_TRUE(world.logLines().isEmpty());
}

// Services that never become ready (a store that does not answer) cost the run
// no more than its limit: the task fails and the runner has the reason.
TEST(BackgroundTaskDispatcherTest, ServicesNotReadyWithinTheLimitFailTheTaskAndSayWhere) {
  WorkerWorld world;
  auto factory = std::make_shared<WorldServiceFactory>(world);
  factory->holdLogger = std::make_shared<detail::Latch>();
  BackgroundTaskOptions options;
  options.timeLimit = 50ms;
  BackgroundTaskRunner runner;
  backgroundTaskDispatcher(runner, factory, options);
  EXPECT_FALSE(test::runTask(runner.runTask(QStringLiteral("latency_sync_worker"))));
  EXPECT_EQ(runner.lastFailure(),
            QStringLiteral("Task latency_sync_worker could not start: the diagnostics log was not ready within 0.05 s"));
  // The build goes on by itself to its end, and its services go with it.
  const std::shared_ptr<detail::Latch> hold = std::exchange(factory->holdLogger, nullptr);
  emit hold->fired();
  EXPECT_TRUE(test::spinUntil([&] { return factory->lastCancellation && factory->lastRepository.expired(); }));
  EXPECT_TRUE(test::runTask(runner.runTask(QStringLiteral("nothing_by_this_name"))));
  EXPECT_TRUE(runner.lastFailure().isEmpty());
}

// The build that the limit gave up on answers only after its owner dropped the
// factory: it resumes into a factory it still holds, ends, and what it made
// goes with it (no task runs on it).
TEST(BackgroundTaskDispatcherTest, ABuildGivenUpOnOutlivesItsFactorysOwner) {
  WorkerWorld world;
  auto factory = std::make_shared<WorldServiceFactory>(world);
  const auto hold = std::make_shared<detail::Latch>();
  factory->holdLogger = hold;
  const std::weak_ptr<WorldServiceFactory> watched = factory;
  BackgroundTaskOptions options;
  options.timeLimit = 50ms;
  {
    BackgroundTaskRunner runner;
    backgroundTaskDispatcher(runner, std::exchange(factory, nullptr), options);
    EXPECT_FALSE(test::runTask(runner.runTask(QStringLiteral("latency_sync_worker"))));
  }
  // Nobody but the build has the factory now; the step it waits on answers,
  // and the build goes on in the factory to its end.
  emit hold->fired();
  EXPECT_TRUE(test::spinUntil([&] { return world.loggersHandedOut == 1 && watched.expired(); }));
  EXPECT_TRUE(world.logLines().isEmpty());
}

TEST(BackgroundTaskDispatcherTest, TheRunnerWithoutACallbackUsesTheDispatcher) {
  BackgroundTaskRunner runner;
  EXPECT_FALSE(runner.hasCallback());
  WorkerWorld world;
  backgroundTaskDispatcher(runner, std::make_shared<WorldServiceFactory>(world));
  EXPECT_TRUE(runner.hasCallback());
  EXPECT_TRUE(test::runTask(runner.runTask(QStringLiteral("nothing_by_this_name"), Json::object())));
}

TEST(BackgroundTaskDispatcherTest, ABodyInTimeGivesItsAnswerAndReleasesAfterItEnds) {
  struct Case {
    const char* name;
    bool answer;
  };
  for (const Case& c : {Case{"yes", true}, Case{"no", false}}) {
    SCOPED_TRACE(c.name);
    WorkerWorld world;
    int released = 0;
    const bool result = test::runTask(_runTaskWithTimeout(
        *world.logger, [&] { return answerAfter(1ms, c.answer); }, QStringLiteral("t"), {}, {}, [&] { ++released; }));
    EXPECT_EQ(result, c.answer);
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(world.logLines().isEmpty());  // the dispatcher logs the outcome, not this step
  }
}

TEST(BackgroundTaskDispatcherTest, ATimeOutCancelsTheWorkAndReleasesOnlyAfterItEnded) {
  WorkerWorld world;
  auto token = std::make_shared<CancellationToken>();
  bool sawCancel = false;
  bool endedBeforeRelease = false;
  int released = 0;
  BackgroundTaskOptions options;
  options.timeLimit = 50ms;
  const bool result = test::runTask(_runTaskWithTimeout(
      *world.logger, [&] { return waitForCancellation(token, &sawCancel); }, QStringLiteral("slow"), options, token,
      [&] {
        endedBeforeRelease = sawCancel;
        ++released;
      }));
  EXPECT_FALSE(result);  // the body's late "yes" is dropped
  EXPECT_TRUE(token->isCancelled());
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(endedBeforeRelease);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(world.logLines(), QStringList{"warn|BackgroundTasks|Task slow timed out after 8 minutes"});
}

TEST(BackgroundTaskDispatcherTest, WorkThatOutlivesTheGraceIsReleasedWhenItEnds) {
  WorkerWorld world;
  auto token = std::make_shared<CancellationToken>();
  bool finished = false;
  int released = 0;
  BackgroundTaskOptions options;
  options.timeLimit = 20ms;
  options.cancelGrace = 20ms;
  // This body does not listen to the token at all.
  const bool result = test::runTask(_runTaskWithTimeout(
      *world.logger,
      [&]() -> QCoro::Task<bool> {
        return [](bool* done) -> QCoro::Task<bool> {
          co_await sleepFor(300ms);
          *done = true;
          co_return true;
        }(&finished);
      },
      QStringLiteral("stubborn"), options, token,
      [&] {
        EXPECT_TRUE(finished);
        ++released;
      }));
  EXPECT_FALSE(result);
  EXPECT_TRUE(token->isCancelled());
  EXPECT_EQ(released, 0);  // still running: its services stay
  EXPECT_TRUE(test::spinUntil([&] { return released == 1; }));
}

TEST(BackgroundTaskDispatcherTest, AWorkerThatThrowsIsLoggedAsACrash) {
  WorkerWorld world;
  test::runTask(world.preferences->saveBackgroundPingMap({{QStringLiteral("a"), 10.0}}));
  world.plain->setBeforeRenameHook([] { return false; });  // the summary cannot be stored
  auto factory = std::make_shared<WorldServiceFactory>(world);
  EXPECT_FALSE(test::runNamedTask(factory, QStringLiteral("latency_sync_worker")));
  const QStringList lines = world.logLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith("error|BackgroundTasks|Task latency_sync_worker crashed ("))
      << lines[0].toStdString();
  EXPECT_TRUE(factory->lastRepository.expired());
}

TEST(BackgroundTaskDispatcherTest, AFailingBodyIsThrownAfterItsRelease) {
  WorkerWorld world;
  int released = 0;
  EXPECT_THROW(test::runTask(_runTaskWithTimeout(
                   *world.logger, [] { return failWith(QStringLiteral("boom")); }, QStringLiteral("t"), {}, {},
                   [&] { ++released; })),
               AppError);
  EXPECT_EQ(released, 1);
}

TEST(BackgroundTaskDispatcherTest, TheTimeOutAbortsASyncWorkerDownloadAndLeavesTheStoresAlone) {
  WorkerWorld world;
  HttpTestServer server;
  // The answer would come long after the limit; without cancellation the worker
  // would still store its traffic figures after the task was reported failed.
  ScriptedResponse late = ScriptedResponse::text(200, "vless://u@127.0.0.1:1#A");
  late.headers.append(qMakePair(QByteArray("subscription-userinfo"), QByteArray("upload=1; download=2; total=30")));
  late.delayBeforeHead = 30s;
  server.route(QStringLiteral("/sub/token"), late);
  test::runTask(world.preferences->saveSubscriptionUrls({server.url(QStringLiteral("/sub/token"))}));
  auto factory = std::make_shared<WorldServiceFactory>(world);
  BackgroundTaskOptions options;
  options.timeLimit = 50ms;
  options.cancelGrace = 5s;  // far less than the server's delay: only an aborted download ends in it

  EXPECT_FALSE(test::runNamedTask(factory, QStringLiteral("subscription_sync_worker"), options));

  // The download was aborted, the work ended and the services went before the
  // answer; nothing was stored.
  EXPECT_TRUE(factory->lastRepository.expired());
  ASSERT_TRUE(factory->lastCancellation);
  EXPECT_TRUE(factory->lastCancellation->isCancelled());
  EXPECT_LE(server.hits(QStringLiteral("/sub/token")), 1);  // no fallback attempt after the cancel
  for (const QString& key : {subscription_keys::usedBytes, subscription_keys::limitBytes})
    EXPECT_FALSE(world.plain->contains(key)) << key.toStdString();
  const QStringList lines = world.logLines();
  EXPECT_TRUE(lines.contains("warn|BackgroundTasks|Task subscription_sync_worker timed out after 8 minutes"));
  EXPECT_TRUE(lines.contains("warn|BackgroundTasks|Task subscription_sync_worker finished (success=false)"));
  for (const QString& line : lines) {
    EXPECT_FALSE(line.contains(QStringLiteral("Periodic sync complete"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("/sub/token"))) << line.toStdString();
  }
}

TEST(BackgroundTaskDispatcherTest, SchedulingACatchUpDoesNothing) {
  BackgroundTaskScheduler scheduler;
  test::runTask(scheduler.scheduleSubscriptionCatchUp(QStringLiteral("resume_after_45m")));
  BackgroundTaskRunner runner;
  test::runTask(runner.initialize());
  test::runTask(runner.registerTasks());
  EXPECT_FALSE(runner.hasCallback());
}

}  // namespace

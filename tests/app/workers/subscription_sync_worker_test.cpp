/*
 * Checks that the subscription sync worker fetches every saved subscription address and applies
 * the reported usage, limit and expiry to the subscription store. It also saves per-address
 * metadata and logs how many addresses refreshed. A failing address is logged and skipped without
 * failing the run, path tokens never reach the log, and the used figure changes only when upload
 * or download is given.
 */
#include "app/workers/subscription_sync_worker.h"

#include <gtest/gtest.h>

#include "app/workers/worker_fixture.h"
#include "support/http_test_server.h"

using namespace tamrik;
using namespace std::chrono_literals;
using tamrik::test::HttpTestServer;
using tamrik::test::ScriptedFetcher;
using tamrik::test::ScriptedResponse;
using tamrik::test::WorkerWorld;
using tamrik::test::WorldServiceFactory;

namespace {

const QByteArray kPayload = "vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?type=tcp&security=none#A\n";

// A 200 answer with the payload plus the usage and title headers the worker reads for quota and
// metadata.
ScriptedResponse subscriptionAnswer(const QByteArray& userInfo, const QByteArray& title) {
  ScriptedResponse answer = ScriptedResponse::text(200, kPayload);
  answer.headers.append(qMakePair(QByteArray("subscription-userinfo"), userInfo));
  answer.headers.append(qMakePair(QByteArray("profile-title"), title));
  return answer;
}

TEST(SubscriptionSyncWorkerTest, RefreshesEverySavedSubscriptionAndSkipsTheOneThatFails) {
  WorkerWorld world;
  HttpTestServer server;
  server.route(QStringLiteral("/bad/token-two"), ScriptedResponse::text(404, "gone"));
  // Saved with its trailing slash, yet its metadata is keyed without it.
  const QString good = server.url(QStringLiteral("/ok/token-one/"));  // stored with its trailing "/"
  const QString bad = server.url(QStringLiteral("/bad/token-two"));
  server.route(QStringLiteral("/ok/token-one/"),
               subscriptionAnswer("upload=100; download=200; total=1000; expire=1893456000", "Plan A"));
  // The failing address comes first, so the good one must still be fetched after the 404.
  test::runTask(world.preferences->saveSubscriptionUrls({bad, good}));

  EXPECT_TRUE(
      test::runNamedTask(std::make_shared<WorldServiceFactory>(world), QStringLiteral("subscription_sync_worker")));

  // Used is upload plus download, 100 + 200 = 300; expire comes in seconds and is stored in
  // milliseconds, 1893456000 × 1000.
  EXPECT_EQ(world.plain->getInt(subscription_keys::usedBytes), 300);
  EXPECT_EQ(world.plain->getInt(subscription_keys::limitBytes), 1000);
  EXPECT_EQ(world.plain->getInt(subscription_keys::expiryAt), 1893456000000LL);
  const SubscriptionMetaMap meta = test::runTask(world.preferences->getSubscriptionMeta());
  EXPECT_EQ(meta.keys(), QStringList{server.url(QStringLiteral("/ok/token-one"))});
  ASSERT_TRUE(meta.value(meta.keys().value(0)));
  EXPECT_EQ(meta.value(meta.keys().value(0))->title, QStringLiteral("Plan A"));

  const QStringList lines = world.logLinesTagged(SubscriptionSyncWorker::kTag);
  ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
  // The warning names only scheme and host, which keeps the path and its token out of the log.
  EXPECT_TRUE(lines[0].startsWith("warn|SubscriptionSyncWorker|Subscription refresh failed for http://127.0.0.1 ("))
      << lines[0].toStdString();
  EXPECT_EQ(lines[1], "info|SubscriptionSyncWorker|Periodic sync complete, refreshed 1/2 subscriptions");
  for (const QString& line : world.logLines())
    EXPECT_FALSE(line.contains(QStringLiteral("token"))) << line.toStdString();
  // One failed address does not fail the task as a whole.
  EXPECT_TRUE(world.logLines().contains("info|BackgroundTasks|Task subscription_sync_worker finished (success=true)"));
}

TEST(SubscriptionSyncWorkerTest, WithoutSavedAddressesItSucceedsAndSaysNothing) {
  WorkerWorld world;
  EXPECT_TRUE(
      test::runNamedTask(std::make_shared<WorldServiceFactory>(world), QStringLiteral("subscription_sync_worker")));
  EXPECT_TRUE(world.logLinesTagged(SubscriptionSyncWorker::kTag).isEmpty());
  // The dispatcher's own finish line is the only entry logged.
  EXPECT_EQ(world.logLines(),
            QStringList{"info|BackgroundTasks|Task subscription_sync_worker finished (success=true)"});
}

TEST(SubscriptionSyncWorkerTest, UsedTrafficIsKnownOnlyWhenUploadOrDownloadIsGiven) {
  struct Case {
    const char* name;
    std::optional<SubscriptionRemoteInfo> info;
    qint64 used;
    std::optional<qint64> total;
  };
  // Before each run the repository holds 77 used of 999.
  const Case cases[] = {
      {"both", SubscriptionRemoteInfo{.upload = 5, .download = 7, .total = 100}, 12, 100},
      {"download only", SubscriptionRemoteInfo{.download = 7}, 7, 999},
      {"upload only", SubscriptionRemoteInfo{.upload = 5, .total = 9}, 5, 9},
      {"total only keeps the used figure", SubscriptionRemoteInfo{.total = 50}, 77, 50},
      {"no info changes nothing", std::nullopt, 77, 999},
  };
  // Upload and download add up, 5 + 7 = 12; a missing total keeps 999; with neither upload nor
  // download the used figure stays 77; with no info nothing changes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerWorld world;
    test::runTask(world.preferences->saveSubscriptionUrls({QStringLiteral("https://sub.test/x")}));
    auto fetcher = std::make_shared<ScriptedFetcher>();
    // Captures the case by reference, which holds because the worker runs to the end within this
    // iteration.
    fetcher->answer = [&](const QString&) {
      SubscriptionFetchResult result;
      result.payload.body = QString::fromUtf8(kPayload);
      result.payload.remoteInfo = c.info;
      return result;
    };
    // The test keeps its own handle on the repository the worker writes to, so it can read the
    // state after the run.
    auto repository = std::make_shared<SubscriptionRepository>(world.plain, world.clock);
    test::runTask(repository->applyRemoteInfo(std::nullopt, 999, 77));
    SubscriptionSyncWorker worker(world.preferences, repository, fetcher, *world.logger, world.clock);
    EXPECT_TRUE(test::runTask(worker.run()));
    EXPECT_EQ(fetcher->requested, QStringList{"https://sub.test/x"});
    // The periodic sync asks the fetcher to go through the VPN proxy.
    EXPECT_TRUE(fetcher->lastUseVpnProxy);
    EXPECT_EQ(repository->state().usedBytes, c.used);
    EXPECT_EQ(repository->state().totalBytes, c.total);
    EXPECT_EQ(world.logLinesTagged(SubscriptionSyncWorker::kTag),
              QStringList{"info|SubscriptionSyncWorker|Periodic sync complete, refreshed 1/1 subscriptions"});
  }
}

}  // namespace

/*
 * Checks that the latency sync worker reads the saved background ping map and keeps only positive
 * samples. It stores their average, best, worst and count under the connection-quality key and
 * logs one summary line; an empty map succeeds with nothing stored or logged.
 */
#include "app/workers/latency_sync_worker.h"

#include <gtest/gtest.h>

#include "app/workers/worker_fixture.h"

using namespace tamrik;
using tamrik::test::WorkerWorld;
using tamrik::test::WorldServiceFactory;

namespace {

TEST(LatencySyncWorkerTest, SummarisesThePositiveLatenciesInKeyOrder) {
  struct Case {
    const char* name;
    QMap<QString, double> pings;
    const char* stored;  // with the fake clock's "now" as updatedAt
    const char* line;
  };
  // Only values above zero count: in "mixed" -1 and 0 are dropped, so (35 + 41) / 2 = 38, best 35,
  // worst 41; with no positive sample every figure is -1; 1 and 2 average 1.5, stored as 2.
  const Case cases[] = {
      {"mixed",
       {{"a", -1}, {"b", 0}, {"c", 35}, {"d", 41}},
       R"({"updatedAt":1767225600000,"averagePing":38,"bestPing":35,"worstPing":41,"sampleCount":2})",
       "info|LatencySyncWorker|Latency sync complete (avg=38 ms, samples=2)"},
      {"no positive sample",
       {{"a", -1}, {"b", -1}},
       R"({"updatedAt":1767225600000,"averagePing":-1,"bestPing":-1,"worstPing":-1,"sampleCount":0})",
       "info|LatencySyncWorker|Latency sync complete (avg=-1 ms, samples=0)"},
      {"half rounds away from zero",
       {{"a", 1}, {"b", 2}},
       R"({"updatedAt":1767225600000,"averagePing":2,"bestPing":1,"worstPing":2,"sampleCount":2})",
       "info|LatencySyncWorker|Latency sync complete (avg=2 ms, samples=2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerWorld world;
    test::runTask(world.preferences->saveBackgroundPingMap(c.pings));
    EXPECT_TRUE(
        test::runNamedTask(std::make_shared<WorldServiceFactory>(world), QStringLiteral("latency_sync_worker")));
    EXPECT_EQ(world.plain->getString(prefs_keys::connectionQualityMonitor), QString::fromUtf8(c.stored));
    EXPECT_EQ(world.logLinesTagged(LatencySyncWorker::kTag), QStringList{QString::fromUtf8(c.line)});
  }
}

TEST(LatencySyncWorkerTest, AnEmptyMapSucceedsWithoutStoring) {
  WorkerWorld world;
  // Run directly rather than by name, so no dispatcher line is added and the log must stay fully
  // empty.
  LatencySyncWorker worker(world.preferences, *world.logger, world.clock);
  EXPECT_TRUE(test::runTask(worker.run()));
  EXPECT_FALSE(world.plain->contains(prefs_keys::connectionQualityMonitor));
  EXPECT_TRUE(world.logLines().isEmpty());
}

}  // namespace

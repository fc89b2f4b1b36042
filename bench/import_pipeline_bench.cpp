// The import after its download: body → servers → normalised → stored and
// published, through the controller over real stores in a temporary folder.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>

#include "bench_links.h"
#include "bench_support.h"
#include "engine/controller/profile_notifier.h"
#include "platform/app_paths.h"
#include "platform/file_secure_store.h"
#include "platform/json_file_key_value_store.h"
#include "servers/import/worker/parse_off_thread.h"
#include "servers/preferences/subscription_repository.h"
#include "servers/preferences/user_preferences.h"
#include "servers/subscription/body_decoder.h"
#include "servers/subscription/subscription_meta_reader.h"
#include "servers/subscription/vless_subscription_fetcher.h"

namespace {

using namespace tamrik;
using namespace std::chrono_literals;

// What the fetcher does once its download is in, over a body held in memory: the
// metadata of the headers and body, then the parse on a worker thread.
class DownloadedBody final : public VlessSubscriptionFetcher {
 public:
  explicit DownloadedBody(QString body) : m_body(std::move(body)) {}
  QCoro::Task<SubscriptionFetchResult> fetch(QString, bool) override {
    VlessSubscriptionPayload payload;
    payload.body = m_body;
    payload.meta = m_reader.parseMetaFromHeadersAndPayload({}, payload.body, std::nullopt);
    payload.metaRead = true;
    QList<Server> servers = co_await parseServersOffThread(payload.body);
    co_return SubscriptionFetchResult{std::move(payload), std::move(servers)};
  }
  std::optional<SubscriptionMeta> extractMetaFromPayload(const QString& body) const override {
    return m_reader.extractMetaFromPayload(body);
  }

 private:
  QString m_body;
  SubscriptionMetaReader m_reader;
};

template <typename T>
AsyncServiceGetter<T> ready(std::shared_ptr<T> value) {
  return [value]() -> QCoro::Task<std::shared_ptr<T>> {
    std::shared_ptr<T> v = value;
    co_return v;
  };
}

// A started controller over a settings file and a secure-store file of its own.
struct StoredController {
  QTemporaryDir dir;
  std::unique_ptr<ProfileNotifier> controller;

  explicit StoredController(std::shared_ptr<VlessSubscriptionFetcher> fetcher) {
    const AppPaths paths = AppPaths::underRoot(dir.path());
    auto plain = JsonFileKeyValueStore::open(paths);
    auto secure = std::make_shared<FileSecureStore>(paths.supportFile(FileSecureStore::defaultFileName()));
    auto prefs = std::make_shared<UserPreferences>(plain, secure);
    auto repository = std::make_shared<SubscriptionRepository>(plain);
    repository->refresh();
    ControllerServices s;
    s.preferenceStore = ready<KeyValueStore>(plain);
    s.secureStore = [secure] { return std::static_pointer_cast<SecureStore>(secure); };
    s.userPreferences = ready(prefs);
    s.createUserPreferences = ready(prefs);
    s.subscriptionRepository = ready(repository);
    s.subscriptionFetcher = ready(fetcher);
    controller = std::make_unique<ProfileNotifier>(std::move(s));
    bench::runLoop(controller->build());
    // The warm-up hands the controller its fetcher a few turns after the start.
    bench::spinFor(50ms);
  }
};

void BM_ImportPipeline(benchmark::State& state) {
  const int count = int(state.range(0));
  auto fetcher = std::make_shared<DownloadedBody>(bench::generatedBase64Body(count));
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto stored = std::make_unique<StoredController>(fetcher);
      state.ResumeTiming();
      const ImportResult result =
          bench::runLoop(stored->controller->importVlessSourceDetailed(QStringLiteral("https://sub.example/bench")));
      state.PauseTiming();
      ok = ok && result.success && stored->controller->state().mapServers.size() == count;
      stored.reset();
    }
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("the import failed or lost servers");
  state.SetItemsProcessed(state.iterations() * count);
}

// The fetcher's step on a worker once a download is in: a gzipped base64 body of
// N links inflated and decoded, and its top read for metadata.
void BM_DownloadedBodyRead(benchmark::State& state) {
  const QByteArray wire = bench::gzipped(bench::generatedBase64Body(int(state.range(0))).toLatin1());
  const SubscriptionMetaReader reader;
  for (auto _ : state) {
    const QString body = decodeSubscriptionBody(wire, QStringLiteral("gzip"));
    benchmark::DoNotOptimize(reader.extractMetaFromPayload(body));
  }
}

}  // namespace

BENCHMARK(BM_DownloadedBodyRead)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportPipeline)->Arg(60)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The secret file at a start over a large subscription: opening it (the last
// body and the ids of every server are in it) until a short entry can be read,
// and a start's refresh writing back the body, ids and address it read, through
// the run's store on the file (no keychain answers), the same or changed.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>

#include "bench_links.h"
#include "bench_support.h"
#include "platform/app_paths.h"
#include "platform/file_secure_store.h"
#include "platform/json_file_key_value_store.h"
#include "platform/start_secure_store.h"
#include "servers/preferences/user_preferences.h"

namespace {

using namespace tamrik;
using namespace std::chrono_literals;

// A keychain that never answers: the run keeps its secrets in the file.
class NoKeychain final : public SecureStore {
 public:
  QCoro::Task<SecureRead> read(QString) override { co_return SecureRead::failed(); }
  QCoro::Task<bool> write(QString, QString) override { co_return false; }
  QCoro::Task<bool> remove(QString) override { co_return false; }
};

const QString kAddress = QStringLiteral("https://sub.example/bench");

QStringList idsOf(int count) {
  QStringList ids;
  for (int i = 0; i < count; ++i) {
    ids.append(QStringLiteral("vless_%1_srv%2.example.net_443-%3").arg(sha256Hex(QString::number(i))).arg(i).arg(i * 7919));
  }
  return ids;
}

// A data folder whose secret file holds what an import of `count` servers stored.
struct StoredFolder {
  QTemporaryDir dir;
  AppPaths paths = AppPaths::underRoot(dir.path());
  QString path = paths.supportFile(FileSecureStore::defaultFileName());
  std::shared_ptr<KeyValueStore> plain = JsonFileKeyValueStore::open(paths);
  QString body;
  QStringList ids;

  explicit StoredFolder(int count) : body(bench::generatedBase64Body(count)), ids(idsOf(count)) {
    auto store = open();
    UserPreferences prefs(plain, store);
    save(prefs, body);
  }

  std::shared_ptr<SecureStore> open() const {
    auto file = std::make_shared<FileSecureStore>(path);
    return bench::runLoop(StartSecureStore::open(std::make_shared<NoKeychain>(), file, 50ms, 200ms));
  }

  // The saves of an import, started together as the controller starts them.
  void save(UserPreferences& prefs, const QString& withBody) const {
    bench::runLoop([](UserPreferences& p, QString b, QStringList i) -> QCoro::Task<> {
      std::vector<QCoro::Task<>> saves;
      saves.push_back(p.saveLastVlessPayload(b));
      saves.push_back(p.saveLastVlessUrl(kAddress));
      saves.push_back(p.saveSubscriptionUrls({kAddress}));
      saves.push_back(p.setSubscriptionServerIdsOf(kAddress, i, false));
      co_await whenAll(std::move(saves));
    }(prefs, withBody, ids));
  }
};

// From nothing in memory to the first short entry read, as a start's first
// screen needs it (here on the caller's thread; the application reads the file
// on a worker).
void BM_SecureFileOpen(benchmark::State& state) {
  const StoredFolder folder(int(state.range(0)));
  for (auto _ : state) {
    const FileSecureStore store(folder.path);
    if (!store.readNow(QStringLiteral("subscription_urls")).isFound()) state.SkipWithError("the address list is gone");
  }
}

// A start's refresh writing back what it downloaded: the same body (nothing
// changes, nothing is written) or one link more (the file is rewritten).
void BM_SecureFileRefreshWrites(benchmark::State& state) {
  const int count = int(state.range(0));
  const bool changed = state.range(1) != 0;
  const StoredFolder folder(count);
  QString next = folder.body;
  if (changed) next += QStringLiteral("\n") + bench::generatedBase64Body(1);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = folder.open();
    UserPreferences prefs(folder.plain, store);
    QString body = next;
    body.detach();  // a download of its own
    state.ResumeTiming();
    folder.save(prefs, body);
    state.PauseTiming();
    if (changed) folder.save(prefs, folder.body);  // back as it was, for the next round
    store.reset();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_SecureFileOpen)->Arg(60)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SecureFileRefreshWrites)
    ->Args({60, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

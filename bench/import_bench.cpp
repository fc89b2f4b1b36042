#include <benchmark/benchmark.h>

#include <QStringList>

#include "bench_links.h"
#include "common/text.h"
#include "servers/import/vless_import.h"

namespace {

using tamrik::bench::generatedLinks;

void runParse(benchmark::State& state, const QString& payload, int links) {
  qsizetype servers = 0;
  for (auto _ : state) {
    const auto parsed = tamrik::VlessImport::parseServers(payload);
    servers = parsed.size();
    benchmark::DoNotOptimize(parsed);
  }
  if (servers != links) state.SkipWithError("wrong server count");
  state.SetItemsProcessed(state.iterations() * links);
  state.SetBytesProcessed(state.iterations() * payload.toUtf8().size());
}

void BM_ParsePlainLinks(benchmark::State& state) {
  const int links = int(state.range(0));
  runParse(state, generatedLinks(links), links);
}

void BM_ParseBase64Body(benchmark::State& state) {
  const int links = int(state.range(0));
  runParse(state, tamrik::encodeBase64(generatedLinks(links).toUtf8()), links);
}

}  // namespace

BENCHMARK(BM_ParsePlainLinks)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBase64Body)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

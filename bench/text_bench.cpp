/*
 * Times strict base64 decoding with Google Benchmark: one buffer of repeated 'x' is encoded once,
 * then decoded on every iteration.
 */
#include <benchmark/benchmark.h>

#include "common/text.h"

// Base64 decoding sits on every subscription download's path.
static void BM_DecodeBase64Strict(benchmark::State& state) {
  const QByteArray raw(state.range(0), 'x');
  const QString encoded = tamrik::encodeBase64(raw);
  for (auto _ : state) benchmark::DoNotOptimize(tamrik::decodeBase64Strict(encoded));
  // Throughput counts encoded characters read, not decoded bytes produced.
  state.SetBytesProcessed(state.iterations() * encoded.size());
}
BENCHMARK(BM_DecodeBase64Strict)->Arg(1 << 10)->Arg(1 << 20);

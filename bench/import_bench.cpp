#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <vector>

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

using tamrik::bench::Names;
using tamrik::bench::Protocols;

// Names as real subscriptions carry them (flags, other scripts), or the ASCII
// second row.
Names namesOf(const benchmark::State& state) { return state.range(1) == 0 ? Names::realistic : Names::ascii; }

void BM_ParsePlainLinks(benchmark::State& state) {
  const int links = int(state.range(0));
  runParse(state, generatedLinks(links, {}, namesOf(state)), links);
}

void BM_ParseBase64Body(benchmark::State& state) {
  const int links = int(state.range(0));
  runParse(state, tamrik::encodeBase64(generatedLinks(links, {}, namesOf(state)).toUtf8()), links);
}

// One SHA-256 context, fetched and made once: the one-shot digest of the crypto
// library looks its algorithm up and makes a context on every call, which costs
// more than hashing a link.
class FloorDigest {
 public:
  FloorDigest() : m_md(EVP_MD_fetch(nullptr, "SHA256", nullptr)), m_context(EVP_MD_CTX_new()) {}
  ~FloorDigest() {
    EVP_MD_CTX_free(m_context);
    EVP_MD_free(m_md);
  }
  FloorDigest(const FloorDigest&) = delete;
  FloorDigest& operator=(const FloorDigest&) = delete;
  void hash(const char* data, size_t size, unsigned char* digest) {
    unsigned int length = 0;
    EVP_DigestInit_ex(m_context, m_md, nullptr);
    EVP_DigestUpdate(m_context, data, size);
    EVP_DigestFinal_ex(m_context, digest, &length);
  }

 private:
  EVP_MD* m_md;
  EVP_MD_CTX* m_context;
};

// The least any reading of a body does: the text cut into its links and one
// SHA-256 per link (of its bytes), the base64 text decoded first.
qsizetype floorOf(const QString& payload, bool base64) {
  static FloorDigest sha;
  const QByteArray bytes = base64 ? QByteArray::fromBase64(payload.toLatin1()) : payload.toUtf8();
  qsizetype links = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  const char* const begin = bytes.constData();
  const char* const end = begin + bytes.size();
  for (const char* from = begin; from < end;) {
    const char* nl = static_cast<const char*>(std::memchr(from, '\n', size_t(end - from)));
    if (!nl) nl = end;
    sha.hash(from, size_t(nl - from), digest);
    benchmark::DoNotOptimize(digest);
    ++links;
    from = nl + 1;
  }
  return links;
}

double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The parse of a body in process against that floor, each timed in every
// iteration (so both see the same machine): the time reported is the parse's,
// `x_floor` the parse's median over the floor's.
void runAgainstFloor(benchmark::State& state, const QString& payload, bool base64, int links) {
  std::vector<double> parseNs, floorNs;
  qsizetype servers = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    const qsizetype cut = floorOf(payload, base64);
    floorNs.push_back(double(clock.nsecsElapsed()));
    benchmark::DoNotOptimize(cut);
    clock.restart();
    const auto parsed = tamrik::VlessImport::parseServers(payload);
    const double ns = double(clock.nsecsElapsed());
    parseNs.push_back(ns);
    servers = parsed.size();
    benchmark::DoNotOptimize(parsed);
    state.SetIterationTime(ns / 1e9);
  }
  if (servers != links) state.SkipWithError("wrong server count");
  const double floor = medianOf(floorNs);
  state.counters["floor_ms"] = floor / 1e6;
  state.counters["x_floor"] = floor > 0 ? medianOf(parseNs) / floor : 0;
  state.SetItemsProcessed(state.iterations() * links);
}

void BM_ParsePlainAgainstFloor(benchmark::State& state) {
  const int links = int(state.range(0));
  runAgainstFloor(state, generatedLinks(links, {}, namesOf(state)), false, links);
}

void BM_ParseBase64AgainstFloor(benchmark::State& state) {
  const int links = int(state.range(0));
  runAgainstFloor(state, tamrik::encodeBase64(generatedLinks(links, {}, namesOf(state)).toUtf8()), true, links);
}

// One protocol alone (range 2: vless, vmess, trojan, shadowsocks, hysteria2).
void BM_ParseProtocolAgainstFloor(benchmark::State& state) {
  const int links = int(state.range(0));
  const auto only = Protocols(state.range(2));
  runAgainstFloor(state, generatedLinks(links, {}, namesOf(state), only), false, links);
}

}  // namespace

// Second argument: 0 names as real subscriptions have them, 1 plain ASCII names.
BENCHMARK(BM_ParsePlainAgainstFloor)->Args({10000, 0})->Args({10000, 1})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBase64AgainstFloor)->Args({10000, 0})->Args({10000, 1})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseProtocolAgainstFloor)
    ->ArgsProduct({{10000}, {0, 1}, {int(Protocols::vless), int(Protocols::vmess), int(Protocols::trojan),
                                     int(Protocols::shadowsocks), int(Protocols::hysteria2)}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePlainLinks)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBase64Body)->Args({1000, 0})->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

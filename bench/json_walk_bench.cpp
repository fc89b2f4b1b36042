// Reading JSON subscriptions: a hostile provider nests objects whose name keys
// hold the next level, around one large array. Every level's name look-up must
// read only what it needs, so the whole parse stays linear in the body's size.
#include <benchmark/benchmark.h>

#include <QString>

#include "servers/import/vless_import.h"

namespace {

// {"remarks": {"remarks": … {"remarks": [large array]} … }} with `levels` objects,
// the array filled to about `bytes` characters with small objects and texts.
QString nestedRemarksBody(int levels, qsizetype bytes) {
  QString array;
  array.reserve(bytes + 64);
  array += u'[';
  for (int i = 0; array.size() < bytes; ++i) {
    if (i > 0) array += u',';
    const QString n = QString::number(i);
    array += (i % 2 == 0) ? QStringLiteral("{\"name\":\"node ") + n + QStringLiteral("\",\"port\":") + n + u'}'
                          : QStringLiteral("\"text ") + n + u'"';
  }
  array += u']';
  QString body;
  body.reserve(array.size() + levels * 16);
  for (int i = 0; i < levels; ++i) body += QStringLiteral("{\"remarks\":");
  body += array;
  for (int i = 0; i < levels; ++i) body += u'}';
  return body;
}

void BM_ParseNestedRemarks(benchmark::State& state) {
  const QString body = nestedRemarksBody(int(state.range(0)), 3 * 1024 * 1024);
  for (auto _ : state) {
    const auto servers = tamrik::VlessImport::parseServers(body);
    benchmark::DoNotOptimize(servers);
  }
  state.SetBytesProcessed(state.iterations() * body.size());
}

}  // namespace

BENCHMARK(BM_ParseNestedRemarks)->Arg(1)->Arg(63)->Unit(benchmark::kMillisecond);

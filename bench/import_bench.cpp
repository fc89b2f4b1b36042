#include <benchmark/benchmark.h>

#include <QStringList>

#include "common/text.h"
#include "servers/import/vless_import.h"

namespace {

// A subscription body of `count` share links, the five protocols in turn, with
// names shaped like real ones (flags, escaped spaces).
QString generatedLinks(int count) {
  QStringList links;
  links.reserve(count);
  for (int i = 0; i < count; ++i) {
    const QString n = QString::number(i);
    const QString host = QStringLiteral("srv") + n + QStringLiteral(".example.net");
    switch (i % 5) {
      case 0:
        links << QStringLiteral("vless://0b6f1e34-9d1c-4c4e-8d67-") + n.rightJustified(12, u'0') + u'@' + host +
                     QStringLiteral(":443?type=tcp&security=reality&pbk=pUbKeYpUbKeY&sid=6ba85179&sni=www.example.org"
                                    "&fp=chrome&flow=xtls-rprx-vision#%F0%9F%87%A9%F0%9F%87%AA%20Germany%20") + n;
        break;
      case 1:
        links << QStringLiteral("vmess://") +
                     tamrik::encodeBase64((QStringLiteral("{\"v\":\"2\",\"ps\":\"NL ") + n + QStringLiteral("\",\"add\":\"") +
                                           host + QStringLiteral("\",\"port\":\"443\",\"id\":\"5a5a5a5a-2222-4b4b-8c8c-") +
                                           n.rightJustified(12, u'0') +
                                           QStringLiteral("\",\"aid\":\"0\",\"net\":\"ws\",\"path\":\"/ray\",\"tls\":\"tls\"}"))
                                              .toUtf8());
        break;
      case 2:
        links << QStringLiteral("trojan://secret") + n + u'@' + host +
                     QStringLiteral(":8443?type=ws&path=%2Fws&host=cdn.example.net&sni=sni.example.net#Finland%20") + n;
        break;
      case 3:
        links << QStringLiteral("ss://") + tamrik::encodeBase64(("chacha20-ietf-poly1305:pass" + n).toUtf8()) + u'@' + host +
                     QStringLiteral(":8388#Sweden%20") + n;
        break;
      default:
        links << QStringLiteral("hy2://pass") + n + u'@' + host +
                     QStringLiteral(":443?sni=real.example.org&obfs=salamander&obfs-password=ob&alpn=h3#auto%20Poland%20") + n;
    }
  }
  return links.join(u'\n');
}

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

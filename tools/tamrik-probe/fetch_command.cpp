#include <QCoreApplication>
#include <QTextStream>

#include "common/async.h"
#include "probe_commands.h"
#include "servers/network/app_http_client_provider.h"
#include "servers/subscription/vless_subscription_fetcher.h"

namespace {

// The probe has no running core, so the proxy login is a fixed local one.
class ProbeCoreProxy final : public tamrik::CoreProxyLink {
 public:
  quint16 currentPort() const override { return 10808; }
  QCoro::Task<Login> login() override { co_return Login{QStringLiteral("probe"), QStringLiteral("probe")}; }
};

int runFetch(const QStringList& args) {
  if (args.size() != 1) {
    QTextStream(stderr) << "usage: tamrik-probe fetch URL\n";
    return 2;
  }
  auto provider = std::make_shared<tamrik::AppHttpClientProvider>(std::make_shared<ProbeCoreProxy>(),
                                                                  std::make_shared<tamrik::DohDnsResolver>());
  tamrik::HttpVlessSubscriptionFetcher fetcher(provider);
  int code = 1;
  bool finished = false;
  tamrik::fireAndForget(
      [&]() -> QCoro::Task<> {
        try {
          const auto result = co_await tamrik::withTimeout(fetcher.fetch(args.first()), std::chrono::minutes(10));
          QTextStream out(stdout);
          out << result.payload.body << "\n";
          out << "servers: " << result.servers.size() << "\n";
          code = 0;
        } catch (...) {
          QTextStream(stderr) << tamrik::errorTextForm(std::current_exception()) << "\n";
        }
        finished = true;
        QCoreApplication::quit();
      }());
  if (!finished) QCoreApplication::exec();
  return code;
}

const tamrik::probe::Registration fetchCommand(QStringLiteral("fetch"),
                                               QStringLiteral("URL: downloads a subscription, prints its body and server count"),
                                               runFetch);

}  // namespace

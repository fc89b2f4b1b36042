/*
 * Downloads one subscription and prints its body and the number of servers read from it. The
 * request goes through the application's HTTP client provider, built with a fixed local proxy link
 * and a DoH resolver. fetchOnce is a coroutine that runFetch hands to runToExit, and the value it
 * returns becomes the process's exit code.
 */
#include <QTextStream>

#include "common/async.h"
#include "probe_commands.h"
#include "servers/network/app_http_client_provider.h"
#include "servers/subscription/vless_subscription_fetcher.h"

namespace {

// The probe has no running core, so the proxy login is a fixed local one.
class ProbeCoreProxy final : public tamrik::CoreProxyLink {
 public:
  // The port and the login are constants and never those of a started core.
  quint16 currentPort() const override { return 10808; }
  QCoro::Task<Login> login() override { co_return Login{QStringLiteral("probe"), QStringLiteral("probe")}; }
};

QCoro::Task<int> fetchOnce(QString url) {
  auto provider = std::make_shared<tamrik::AppHttpClientProvider>(std::make_shared<ProbeCoreProxy>(),
                                                                  std::make_shared<tamrik::DohDnsResolver>());
  tamrik::HttpVlessSubscriptionFetcher fetcher(provider);
  try {
    // The whole fetch is limited to ten minutes. On a timeout or any other exception, the catch
    // below prints the error's text form and the command returns 1.
    const auto result = co_await tamrik::withTimeout(fetcher.fetch(url), std::chrono::minutes(10));
    QTextStream out(stdout);
    out << result.payload.body << "\n";
    out << "servers: " << result.servers.size() << "\n";
    co_return 0;
  } catch (...) {
    QTextStream(stderr) << tamrik::errorTextForm(std::current_exception()) << "\n";
  }
  co_return 1;
}

int runFetch(const QStringList& args) {
  // The only argument is the subscription's URL; any other argument count is a usage error.
  if (args.size() != 1) return tamrik::probe::usageError(QStringLiteral("fetch"));
  return tamrik::probe::runToExit(fetchOnce(args.first()));
}

const tamrik::probe::Registration fetchCommand(QStringLiteral("fetch"), QStringLiteral("URL"),
                                               QStringLiteral("downloads a subscription, prints its body and server count"),
                                               runFetch);

}  // namespace

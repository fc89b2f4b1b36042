#include <QEventLoop>
#include <QTextStream>
#include <QTimer>

#include "engine/latency/batched_ping_manager.h"
#include "probe_commands.h"

namespace {

using namespace tamrik;

// "host:port" or "[v6 address]:port".
std::optional<std::pair<QString, int>> splitTarget(const QString& text) {
  const qsizetype colon = text.lastIndexOf(u':');
  if (colon <= 0) return std::nullopt;
  QString host = text.left(colon);
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  bool ok = false;
  const int port = text.mid(colon + 1).toInt(&ok);
  if (!ok || port <= 0 || port > 65535 || host.isEmpty()) return std::nullopt;
  return std::make_pair(host, port);
}

int runPing(const QStringList& args) {
  QTextStream out(stdout);
  QTextStream err(stderr);
  int samples = BatchedPingManager::kDefaultSamples;
  QList<Server> servers;
  for (const QString& arg : args) {
    if (arg.startsWith(QStringLiteral("--samples="))) {
      samples = arg.mid(10).toInt();
      continue;
    }
    const auto target = splitTarget(arg);
    if (!target) {
      err << "not a HOST:PORT target: " << arg << "\n";
      return 2;
    }
    Server server;
    server.id = arg;
    server.name = arg;
    server.ipAddress = target->first;
    VlessMeta meta;
    meta.host = target->first;
    meta.port = target->second;
    server.vless = meta;
    servers.append(server);
  }
  if (servers.isEmpty()) {
    err << "usage: tamrik-probe ping [--samples=N] HOST:PORT...\n";
    return 2;
  }

  std::optional<PingSweepResult> result;
  QEventLoop loop;
  auto sweep = [&]() -> QCoro::Task<> {
    result = co_await BatchedPingManager().pingAndSortServers(servers, samples);
    loop.quit();
  };
  auto task = sweep();
  if (!result) loop.exec();

  if (const auto* failure = std::get_if<Failure>(&*result)) {
    err << failure->textForm() << "\n";
    return 1;
  }
  for (const Server& server : std::get<QList<Server>>(*result)) {
    out << server.name << "  ";
    if (server.ping > 0) {
      out << server.ping << " ms\n";
    } else {
      out << "failed (no TCP connection)\n";
    }
  }
  return 0;
}

const probe::Registration pingCommand(QStringLiteral("ping"),
                                      QStringLiteral("HOST:PORT...: prints each TCP connect latency or failure, best first"),
                                      runPing);

}  // namespace

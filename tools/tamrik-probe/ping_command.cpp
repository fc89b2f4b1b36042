/*
 * Turns each HOST:PORT argument into a minimal server record, measures them all in one batched
 * ping sweep and prints each latency or failure in the order the sweep returns. A bad target exits
 * 2; a failed sweep exits 1 with its reason on stderr.
 */
#include <QTextStream>

#include "engine/latency/batched_ping_manager.h"
#include "probe_commands.h"

namespace {

using namespace tamrik;

// "host:port" or "[v6 address]:port".
std::optional<std::pair<QString, int>> splitTarget(const QString& text) {
  // The last colon splits off the port, so "[::1]:443" gives host "[::1]" and port 443, and the
  // brackets are then stripped to "::1".
  const qsizetype colon = text.lastIndexOf(u':');
  if (colon <= 0) return std::nullopt;
  QString host = text.left(colon);
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  bool ok = false;
  const int port = text.mid(colon + 1).toInt(&ok);
  if (!ok || port <= 0 || port > 65535 || host.isEmpty()) return std::nullopt;
  return std::make_pair(host, port);
}

QCoro::Task<int> pingOnce(QList<Server> servers, int samples) {
  BatchedPingManager manager;
  const PingSweepResult result = co_await manager.pingAndSortServers(servers, samples);
  if (const auto* failure = std::get_if<Failure>(&result)) {
    QTextStream(stderr) << failure->textForm() << "\n";
    co_return 1;
  }
  QTextStream out(stdout);
  probe::printLatencies(out, std::get<QList<Server>>(result));
  co_return 0;
}

int runPing(const QStringList& args) {
  QTextStream err(stderr);
  int samples = BatchedPingManager::kDefaultSamples;
  QList<Server> servers;
  for (const QString& arg : args) {
    if (arg.startsWith(QStringLiteral("--samples="))) {
      // The ten characters of "--samples=" are skipped; a later --samples overrides an earlier
      // one.
      samples = arg.mid(10).toInt();
      continue;
    }
    const auto target = splitTarget(arg);
    if (!target) {
      err << "not a HOST:PORT target: " << arg << "\n";
      return 2;
    }
    Server server;
    // The typed target serves as both id and name, so printLatencies shows each result under what
    // was typed.
    server.id = arg;
    server.name = arg;
    server.ipAddress = target->first;
    VlessMeta meta;
    meta.host = target->first;
    meta.port = target->second;
    server.vless = meta;
    servers.append(server);
  }
  if (servers.isEmpty()) return probe::usageError(QStringLiteral("ping"));
  return probe::runToExit(pingOnce(std::move(servers), samples));
}

const probe::Registration pingCommand(QStringLiteral("ping"), QStringLiteral("[--samples=N] HOST:PORT..."),
                                      QStringLiteral("prints each TCP connect latency or failure, best first"),
                                      runPing);

}  // namespace

#include "servers/import/server_catalog.h"

#include <QHash>

namespace tamrik {

namespace {

// One server per id at its first position, holding the later server's data; with
// `keepMeasuredPing` a later server without a measurement keeps the stored ping.
// Lists handed in are mostly merged already (an import is): those come back as
// they are, shared, without a server copied; otherwise servers move into place.
QList<Server> mergeById(QList<Server> servers, bool keepMeasuredPing) {
  QHash<QString, qsizetype> positions;
  positions.reserve(servers.size());
  qsizetype firstRepeat = -1;
  for (qsizetype i = 0; i < servers.size() && firstRepeat < 0; ++i) {
    const QString& id = servers.at(i).id;
    if (positions.contains(id)) {
      firstRepeat = i;
    } else {
      positions.insert(id, i);
    }
  }
  if (firstRepeat < 0) return servers;
  qsizetype size = firstRepeat;
  for (qsizetype i = firstRepeat; i < servers.size(); ++i) {
    Server& server = servers[i];
    const auto it = positions.constFind(server.id);
    if (it == positions.constEnd()) {
      positions.insert(server.id, size);
      if (size != i) servers[size] = std::move(server);
      ++size;
      continue;
    }
    Server& stored = servers[*it];
    const int ping = keepMeasuredPing && server.ping < 1 ? stored.ping : server.ping;
    stored = std::move(server);
    stored.ping = ping;
  }
  servers.resize(size);
  return servers;
}

}  // namespace

QList<Server> ServerCatalog::mergeServers(QList<Server> servers) { return mergeById(std::move(servers), true); }

QList<Server> ServerCatalog::keepLastById(QList<Server> servers) { return mergeById(std::move(servers), false); }

}  // namespace tamrik

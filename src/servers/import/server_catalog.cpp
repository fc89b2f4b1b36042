#include "servers/import/server_catalog.h"

#include <QHash>

namespace tamrik {

QList<Server> ServerCatalog::mergeServers(const QList<Server>& servers) {
  QList<Server> merged;
  merged.reserve(servers.size());
  QHash<QString, qsizetype> positions;
  positions.reserve(servers.size());
  for (const Server& server : servers) {
    const auto it = positions.constFind(server.id);
    if (it == positions.constEnd()) {
      positions.insert(server.id, merged.size());
      merged.append(server);
      continue;
    }
    Server& stored = merged[*it];
    const int ping = server.ping >= 1 ? server.ping : stored.ping;
    stored = server;
    stored.ping = ping;
  }
  return merged;
}

}  // namespace tamrik

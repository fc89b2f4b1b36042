/*
 * Sorts the shown servers into the cards of the server list. Each normalised subscription address
 * looks up its stored server ids, keeps the ones that are in the shown list, and gets its header
 * texts from the stored metadata. Any servers that no address claims go into a final local group.
 * Each group's best ping is worked out from its own servers. The cache key built here holds
 * everything a grouping reads, so the caller can tell whether an earlier result still holds.
 */
#include "ui/servers/subscription_groups.h"

#include <QHash>
#include <QSet>

#include "servers/import/vless_import.h"
#include "ui/subscription/subscription_texts.h"

namespace tamrik::ui {

// The shown list is mapServers passed through _sortServers, which returns it unchanged, so the
// order is exactly the state's order.
QList<Server> _buildVisibleServers(const ProfileUiState& state) { return _sortServers(state.mapServers); }

QList<Server> _sortServers(const QList<Server>& servers) { return servers; }

std::optional<int> _bestPing(const QList<Server>& servers) {
  std::optional<int> best;
  for (const Server& server : servers) {
    // A ping of 0 or below counts as not measured: pings {0, 120, 85} give 85, and all zeros give
    // none.
    if (server.ping > 0 && (!best || server.ping < *best)) best = server.ping;
  }
  return best;
}

QStringList groupAddresses(const QStringList& subscriptionUrls) {
  QStringList out;
  out.reserve(subscriptionUrls.size());
  for (const QString& url : subscriptionUrls) {
    // Empty results are dropped here, so a group's index counts only the addresses that survive
    // normalisation.
    const QString normalized = _normalizeUrl(url);
    if (!normalized.isEmpty()) out.append(normalized);
  }
  return out;
}

QString subscriptionGroupId(int index, const QString& normalizedUrl) {
  // The index is part of the id, so the same address at two positions still gives two distinct
  // ids.
  return QStringLiteral("sub_%1_%2").arg(index).arg(VlessImport::_javaStringHash(normalizedUrl));
}

namespace {

// Whether the stored ids name exactly the shown servers, in their order.
bool listsEveryServerInOrder(const QStringList& ids, const QList<Server>& servers,
                             const QHash<QString, qsizetype>& byId) {
  // Distinct ids (the index has one entry per server), each at its place.
  if (ids.size() != servers.size() || byId.size() != servers.size()) return false;
  // Ids ["a","b"] against servers a,b pass; servers a,a give byId a size of 1, so the size check
  // above has already failed.
  for (qsizetype k = 0; k < ids.size(); ++k) {
    if (ids.at(k) != servers.at(k).id) return false;
  }
  return true;
}

}  // namespace

QList<SubscriptionGroupVm> _loadSubscriptionGroups(const QList<Server>& visibleServers, const QStringList& addresses,
                                                   const SubscriptionServerIdsMap& idMap,
                                                   const SubscriptionMetaMap& metaMap, const AppLocalizations& l10n) {
  QList<SubscriptionGroupVm> groups;
  if (visibleServers.isEmpty()) return groups;
  QHash<QString, qsizetype> byId;
  byId.reserve(visibleServers.size());
  // When ids repeat, lookups return the last server with that id.
  for (qsizetype i = 0; i < visibleServers.size(); ++i) byId.insert(visibleServers[i].id, i);  // a later one wins

  QSet<QString> assigned;
  bool everyAssigned = false;  // a group holds the whole list: nothing is left for the local one
  for (int i = 0; i < addresses.size(); ++i) {
    const QString& address = addresses[i];
    // An address with no stored ids gives an empty list; its group is skipped below, but i still
    // advances.
    const QStringList ids = _findByUrlKey(idMap, address).value_or(QStringList());
    QList<Server> servers;
    if (listsEveryServerInOrder(ids, visibleServers, byId)) {
      // The usual case, one subscription: the group shares the list itself.
      servers = visibleServers;
      // Once set, this flag stays set: later groups add nothing to assigned, and no local group is
      // built.
      everyAssigned = true;
    } else {
      servers.reserve(ids.size());
      for (const QString& id : ids) {
        const auto it = byId.constFind(id);
        // Stored ids that are not shown are dropped, and an id that repeats appends its server
        // again.
        if (it != byId.constEnd()) servers.append(visibleServers[*it]);
      }
    }
    if (servers.isEmpty()) continue;
    if (!everyAssigned) {
      for (const Server& server : std::as_const(servers)) assigned.insert(server.id);
    }
    const auto meta = _findByUrlKey(metaMap, address);
    SubscriptionGroupVm group;
    group.id = subscriptionGroupId(i, address);
    group.title = _subscriptionTitle(address, i, meta, l10n);
    group.description = _subscriptionDescription(address, meta, l10n);
    group.avatarUrl = _subscriptionAvatarUrl(address, metaMap);
    group.telegramUrl = _subscriptionTelegramUrl(address, metaMap);
    group.bestPing = _bestPing(servers);
    group.servers = std::move(servers);
    groups.append(std::move(group));
  }

  QList<Server> rest;
  if (everyAssigned) {
    // every id is listed (the ids name each shown server once)
  } else if (assigned.isEmpty()) {
    // No address claimed any server, so the local group holds the whole list.
    rest = visibleServers;  // shared, not copied
  } else if (assigned.size() < visibleServers.size()) {
    rest.reserve(visibleServers.size() - assigned.size());
    for (const Server& server : visibleServers) {
      if (!assigned.contains(server.id)) rest.append(server);
    }
  }
  if (!rest.isEmpty()) {
    SubscriptionGroupVm local;
    local.id = kLocalGroupId;
    local.title = l10n.t(QStringLiteral("servers.local_title"));
    local.description = l10n.t(QStringLiteral("servers.local_description"));
    local.bestPing = _bestPing(rest);
    local.servers = std::move(rest);
    groups.append(std::move(local));
  }
  return groups;
}

// Without servers the vector stays empty, so keys compare only on addresses, language and
// revision. Without a profile, addresses and language stay empty.
GroupsCacheKey _buildGroupsCacheKey(const ProfileUiState& state, int storesRevision, bool withServers) {
  GroupsCacheKey key;
  if (withServers) {
    key.servers.reserve(static_cast<size_t>(state.mapServers.size()));
    for (const Server& server : state.mapServers) key.servers.emplace_back(server.id, server.ping);
  }
  if (state.profile) {
    key.addresses = groupAddresses(state.profile->subscriptionUrls);
    key.languageCode = state.profile->languageCode;
  }
  key.storesRevision = storesRevision;
  return key;
}

}  // namespace tamrik::ui

#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "engine/controller/controller_records.h"
#include "servers/preferences/user_preferences.h"

namespace tamrik::ui {

// One card of the server list: a subscription's servers (or the servers no
// subscription lists), with the texts its header shows.
struct SubscriptionGroupVm {
  QString id;  // "sub_<index>_<hash of the address>", or "local"
  QString title;
  std::optional<QString> description;
  std::optional<QString> avatarUrl;
  std::optional<QString> telegramUrl;
  QList<Server> servers;  // in the order the subscription stored their ids
  std::optional<int> bestPing;

  bool operator==(const SubscriptionGroupVm&) const = default;
};

inline const QString kLocalGroupId = QStringLiteral("local");

// Every server of the state is listed: a copy of mapServers in their order.
QList<Server> _buildVisibleServers(const ProfileUiState& state);
// The list keeps the order it is given; nothing is sorted by ping or name.
QList<Server> _sortServers(const QList<Server>& servers);
// The smallest ping above 0; none when no server has one.
std::optional<int> _bestPing(const QList<Server>& servers);
// The profile's addresses as the groups use them: normalised, empties dropped,
// order kept.
QStringList groupAddresses(const QStringList& subscriptionUrls);
// A group id for the address at that index.
QString subscriptionGroupId(int index, const QString& normalizedUrl);

// The grouping itself: one group per address that lists shown servers (in
// address order; an address without any is skipped but keeps its index), then
// the local group of the servers no address lists. Stored ids keep their order
// and repeats; a server listed under two addresses shows in both.
QList<SubscriptionGroupVm> _loadSubscriptionGroups(const QList<Server>& visibleServers, const QStringList& addresses,
                                                   const SubscriptionServerIdsMap& idMap,
                                                   const SubscriptionMetaMap& metaMap, const AppLocalizations& l10n);

// What a grouping depends on, compared as values: every shown server's id and
// ping in list order, the addresses, the language of the texts, and how often
// the stored maps were written. Metadata, names and selection are read at
// display time or with the next grouping. Without the servers (a list of many,
// whose key would cost as much to build and compare as a grouping on a worker)
// the key holds the rest, and the list is compared by identity instead.
struct GroupsCacheKey {
  std::vector<std::pair<QString, int>> servers;
  QStringList addresses;
  QString languageCode;
  int storesRevision = 0;

  bool operator==(const GroupsCacheKey&) const = default;
};

GroupsCacheKey _buildGroupsCacheKey(const ProfileUiState& state, int storesRevision, bool withServers = true);

}  // namespace tamrik::ui

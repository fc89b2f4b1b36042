/*
 * A flat list model of subscription groups: each group gives one header row and, while expanded,
 * one row per server. m_headerRows holds each group's header row, rebuilt by rebuildOffsets;
 * locate maps a row to (group, server) and rowOf maps back. setGroups compares incoming groups
 * with the shown ones and either resets the model or emits dataChanged over runs of changed rows,
 * while updateServers patches records in place through m_serverIndex, which maps a server id to
 * each position it holds. Expansion is kept by group id in m_expanded, and display values are
 * cached per server id in m_looks.
 */
#include "ui/servers/server_group_model.h"

#include <algorithm>
#include <utility>

#include "common/off_thread.h"
#include "ui/servers/server_list_rules.h"
#include "ui/theme/theme_values.h"

namespace tamrik::ui {

namespace {
// The roles a changed server record can alter, and below, the header roles a changed group can
// alter; highlight and expansion are signalled separately.
const QList<int> kServerLook = {ServerGroupModel::PingTextRole, ServerGroupModel::PingColorRole,
                                ServerGroupModel::NameRole, ServerGroupModel::CodeRole,
                                ServerGroupModel::FlagSourceRole, ServerGroupModel::FlagEmojiRole};
const QList<int> kHeaderLook = {ServerGroupModel::TitleRole, ServerGroupModel::SummaryRole,
                                ServerGroupModel::DescriptionRole, ServerGroupModel::AvatarLetterRole,
                                ServerGroupModel::AvatarSourceRole, ServerGroupModel::SupportLinkRole};
}  // namespace

ServerGroupModel::ServerGroupModel(QObject* parent) : QAbstractListModel(parent) {}

// Flat list: any valid parent has no rows.
int ServerGroupModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rowCount; }

QHash<int, QByteArray> ServerGroupModel::roleNames() const {
  return {{KindRole, "kind"},
          {GroupIdRole, "groupId"},
          {ExpandedRole, "expanded"},
          {TitleRole, "title"},
          {SummaryRole, "summary"},
          {DescriptionRole, "description"},
          {AvatarLetterRole, "avatarLetter"},
          {AvatarSourceRole, "avatarSource"},
          {SupportLinkRole, "supportLink"},
          {LastInCardRole, "lastInCard"},
          {ServerIdRole, "serverId"},
          {NameRole, "name"},
          {CodeRole, "code"},
          {FlagSourceRole, "flagSource"},
          {FlagEmojiRole, "flagEmoji"},
          {PingTextRole, "pingText"},
          {PingColorRole, "pingColor"},
          {HighlightRole, "highlight"}};
}

// upper_bound finds the first header after the row; the group before it owns the row. With headers
// [0, 4, 5], row 3 gives group 0 and server 3 - 0 - 1 = 2, and row 4 gives group 1 and server -1,
// meaning its header. The row must be in range and there must be at least one group.
std::pair<int, int> ServerGroupModel::locate(int row) const {
  const auto it = std::upper_bound(m_headerRows.begin(), m_headerRows.end(), row);
  const int group = static_cast<int>(it - m_headerRows.begin()) - 1;
  return {group, row - m_headerRows[static_cast<size_t>(group)] - 1};
}

// Server -1 stands for the header. A server in a collapsed group has no row and gives -1; with
// header 4 and expanded, server 0 gives row 5.
int ServerGroupModel::rowOf(int group, int server) const {
  if (server >= 0 && !isExpanded(m_groups[group].id)) return -1;
  return m_headerRows[static_cast<size_t>(group)] + 1 + server;
}

QVariant ServerGroupModel::data(const QModelIndex& index, int role) const {
  // Rows outside the current count give an empty value rather than reaching locate.
  if (!index.isValid() || index.row() < 0 || index.row() >= m_rowCount) return {};
  const auto [g, s] = locate(index.row());
  const SubscriptionGroupVm& group = m_groups[g];
  const bool expanded = isExpanded(group.id);
  switch (role) {
    case KindRole:
      return s < 0 ? QStringLiteral("header") : QStringLiteral("server");
    case GroupIdRole:
      return group.id;
    case ExpandedRole:
      return expanded;
    case LastInCardRole:
      // A header closes its card when the group is collapsed or empty; a server row closes it when
      // it is the group's last server.
      return s < 0 ? (!expanded || group.servers.isEmpty()) : s == group.servers.size() - 1;
    default:
      break;
  }
  if (s < 0) {
    switch (role) {
      case TitleRole:
        return group.title;
      case SummaryRole:
        return groupSummary(group.bestPing, static_cast<int>(group.servers.size()), m_l10n);
      case DescriptionRole:
        return group.description.value_or(QString());
      case AvatarLetterRole:
        return avatarLetter(group.title);
      case AvatarSourceRole:
        // A group without an avatar address, or a model without an avatar source function, shows
        // an empty source so the letter stays.
        return group.avatarUrl && m_avatarSource ? m_avatarSource(*group.avatarUrl) : QString();
      case SupportLinkRole:
        return group.telegramUrl.value_or(QString());
      default:
        return {};
    }
  }
  const Server& server = group.servers[s];
  switch (role) {
    case ServerIdRole:
      return server.id;
    case NameRole:
      return lookOf(server).name;
    case CodeRole:
      return lookOf(server).code;
    case FlagSourceRole:
      return lookOf(server).flagSource;
    case FlagEmojiRole:
      return lookOf(server).flagEmoji;
    case PingTextRole:
      return server.formattedPing();
    case PingColorRole:
      return latencyBandColor(server.isAvailable, server.ping);
    case HighlightRole:
      // Connected takes precedence over selected when both name the same server.
      if (m_connectedId == server.id) return static_cast<int>(RowHighlight::connected);
      if (m_selectedId == server.id) return static_cast<int>(RowHighlight::selected);
      return static_cast<int>(RowHighlight::plain);
    default:
      return {};
  }
}

// Filled on first read through the mutable cache; entries are removed when a record's look fields
// change, so the next read recomputes them.
const ServerGroupModel::RowLook& ServerGroupModel::lookOf(const Server& server) const {
  auto it = m_looks.find(server.id);
  if (it == m_looks.end()) {
    it = m_looks.insert(server.id, RowLook{server.cleanName(), server.resolvedCountryCode(), serverFlagSource(server),
                                           server.flagEmoji()});
  }
  return *it;
}

bool ServerGroupModel::sameRecord(const Server& a, const Server& b) {
  // The latency first: after a sweep most records differ there, and the whole
  // comparison of thirty fields is left for those that do not.
  return a.ping == b.ping && a.isAvailable == b.isAvailable && a == b;
}

// Only these four fields decide whether the cached look is dropped.
bool ServerGroupModel::sameLook(const Server& a, const Server& b) {
  return a.name == b.name && a.countryCode == b.countryCode && a.city == b.city && a.isLockdown == b.isLockdown;
}

// Expanded groups of 3 and 0 servers followed by a collapsed group of 2 give headers [0, 4, 5] and
// a row count of 6.
void ServerGroupModel::rebuildOffsets() {
  m_headerRows.resize(static_cast<size_t>(m_groups.size()));
  int row = 0;
  for (qsizetype g = 0; g < m_groups.size(); ++g) {
    m_headerRows[static_cast<size_t>(g)] = row;
    row += 1 + (isExpanded(m_groups[g].id) ? static_cast<int>(m_groups[g].servers.size()) : 0);
  }
  m_rowCount = row;
}

// A server id can appear in several groups, so each id collects all of its (group, server)
// positions; the hash is reserved for the total number of servers.
ServerGroupModel::ServerIndex ServerGroupModel::indexOf(const QList<SubscriptionGroupVm>& groups) {
  ServerIndex index;
  qsizetype rows = 0;
  for (const auto& group : groups) rows += group.servers.size();
  index.reserve(rows);
  for (int g = 0; g < groups.size(); ++g) {
    const auto& servers = groups[g].servers;
    for (int s = 0; s < servers.size(); ++s) index[servers[s].id].emplace_back(g, s);
  }
  return index;
}

// Group ids are not compared here: same group count and same server ids in order count as the same
// structure, and id changes are handled as renames.
bool ServerGroupModel::sameStructure(const QList<SubscriptionGroupVm>& shown, const QList<SubscriptionGroupVm>& next) {
  if (next.size() != shown.size()) return false;
  for (qsizetype g = 0; g < next.size(); ++g) {
    const auto& a = shown.at(g);
    const auto& b = next.at(g);
    if (a.servers.size() != b.servers.size()) return false;
    // The same list (one subscription regrouped) has the same ids.
    if (a.servers.isSharedWith(b.servers)) continue;
    for (qsizetype s = 0; s < a.servers.size(); ++s) {
      if (a.servers.at(s).id != b.servers.at(s).id) return false;
    }
  }
  return true;
}

// Duplicates are removed first; rows [7, 3, 4, 4, 9] become [3, 4, 7, 9] and signal 3–4, 7 and 9.
void ServerGroupModel::emitRowsChanged(std::vector<int> rows, const QList<int>& roles) {
  // One signal per run of neighbouring rows.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  size_t i = 0;
  while (i < rows.size()) {
    size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
    emit dataChanged(index(rows[i]), index(rows[j]), roles);
    i = j + 1;
  }
}

// A structural difference yields only the new index, since the caller resets. Otherwise it records
// renamed groups, headers whose shown fields differ, changed server positions and servers whose
// look must be recomputed.
ServerGroupModel::GroupsChange ServerGroupModel::compareGroups(const QList<SubscriptionGroupVm>& shown,
                                                              const QList<SubscriptionGroupVm>& next) {
  GroupsChange change;
  change.sameStructure = sameStructure(shown, next);
  if (!change.sameStructure) {
    change.index = indexOf(next);
    return change;
  }
  for (int g = 0; g < next.size(); ++g) {
    const auto& before = shown.at(g);
    const auto& after = next.at(g);
    if (before.id != after.id) change.renamed.push_back(g);
    if (before.id != after.id || before.title != after.title || before.description != after.description ||
        before.avatarUrl != after.avatarUrl || before.telegramUrl != after.telegramUrl ||
        before.bestPing != after.bestPing) {
      change.headers.push_back(g);
    }
    // A shared server list means no server of that group changed.
    if (before.servers.isSharedWith(after.servers)) continue;
    for (int s = 0; s < after.servers.size(); ++s) {
      const Server& was = before.servers.at(s);
      const Server& now = after.servers.at(s);
      if (sameRecord(was, now)) continue;
      if (!sameLook(was, now)) change.newLooks.append(now.id);
      change.servers.emplace_back(g, s);
    }
  }
  // Should a renamed group's other id be folded differently, the groups are
  // shown afresh: their index is made here, not on the window thread.
  if (!change.renamed.empty()) change.index = indexOf(next);
  return change;
}

// The change is computed against a copy of the shown groups, which is that basis itself, so the
// overload below reuses it instead of comparing again.
void ServerGroupModel::setGroups(QList<SubscriptionGroupVm> groups) {
  GroupsChange change = compareGroups(m_groups, groups);
  const QList<SubscriptionGroupVm> basis = m_groups;
  setGroups(std::move(groups), basis, std::move(change));
}

// The displaced list is freed on the release thread rather than here.
void ServerGroupModel::replaceGroups(QList<SubscriptionGroupVm> groups) {
  std::swap(m_groups, groups);
  releaseOffThread(std::move(groups));
}

void ServerGroupModel::setGroups(QList<SubscriptionGroupVm> groups, const QList<SubscriptionGroupVm>& basis,
                                 GroupsChange change) {
  // A change computed against groups that are no longer shown would name wrong rows, so it is
  // computed again against the current ones.
  if (!m_groups.isSharedWith(basis)) change = compareGroups(m_groups, groups);
  // A group under another id keeps its rows only when it is as open or closed
  // as it was.
  for (const int g : change.renamed) {
    // Expansion is stored by group id: a renamed group whose new id has a different open state
    // would change the row count, so it forces a reset.
    if (isExpanded(m_groups.at(g).id) != isExpanded(groups.at(g).id)) change.sameStructure = false;
  }
  if (!change.sameStructure) {
    beginResetModel();
    // Thousands of entries each: the old ones are freed on the release thread.
    releaseOffThread(std::exchange(m_looks, {}));
    replaceGroups(std::move(groups));
    rebuildOffsets();
    ServerIndex index = change.index ? std::move(*change.index) : indexOf(m_groups);
    releaseOffThread(std::exchange(m_serverIndex, std::move(index)));
    endResetModel();
    return;
  }
  // Unused here; as large as the list.
  if (change.index) releaseOffThread(std::exchange(change.index, std::nullopt));
  // Row numbers are taken before the swap, which is valid because the structure and every group's
  // open state are unchanged; for the same reason the offsets need no rebuild.
  std::vector<int> headers;
  headers.reserve(change.headers.size());
  for (const int g : change.headers) headers.push_back(m_headerRows[static_cast<size_t>(g)]);
  // Stale looks are dropped before any signal, so views that read on dataChanged get fresh values.
  for (const QString& id : std::as_const(change.newLooks)) m_looks.remove(id);
  std::vector<int> rows;
  rows.reserve(change.servers.size());
  for (const auto& [g, s] : change.servers) {
    if (const int row = rowOf(g, s); row >= 0) rows.push_back(row);
  }
  replaceGroups(std::move(groups));
  // Every row of a renamed group says which group it is in.
  for (const int g : change.renamed) {
    const int header = m_headerRows[static_cast<size_t>(g)];
    const int last = header + (isExpanded(m_groups.at(g).id) ? static_cast<int>(m_groups.at(g).servers.size()) : 0);
    emit dataChanged(index(header), index(last), {GroupIdRole});
  }
  if (!headers.empty()) emitRowsChanged(std::move(headers), kHeaderLook);
  if (!rows.empty()) emitRowsChanged(std::move(rows), kServerLook);
}

// Two passes. First, groups holding exactly the incoming list in order take the list as a whole.
// Then each other position is updated through the server index. Only touched groups recompute
// their best ping, and a header is signalled only when that value actually changed.
void ServerGroupModel::updateServers(const QList<Server>& servers) {
  std::vector<int> rows;
  std::vector<bool> touched(static_cast<size_t>(m_groups.size()), false);
  std::vector<bool> whole(static_cast<size_t>(m_groups.size()), false);
  // A group of every server in list order (one subscription) takes the new
  // list itself, shared rather than copied server by server.
  for (int g = 0; g < m_groups.size(); ++g) {
    const QList<Server>& mine = m_groups.at(g).servers;
    if (mine.size() != servers.size()) continue;
    bool same = true;
    for (qsizetype s = 0; same && s < mine.size(); ++s) same = mine.at(s).id == servers.at(s).id;
    if (!same) continue;
    whole[static_cast<size_t>(g)] = true;
    for (int s = 0; s < mine.size(); ++s) {
      const Server& was = mine.at(s);
      const Server& next = servers.at(s);
      if (sameRecord(was, next)) continue;
      if (!sameLook(was, next)) m_looks.remove(next.id);
      touched[static_cast<size_t>(g)] = true;
      if (const int row = rowOf(g, s); row >= 0) rows.push_back(row);
    }
    // The group now shares the incoming list, and its old list is freed on the release thread.
    releaseOffThread(std::exchange(m_groups[g].servers, servers));
  }
  for (const Server& next : servers) {
    const auto it = m_serverIndex.constFind(next.id);
    if (it == m_serverIndex.constEnd()) continue;
    for (const auto& [g, s] : *it) {
      // Groups already replaced whole in the first pass are skipped so they are not compared
      // twice.
      if (whole[static_cast<size_t>(g)]) continue;
      // Read first: writing access copies the group's list once, and only when
      // one of its servers did change.
      const Server& was = m_groups.at(g).servers.at(s);
      if (sameRecord(was, next)) continue;
      if (!sameLook(was, next)) m_looks.remove(next.id);
      m_groups[g].servers[s] = next;
      touched[static_cast<size_t>(g)] = true;
      if (const int row = rowOf(g, s); row >= 0) rows.push_back(row);
    }
  }
  std::vector<int> headers;
  for (int g = 0; g < m_groups.size(); ++g) {
    if (!touched[static_cast<size_t>(g)]) continue;
    const std::optional<int> best = _bestPing(m_groups.at(g).servers);
    if (best == m_groups.at(g).bestPing) continue;
    m_groups[g].bestPing = best;
    headers.push_back(m_headerRows[static_cast<size_t>(g)]);
  }
  if (!headers.empty()) emitRowsChanged(std::move(headers), {SummaryRole});
  if (!rows.empty()) emitRowsChanged(std::move(rows), kServerLook);
}

// The new state is stored even for a group that is not shown, so it applies when the group
// appears. Offsets are rebuilt between begin and end so views see the new count. An empty group
// only refreshes its header.
void ServerGroupModel::toggleGroup(const QString& groupId) {
  const bool expand = !isExpanded(groupId);
  m_expanded.insert(groupId, expand);
  // g equals the group count when no group has this id.
  const int g = static_cast<int>(std::find_if(m_groups.cbegin(), m_groups.cend(),
                                              [&](const SubscriptionGroupVm& vm) { return vm.id == groupId; }) -
                                 m_groups.cbegin());
  if (g >= m_groups.size()) return;  // remembered for when the group shows
  const int header = m_headerRows[static_cast<size_t>(g)];
  const int count = static_cast<int>(m_groups[g].servers.size());
  if (count > 0) {
    if (expand) {
      beginInsertRows({}, header + 1, header + count);
      rebuildOffsets();
      endInsertRows();
    } else {
      beginRemoveRows({}, header + 1, header + count);
      rebuildOffsets();
      endRemoveRows();
    }
  }
  emit dataChanged(index(header), index(header), {ExpandedRole, LastInCardRole});
}

// Every shown position of the server across groups is signalled; positions in collapsed groups are
// skipped.
void ServerGroupModel::emitServerRows(const QString& serverId, const QList<int>& roles) {
  const auto it = m_serverIndex.constFind(serverId);
  if (it == m_serverIndex.constEnd()) return;
  std::vector<int> rows;
  for (const auto& [g, s] : *it) {
    const int row = rowOf(g, s);
    if (row >= 0) rows.push_back(row);
  }
  if (!rows.empty()) emitRowsChanged(std::move(rows), roles);
}

// Both old and new ids are refreshed once each. Selected a→b with connected none→a touches [a, b].
void ServerGroupModel::setHighlight(const std::optional<QString>& selectedId, const std::optional<QString>& connectedId) {
  if (selectedId == m_selectedId && connectedId == m_connectedId) return;
  QStringList touched;
  for (const std::optional<QString>& id : {m_selectedId, m_connectedId, selectedId, connectedId}) {
    if (id && !touched.contains(*id)) touched << *id;
  }
  m_selectedId = selectedId;
  m_connectedId = connectedId;
  for (const QString& id : touched) emitServerRows(id, {HighlightRole});
}

// Only a different language code counts as a change; then every header's summary is re-signalled.
void ServerGroupModel::setLocalizations(const AppLocalizations& l10n) {
  if (l10n.languageCode() == m_l10n.languageCode()) return;
  m_l10n = l10n;
  std::vector<int> headers(m_headerRows.begin(), m_headerRows.end());
  if (!headers.empty()) emitRowsChanged(std::move(headers), {SummaryRole});
}

// Every group using this avatar address is refreshed, since several groups may share one picture.
void ServerGroupModel::avatarChanged(const QString& avatarUrl) {
  std::vector<int> headers;
  for (int g = 0; g < m_groups.size(); ++g) {
    if (m_groups[g].avatarUrl == avatarUrl) headers.push_back(m_headerRows[static_cast<size_t>(g)]);
  }
  if (!headers.empty()) emitRowsChanged(std::move(headers), {AvatarSourceRole});
}

// A linear search over groups, giving -1 for an unknown id.
int ServerGroupModel::headerRow(const QString& groupId) const {
  for (int g = 0; g < m_groups.size(); ++g) {
    if (m_groups[g].id == groupId) return m_headerRows[static_cast<size_t>(g)];
  }
  return -1;
}

// The first position that has a row is returned; an id found only in collapsed groups, or not at
// all, gives -1.
int ServerGroupModel::serverRow(const QString& serverId) const {
  const auto it = m_serverIndex.constFind(serverId);
  if (it == m_serverIndex.constEnd()) return -1;
  for (const auto& [g, s] : *it) {
    const int row = rowOf(g, s);
    if (row >= 0) return row;
  }
  return -1;
}

}  // namespace tamrik::ui

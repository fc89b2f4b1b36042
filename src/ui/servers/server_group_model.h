#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "ui/servers/subscription_groups.h"

namespace tamrik::ui {

// The server list as one flat list for a ListView: a header row for every group,
// followed by its server rows while the group is expanded. A ping, availability
// or highlight change is a dataChanged on the rows it touches; expanding or
// collapsing inserts or removes that group's rows; only a change of the groups'
// structure (which groups, which servers in which order) resets the list. Texts
// are worked out in data(), so only the rows a view shows pay for them.
class ServerGroupModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    KindRole = Qt::UserRole + 1,  // "header" or "server"
    GroupIdRole,
    ExpandedRole,
    TitleRole,
    SummaryRole,
    DescriptionRole,  // "" without one
    AvatarLetterRole,
    AvatarSourceRole,  // a loaded picture's address, or ""
    SupportLinkRole,   // "" without one
    LastInCardRole,
    ServerIdRole,
    NameRole,
    CodeRole,
    FlagSourceRole,  // a shipped flag picture, or ""
    FlagEmojiRole,
    PingTextRole,
    PingColorRole,
    HighlightRole,  // RowHighlight
  };

  explicit ServerGroupModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // What a grouping changes against the groups shown: whether the structure
  // (how many groups, which servers in which order) stays, and if so which
  // headers and which servers look different. A group that comes back under
  // another id with the same servers (the servers an import showed ungrouped,
  // grouped under their subscription once its ids are stored) keeps its rows. Worked out from values alone, so a large
  // grouping can be compared on a worker.
  // Where each server id stands: (group, place) of each of its rows.
  using ServerIndex = QHash<QString, std::vector<std::pair<int, int>>>;
  struct GroupsChange {
    bool sameStructure = false;
    // For another structure: the new groups' index, made where the comparison
    // ran (a worker, for many servers) instead of on the window thread.
    std::optional<ServerIndex> index;
    std::vector<int> headers;                      // groups whose header texts changed
    std::vector<int> renamed;                      // groups under another id (the same servers)
    std::vector<std::pair<int, int>> servers;      // (group, place) of changed servers
    QStringList newLooks;                          // ids whose name or country changed
  };
  static GroupsChange compareGroups(const QList<SubscriptionGroupVm>& shown, const QList<SubscriptionGroupVm>& next);

  // Shows a grouping: in place when it has the same structure as the shown one,
  // else as a reset.
  void setGroups(QList<SubscriptionGroupVm> groups);
  // The same with a change worked out before against `basis`; when the groups
  // shown are no longer that very list, it is compared again here.
  void setGroups(QList<SubscriptionGroupVm> groups, const QList<SubscriptionGroupVm>& basis, GroupsChange change);
  // New records for the servers shown, by id (the list the groups were made
  // from, with the same ids in the same order): each group's servers and best
  // ping are updated in place and only the rows that look different are
  // announced. Nothing is regrouped, inserted or reset.
  void updateServers(const QList<Server>& servers);
  const QList<SubscriptionGroupVm>& groups() const { return m_groups; }

  // An absent id counts as expanded, so new groups open expanded. The flags
  // outlive regroupings.
  bool isExpanded(const QString& groupId) const { return m_expanded.value(groupId, true); }
  // Stores the opposite of the group's current flag.
  Q_INVOKABLE void toggleGroup(const QString& groupId);

  void setHighlight(const std::optional<QString>& selectedId, const std::optional<QString>& connectedId);
  void setLocalizations(const AppLocalizations& l10n);

  // The picture address for an avatar address (empty while none is loaded), and
  // the news that one has loaded.
  void setAvatarSource(std::function<QString(const QString& avatarUrl)> source) { m_avatarSource = std::move(source); }
  void avatarChanged(const QString& avatarUrl);

  // The row of a group's header, or -1.
  Q_INVOKABLE int headerRow(const QString& groupId) const;
  // The first row showing that server, or -1.
  Q_INVOKABLE int serverRow(const QString& serverId) const;

 private:
  // Where a row points: its group, and the server's place in it (-1: the header).
  std::pair<int, int> locate(int row) const;
  int rowOf(int group, int server) const;
  void rebuildOffsets();
  static ServerIndex indexOf(const QList<SubscriptionGroupVm>& groups);
  static bool sameStructure(const QList<SubscriptionGroupVm>& shown, const QList<SubscriptionGroupVm>& next);
  // Takes the groups over, letting the old ones go on a worker.
  void replaceGroups(QList<SubscriptionGroupVm> groups);
  void emitRowsChanged(std::vector<int> rows, const QList<int>& roles);
  void emitServerRows(const QString& serverId, const QList<int>& roles);

  // What a server row shows besides its latency, worked out from the record the
  // first time a view asks for it and kept while the record's name and country
  // stay: a row that scrolls back in, or whose latency changes, costs nothing.
  struct RowLook {
    QString name;
    QString code;
    QString flagSource;
    QString flagEmoji;
  };
  const RowLook& lookOf(const Server& server) const;
  static bool sameLook(const Server& a, const Server& b);
  static bool sameRecord(const Server& a, const Server& b);

  QList<SubscriptionGroupVm> m_groups;
  mutable QHash<QString, RowLook> m_looks;
  std::vector<int> m_headerRows;  // row of each group's header
  int m_rowCount = 0;
  QHash<QString, bool> m_expanded;
  ServerIndex m_serverIndex;  // id → (group, place)
  std::optional<QString> m_selectedId;
  std::optional<QString> m_connectedId;
  AppLocalizations m_l10n = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  std::function<QString(const QString&)> m_avatarSource;
};

}  // namespace tamrik::ui

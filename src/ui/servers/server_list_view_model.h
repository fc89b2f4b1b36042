#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>

#include "app/l10n/app_localizations.h"
#include "ui/home/controller_port.h"
#include "ui/home/home_rules.h"
#include "ui/home/startup_refresh.h"
#include "ui/notice/notice_slot.h"
#include "ui/servers/server_group_model.h"
#include "ui/servers/subscription_groups.h"

namespace tamrik::ui {

class AvatarStore;

// The server list page's decisions: the header buttons, the groups and their
// rows, the connect button, the page's top notice, and the latency refresh
// while the page lives (when it first shows, then every 18 seconds in the
// background). QML lays these out and forwards taps.
class ServerListViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY textsChanged)
  Q_PROPERTY(QString titleText READ titleText NOTIFY textsChanged)
  Q_PROPERTY(QString importLabel READ importLabel NOTIFY textsChanged)
  Q_PROPERTY(QString pingLabel READ pingLabel NOTIFY textsChanged)
  Q_PROPERTY(bool pingBusy READ pingBusy NOTIFY textsChanged)
  Q_PROPERTY(bool pingEnabled READ pingEnabled NOTIFY textsChanged)
  Q_PROPERTY(QString updateLabel READ updateLabel NOTIFY updatingChanged)
  Q_PROPERTY(bool updating READ updating NOTIFY updatingChanged)
  // Whether the page is on screen: the start-up refresh's message goes to a
  // page the user sees.
  Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
  Q_PROPERTY(bool loadErrorVisible READ loadErrorVisible NOTIFY textsChanged)
  Q_PROPERTY(QString loadErrorText READ loadErrorText NOTIFY textsChanged)
  // 0: a spinner (a grouping runs and nothing is shown), 1: "Servers not found", 2: the groups.
  Q_PROPERTY(int listState READ listState NOTIFY listStateChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY textsChanged)
  Q_PROPERTY(QString connectTitle READ connectTitle NOTIFY textsChanged)
  Q_PROPERTY(QString connectSubtitle READ connectSubtitle NOTIFY textsChanged)
  Q_PROPERTY(int connectState READ connectState NOTIFY textsChanged)
  Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY textsChanged)
  Q_PROPERTY(tamrik::ui::NoticeSlot* noticeSlot READ noticeSlot CONSTANT)
  Q_PROPERTY(QObject* groups READ groupsObject CONSTANT)

 public:
  enum ListState { Loading = 0, Empty = 1, Groups = 2 };
  Q_ENUM(ListState)
  static constexpr std::chrono::milliseconds kAutoPingInterval{18000};
  static constexpr std::chrono::milliseconds kStoresReadLimit{5000};
  // From this many servers a grouping runs on a worker; fewer are grouped at
  // once, cheaper than the hand-over.
  static constexpr qsizetype kOffThreadGroupingFrom = 500;

  explicit ServerListViewModel(QObject* parent = nullptr);
  ~ServerListViewModel() override;

  QObject* controller() const { return m_controllerObject; }
  void setController(QObject* value);
  void setPort(ControllerPort* port);
  // Where group avatars come from (the application's loader unless a test says otherwise).
  void setAvatarStore(AvatarStore* store);
  // How long a grouping waits for the stored maps before it shows the servers ungrouped.
  void setStoresReadLimit(std::chrono::milliseconds limit) { m_storesLimit = limit; }

  QString languageCode() const { return m_l10n.languageCode(); }
  QString titleText() const { return m_l10n.t(QStringLiteral("servers.title")); }
  QString importLabel() const { return m_l10n.t(QStringLiteral("common.import")); }
  QString pingLabel() const;
  bool pingBusy() const { return m_state.isRefreshingPings; }
  bool pingEnabled() const { return !m_state.isRefreshingPings && !m_state.mapServers.isEmpty(); }
  QString updateLabel() const;
  // "Update config", or the download a start runs for an empty list.
  bool updating() const;
  bool shown() const { return m_shown; }
  void setShown(bool value);
  bool loadErrorVisible() const { return m_startFailed; }
  QString loadErrorText() const { return m_l10n.t(QStringLiteral("servers.load_error_fallback")); }
  int listState() const;
  QString emptyText() const { return m_l10n.t(QStringLiteral("servers.empty")); }
  QString connectTitle() const { return m_button.label; }
  QString connectSubtitle() const { return m_button.subtitle; }
  int connectState() const { return static_cast<int>(m_button.state); }
  bool connectEnabled() const { return m_button.enabled; }
  NoticeSlot* noticeSlot() const { return m_notice; }
  ServerGroupModel* groupModel() const { return m_model; }
  QObject* groupsObject() const { return m_model; }
  bool backgroundSweepRunning() const { return m_backgroundSweep; }
  int groupingRuns() const { return m_runGeneration; }

  // The page has drawn its first frame: one foreground latency refresh.
  Q_INVOKABLE void pageShown();
  // The Ping button.
  Q_INVOKABLE void refreshPings();
  // "Update config": downloads the subscription the shown servers came from.
  Q_INVOKABLE void refreshSubscription();
  Q_INVOKABLE void connectTapped();
  // A row tap: selects the server of that id in the current state, if it is still there.
  Q_INVOKABLE void selectServerById(const QString& serverId);
  Q_INVOKABLE void toggleGroup(const QString& groupId);
  // A group's support button.
  Q_INVOKABLE void openSupportLink(const QString& link);
  // The import sheet's snack bars land on the page that opened it.
  Q_INVOKABLE void showSnackBar(const QString& text);

  // The 18-second tick: a background refresh of every listed server, unless the
  // controller is measuring in the foreground or this page's previous
  // background sweep still runs.
  void _onAutoPingTick();

 signals:
  void controllerChanged();
  void textsChanged();
  void updatingChanged();
  void shownChanged();
  void listStateChanged();
  void snackBarRequested(const QString& text);

 private:
  friend struct ServerListFlows;
  void onStateChanged();
  void onStoresChanged();
  void _ensureGroupsFuture();
  void startGrouping(GroupsCacheKey key);
  void deliverGroups(int generation, QList<SubscriptionGroupVm> groups);
  void deliverGroups(int generation, QList<SubscriptionGroupVm> groups, const QList<SubscriptionGroupVm>& basis,
                     ServerGroupModel::GroupsChange change);
  void setUpdating(bool value);
  void onStartupRefreshChanged();
  void takeStartupMessage();

  QPointer<QObject> m_controllerObject;
  QPointer<ControllerPort> m_port;
  QPointer<StartupRefresh> m_startup;
  QPointer<AvatarStore> m_avatars;
  NoticeSlot* m_notice = nullptr;
  ServerGroupModel* m_model = nullptr;
  QTimer m_autoPing;
  ProfileUiState m_state = ProfileUiState::initial();
  AppLocalizations m_l10n = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  ConnectButtonTexts m_button;
  bool m_seenState = false;  // onStateChanged ran at least once for this port
  bool m_hadState = false;
  bool m_startFailed = false;
  bool m_updating = false;
  bool m_shown = true;
  bool m_backgroundSweep = false;
  std::chrono::milliseconds m_storesLimit = kStoresReadLimit;
  // The grouping: the key of the last run started, its generation, whether it
  // still runs and whether any run has delivered.
  GroupsCacheKey m_groupsKey;
  // The servers the shown (or coming) grouping holds, shared with the state.
  QList<Server> m_shownServers;
  bool m_hasRun = false;
  int m_runGeneration = 0;
  bool m_runPending = false;
  bool m_delivered = false;
  int m_storesRevision = 0;
};

}  // namespace tamrik::ui

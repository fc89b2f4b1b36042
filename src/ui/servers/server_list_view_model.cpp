#include "ui/servers/server_list_view_model.h"

#include <QSet>
#include <utility>

#include "app/update/url_launcher.h"
#include "common/async.h"
#include "common/off_thread.h"
#include "ui/home/page_flows.h"
#include "ui/servers/avatar_store.h"
#include "ui/servers/server_list_rules.h"
#include "ui/subscription/subscription_texts.h"

namespace tamrik::ui {

// The page's asynchronous steps, with guarded pointers: a page gone by the end
// of a step is left alone.
struct ServerListFlows {
  static QCoro::Task<> refreshVisible(QPointer<ServerListViewModel> vm, QPointer<ControllerPort> port, bool background) {
    // A background sweep marks the page busy until it ends, whichever way it ends.
    struct SweepEnd {
      QPointer<ServerListViewModel> vm;
      bool background;
      ~SweepEnd() {
        if (background && vm) vm->m_backgroundSweep = false;
      }
    } end{vm, background};
    if (!port || !port->hasState()) co_return;
    const ProfileUiState state = port->state();
    QStringList ids;
    QSet<QString> seen;
    for (const Server& server : _buildVisibleServers(state)) {
      if (!seen.contains(server.id)) {
        seen.insert(server.id);
        ids.append(server.id);
      }
    }
    if (ids.isEmpty()) co_return;
    co_await port->refreshServerPingsFor(ids, background);
  }

  static QCoro::Task<> group(QPointer<ServerListViewModel> vm, QPointer<ControllerPort> port, int generation,
                             QList<Server> servers, QStringList addresses, AppLocalizations l10n,
                             std::chrono::milliseconds limit) {
    SubscriptionStores stores;
    if (!servers.isEmpty() && port) {
      try {
        auto read = port->subscriptionStores();
        stores = co_await withTimeout(std::move(read), limit);
      } catch (...) {
        // Unreadable or too slow: the servers still show, ungrouped.
        stores = SubscriptionStores{};
      }
    }
    if (!vm) co_return;
    if (servers.size() < ServerListViewModel::kOffThreadGroupingFrom) {
      vm->deliverGroups(generation, _loadSubscriptionGroups(servers, addresses, stores.serverIds, stores.meta, l10n));
      co_return;
    }
    if (generation != vm->m_runGeneration) co_return;  // a newer run is on its way
    // Many servers are grouped, and compared with the groups shown, on a worker:
    // the window thread only takes the finished groups over.
    struct Grouped {
      QList<SubscriptionGroupVm> groups;
      ServerGroupModel::GroupsChange change;
    };
    const QList<SubscriptionGroupVm> shown = vm->m_model->groups();
    std::function<Grouped()> work = [servers, addresses, stores, l10n, shown] {
      Grouped out;
      out.groups = _loadSubscriptionGroups(servers, addresses, stores.serverIds, stores.meta, l10n);
      out.change = ServerGroupModel::compareGroups(shown, out.groups);
      return out;
    };
    auto grouping = runOffThread(std::move(work));
    Grouped grouped = co_await std::move(grouping);
    if (!vm) co_return;
    vm->deliverGroups(generation, std::move(grouped.groups), shown, std::move(grouped.change));
  }
};

ServerListViewModel::ServerListViewModel(QObject* parent)
    : QObject(parent), m_notice(new NoticeSlot(this)), m_model(new ServerGroupModel(this)) {
  m_button = listConnectTexts(m_state, m_l10n);
  setAvatarStore(AvatarStore::shared());
  m_autoPing.setInterval(kAutoPingInterval);
  connect(&m_autoPing, &QTimer::timeout, this, &ServerListViewModel::_onAutoPingTick);
  m_autoPing.start();
}

ServerListViewModel::~ServerListViewModel() = default;

void ServerListViewModel::setController(QObject* value) {
  if (m_controllerObject == value) return;
  m_controllerObject = value;
  setPort(controllerPortFor(value));
  emit controllerChanged();
}

void ServerListViewModel::setPort(ControllerPort* port) {
  if (m_port == port) return;
  if (m_port) disconnect(m_port, nullptr, this, nullptr);
  if (m_startup) disconnect(m_startup, nullptr, this, nullptr);
  m_port = port;
  m_startup = StartupRefresh::of(port);
  if (m_port) {
    connect(m_port, &ControllerPort::stateChanged, this, &ServerListViewModel::onStateChanged);
    connect(m_port, &ControllerPort::subscriptionStoresChanged, this, &ServerListViewModel::onStoresChanged);
    connect(m_port, &ControllerPort::coreStopped, this, [this](const QString& line) {
      m_notice->show(coreStoppedNoticeData(m_l10n.languageCode(), line));
    });
  }
  if (m_startup) {
    connect(m_startup, &StartupRefresh::runningChanged, this, &ServerListViewModel::onStartupRefreshChanged);
    connect(m_startup, &StartupRefresh::messageReady, this, &ServerListViewModel::takeStartupMessage);
  }
  m_seenState = false;
  m_hadState = false;
  m_hasRun = false;
  onStateChanged();
}

void ServerListViewModel::setAvatarStore(AvatarStore* store) {
  if (m_avatars) disconnect(m_avatars, nullptr, this, nullptr);
  m_avatars = store;
  if (!store) {
    m_model->setAvatarSource({});
    return;
  }
  QPointer<AvatarStore> guarded(store);
  m_model->setAvatarSource([guarded](const QString& url) { return guarded ? guarded->sourceFor(url) : QString(); });
  connect(store, &AvatarStore::avatarReady, this, [this](const QString& url) { m_model->avatarChanged(url); });
}

QString ServerListViewModel::pingLabel() const {
  return m_l10n.t(m_state.isRefreshingPings ? QStringLiteral("common.updating") : QStringLiteral("speed.ping"));
}

QString ServerListViewModel::updateLabel() const {
  return m_l10n.t(m_updating ? QStringLiteral("common.updating") : QStringLiteral("common.update_config"));
}

bool ServerListViewModel::updating() const { return m_updating || (m_startup && m_startup->running()); }

int ServerListViewModel::listState() const {
  const bool shown = m_delivered && m_model->rowCount() > 0;
  if (m_runPending && !shown) return Loading;
  // A start downloads the servers an empty list is waiting for.
  if (m_startup && m_startup->running() && !shown) return Loading;
  if (!m_delivered) return Loading;
  return shown ? Groups : Empty;
}

void ServerListViewModel::onStateChanged() {
  const ProfileUiState next = m_port ? m_port->state() : ProfileUiState::initial();
  const bool hasState = m_port && m_port->hasState();
  const bool failed = m_port && m_port->startFailed();
  // While connected the controller publishes every second for the session's
  // traffic alone; such a publication changes nothing here, so it costs nothing.
  const bool sameServers = next.mapServers.isSharedWith(m_state.mapServers);
  const bool sameRecord = next.profile == m_state.profile;
  if (m_seenState && sameServers && sameRecord && next.connectionState == m_state.connectionState &&
      next.connectedServerId == m_state.connectedServerId && next.isRefreshingPings == m_state.isRefreshingPings &&
      hasState == m_hadState && failed == m_startFailed) {
    m_state = next;
    return;
  }
  const bool cameUp = m_hadState && hasState && m_state.connectionState != VpnConnectionState::connected &&
                      next.connectionState == VpnConnectionState::connected;
  const bool firstLook = !m_seenState;
  m_seenState = true;
  // Another list: the one replaced may be the last hold on thousands of servers.
  if (sameServers) {
    m_state = next;
  } else {
    releaseOffThread(std::exchange(m_state, next));
  }
  m_hadState = hasState;
  m_startFailed = failed;
  m_l10n = AppLocalizations::forLanguageCode(m_state.profile ? m_state.profile->languageCode : QString());
  m_button = listConnectTexts(m_state, m_l10n);
  m_notice->setLanguageCode(m_l10n.languageCode());
  m_model->setLocalizations(m_l10n);
  m_model->setHighlight(highlightSelectedId(m_state), highlightConnectedId(m_state));
  emit textsChanged();
  emit updatingChanged();  // the label's language
  if (cameUp) m_notice->clear();
  if (firstLook || !sameServers || !sameRecord) _ensureGroupsFuture();
}

void ServerListViewModel::onStoresChanged() {
  ++m_storesRevision;
  _ensureGroupsFuture();
}

void ServerListViewModel::_ensureGroupsFuture() {
  // Many servers are not walked here at all: the very list grouped last is the
  // same grouping, and any other list is grouped again on a worker, which also
  // compares it with the groups shown, so that only what differs changes.
  const bool many = m_state.mapServers.size() >= kOffThreadGroupingFrom;
  GroupsCacheKey key = _buildGroupsCacheKey(m_state, m_storesRevision, !many);
  if (many) {
    if (m_hasRun && key == m_groupsKey && m_state.mapServers.isSharedWith(m_shownServers)) return;
    startGrouping(std::move(key));
    return;
  }
  const bool shownAndSettled = m_hasRun && m_delivered && !m_runPending;
  if (m_hasRun && key == m_groupsKey) {
    // The same grouping; a server's availability may still have changed (a
    // sweep that kept a known latency). A new latency regroups, and the groups
    // then arrive with the same structure: the rows change in place.
    if (shownAndSettled && !m_state.mapServers.isSharedWith(m_shownServers)) {
      m_shownServers = m_state.mapServers;
      m_model->updateServers(m_shownServers);
    }
    return;
  }
  startGrouping(std::move(key));
}

void ServerListViewModel::startGrouping(GroupsCacheKey key) {
  m_groupsKey = std::move(key);
  m_hasRun = true;
  const int generation = ++m_runGeneration;
  const bool wasPending = m_runPending;
  m_runPending = true;
  if (!wasPending) emit listStateChanged();
  // The list replaced may be the last hold on thousands of servers.
  releaseOffThread(std::exchange(m_shownServers, _buildVisibleServers(m_state)));
  fireAndForget(ServerListFlows::group(this, m_port, generation, m_shownServers,
                                       groupAddresses(m_state.profile ? m_state.profile->subscriptionUrls : QStringList()),
                                       m_l10n, m_storesLimit));
}

void ServerListViewModel::deliverGroups(int generation, QList<SubscriptionGroupVm> groups) {
  if (generation != m_runGeneration) return;  // a newer run is on its way
  m_runPending = false;
  m_delivered = true;
  m_model->setGroups(std::move(groups));
  emit listStateChanged();
}

void ServerListViewModel::deliverGroups(int generation, QList<SubscriptionGroupVm> groups,
                                        const QList<SubscriptionGroupVm>& basis, ServerGroupModel::GroupsChange change) {
  if (generation != m_runGeneration) {
    // A newer run is on its way; what this one made may be as large as the list.
    releaseOffThread(std::make_pair(std::move(groups), std::move(change)));
    return;
  }
  m_runPending = false;
  m_delivered = true;
  m_model->setGroups(std::move(groups), basis, std::move(change));
  emit listStateChanged();
}

void ServerListViewModel::pageShown() {
  QTimer::singleShot(0, this, [this] { fireAndForget(ServerListFlows::refreshVisible(this, m_port, false)); });
}

void ServerListViewModel::refreshPings() {
  if (!m_port || !pingEnabled()) return;
  fireAndForget(ServerListFlows::refreshVisible(this, m_port, false));
}

void ServerListViewModel::_onAutoPingTick() {
  if (!m_port || !m_port->hasState() || m_backgroundSweep) return;
  const ProfileUiState current = m_port->state();
  if (current.isRefreshingPings || current.mapServers.isEmpty()) return;
  m_backgroundSweep = true;
  fireAndForget(ServerListFlows::refreshVisible(this, m_port, true));
}

void ServerListViewModel::refreshSubscription() {
  if (!m_port) return;
  const QStringList candidates = refreshCandidates(m_state.profile ? m_state.profile->subscriptionUrls : QStringList());
  if (candidates.isEmpty()) {
    showSnackBar(m_l10n.t(QStringLiteral("servers.refresh_requires_subscription")));
    return;
  }
  if (updating()) return;
  setUpdating(true);
  fireAndForget(PageFlows::refreshSubscription(
      this, m_port, candidates, m_state.mapServers, [this](const QString& message) { showSnackBar(message); },
      [this] { setUpdating(false); }));
}

void ServerListViewModel::connectTapped() {
  if (!m_port || !m_button.enabled) return;
  fireAndForget(PageFlows::toggleConnection(this, m_port, [this](const QString& text, bool) {
    m_notice->showConnectResult(text);
  }));
}

void ServerListViewModel::selectServerById(const QString& serverId) {
  if (!m_port) return;
  const ProfileUiState current = m_port->state();
  for (const Server& server : current.mapServers) {
    if (server.id == serverId) {
      fireAndForget(m_port->selectServer(server));
      return;
    }
  }
}

void ServerListViewModel::toggleGroup(const QString& groupId) { m_model->toggleGroup(groupId); }

void ServerListViewModel::openSupportLink(const QString& link) {
  openSubscriptionLink(link, DesktopUrlLauncher::instance());
}

void ServerListViewModel::showSnackBar(const QString& text) { emit snackBarRequested(text); }

void ServerListViewModel::setUpdating(bool value) {
  if (m_updating == value) return;
  m_updating = value;
  emit updatingChanged();
}

void ServerListViewModel::onStartupRefreshChanged() {
  emit updatingChanged();
  emit listStateChanged();
}

void ServerListViewModel::setShown(bool value) {
  if (m_shown == value) return;
  m_shown = value;
  emit shownChanged();
  takeStartupMessage();
}

void ServerListViewModel::takeStartupMessage() {
  if (!m_shown || !m_startup) return;
  if (const auto message = m_startup->takeMessage()) showSnackBar(*message);
}

}  // namespace tamrik::ui

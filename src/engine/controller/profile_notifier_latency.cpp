// Latency refresh and server choice.
#include <algorithm>
#include <QPointer>

#include "common/async.h"
#include "engine/controller/profile_notifier.h"
#include "engine/controller/road/server_choice.h"
#include "engine/latency/batched_ping_manager.h"

namespace tamrik {

using namespace controller;

namespace {

ChoiceInputs choiceInputs(const ProfileUiState& s) {
  ChoiceInputs in;
  in.servers = s.mapServers;
  in.selected = s.selectedServer();
  in.favourites = QSet<QString>(s.profile->favoriteServerIds.begin(), s.profile->favoriteServerIds.end());
  in.gaming = s.profile->gamingRoutingEnabled;
  in.manualSelection = s.profile->manualServerSelection;
  return in;
}

// Clears the foreground flag on every way out of a foreground refresh, from the
// state as it is then (a stuck flag would refuse every later refresh).
struct RefreshFlagReset {
  std::function<void()> reset;
  ~RefreshFlagReset() {
    if (reset) reset();
  }
};

}  // namespace

QCoro::Task<> ProfileNotifier::refreshServerPingsFor(QStringList serverIds, bool showProgress, bool background) {
  (void)showProgress;  // callers pass it; only `background` decides the mode
  QPointer<ProfileNotifier> self(this);
  co_await whenReady(m_services.limits.firstStateWait);
  if (!self || m_status == Status::loading) co_return;
  const ProfileUiState state = _state();
  if (state.isRefreshingPings && !background) co_return;
  const QSet<QString> wanted = wantedIds(serverIds);
  // A refresh of every server shares the published list instead of copying
  // thousands of servers; a part of it is copied into a list sized up front.
  const bool all = std::all_of(state.mapServers.cbegin(), state.mapServers.cend(),
                               [&wanted](const Server& s) { return wanted.contains(s.id); });
  QList<Server> targets;
  if (all) {
    targets = state.mapServers;
  } else {
    targets.reserve(std::min<qsizetype>(wanted.size(), state.mapServers.size()));
    for (const Server& s : state.mapServers)
      if (wanted.contains(s.id)) targets.append(s);
  }
  if (targets.isEmpty()) co_return;
  std::shared_ptr<BatchedPingManager> prober = m_services.pingManager ? m_services.pingManager() : nullptr;
  if (!prober) co_return;

  RefreshFlagReset guard;
  if (!background) {
    _set(_state().copyWith({.isRefreshingPings = true}));
    guard.reset = [self] {
      if (self && self->_state().isRefreshingPings) self->_set(self->_state().copyWith({.isRefreshingPings = false}));
    };
  }
  PingSweepResult result;
  bool failed = false;
  try {
    result = co_await prober->pingAndSortServers(targets);
  } catch (...) {
    failed = true;
  }
  if (!self) {
    guard.reset = {};
    co_return;
  }
  if (failed || std::holds_alternative<Failure>(result)) co_return;
  // The sweep's own list is merged in place and mapped by position, not copied.
  QList<Server> merged = _mergePingResultsPreservingKnown(std::get<QList<Server>>(std::move(result)), targets);
  // Mapped by id onto the list as it is now: an import meanwhile keeps its list.
  const ProfileUiState current = _state();
  ProfileUiStatePatch patch{.mapServers = applyMeasuredServers(current.mapServers, std::move(merged))};
  if (!background) {
    patch.isRefreshingPings = false;
    guard.reset = {};
  }
  _set(current.copyWith(patch));
}

QCoro::Task<> ProfileNotifier::refreshServerPings() {
  const ProfileUiState state = _state();
  if (state.mapServers.isEmpty()) co_return;
  QStringList ids;
  for (const Server& s : state.mapServers) ids.append(s.id);
  co_await refreshServerPingsFor(ids, true, false);
}

QCoro::Task<> ProfileNotifier::_ensureServerPingSnapshotForAutoConnect() {
  const ProfileUiState state = _state();
  if (!needsPingSnapshotBeforeConnect(choiceInputs(state), state.isRefreshingPings)) co_return;
  co_await refreshServerPings();
}

std::optional<Server> ProfileNotifier::resolveAutoConnectServer() const {
  return controller::resolveAutoConnectServer(choiceInputs(_state()));
}

QCoro::Task<> ProfileNotifier::selectServer(Server server) {
  StateChange change = [server](const ProfileUiState& s) -> std::optional<ProfileUiState> {
    if (s.profile->selectedServerId == server.id) return std::nullopt;
    // A user's pick: the selection is no longer the import's first server.
    return s.copyWith({.profile = s.profile->copyWith({.selectedServerId = server.id, .manualServerSelection = false})});
  };
  co_await _publishAfterStart(std::move(change));
}

}  // namespace tamrik

// Latency refresh and server choice.
#include <algorithm>
#include <QPointer>

#include "common/async.h"
#include "common/off_thread.h"
#include "engine/controller/profile_notifier.h"
#include "engine/controller/road/server_choice.h"
#include "engine/latency/batched_ping_manager.h"
#include "platform/heap_tuning.h"

namespace tamrik {

using namespace controller;

namespace {

// How often a sweep's figures are placed on a worker before a list that keeps
// changing under them has them placed on the window thread.
constexpr int kOffThreadPlacements = 3;
// From this many servers a sweep picks its servers on a worker.
constexpr qsizetype kOffThreadTargetsFrom = 500;
// Up to this many wanted ids are looked for by comparing ids one by one.
constexpr qsizetype kFewWanted = 8;

QList<Server> pickTargets(const QList<Server>& servers, const QSet<QString>& wanted) {
  // A refresh of every server shares the published list instead of copying
  // thousands of servers; a part of it is copied into a list sized up front.
  const bool all = std::all_of(servers.cbegin(), servers.cend(),
                               [&wanted](const Server& s) { return wanted.contains(s.id); });
  if (all) return servers;
  QList<Server> targets;
  targets.reserve(std::min<qsizetype>(wanted.size(), servers.size()));
  if (wanted.size() <= kFewWanted) {
    // A server or two (the selected one, at a start): comparing each id with
    // theirs is cheaper than hashing every id of a long list.
    const QStringList ids(wanted.cbegin(), wanted.cend());
    for (const Server& s : servers)
      if (ids.contains(s.id)) targets.append(s);
    return targets;
  }
  for (const Server& s : servers)
    if (wanted.contains(s.id)) targets.append(s);
  return targets;
}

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
  if (_state().isRefreshingPings && !background) co_return;
  QList<Server> targets;
  const QList<Server> listed = _state().mapServers;
  if (listed.size() < kOffThreadTargetsFrom) {
    targets = _refreshTargets(wantedIds(serverIds));
  } else {
    // Indexing many ids and walking the list would hold up the window (an
    // import starts a sweep of every server it brought): a worker does both.
    std::function<QList<Server>()> pick = [listed, serverIds = std::move(serverIds)] {
      return pickTargets(listed, wantedIds(serverIds));
    };
    auto picking = runOffThread(std::move(pick));
    targets = co_await std::move(picking);
    if (!self) co_return;
    // A foreground refresh may have begun meanwhile.
    if (_state().isRefreshingPings && !background) co_return;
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
  LatencySweepResult result;
  bool failed = false;
  try {
    auto measuring = prober->measureServers(targets);
    result = co_await std::move(measuring);
  } catch (...) {
    if (self) _logPassedOver(QStringLiteral("Latency sweep failed"));
    failed = true;
  }
  if (!self) {
    guard.reset = {};
    co_return;
  }
  if (failed || std::holds_alternative<Failure>(result)) co_return;
  auto figures = std::make_shared<const std::vector<MeasuredLatency>>(
      std::get<std::vector<MeasuredLatency>>(std::move(result)));
  // The figures are placed into the list as it is now on a worker, so the window
  // thread only swaps the finished list in. A list that changed meanwhile (an
  // import) is placed into again: a result made for an older list never
  // replaces a newer one. Should the list keep changing, the last try runs here.
  QList<Server> placed;
  QList<Server> base;
  for (int attempt = 0;; ++attempt) {
    base = _state().mapServers;
    if (attempt == kOffThreadPlacements) {
      placed = placeSweepFigures(base, targets, *figures);
      break;
    }
    std::function<QList<Server>()> work = [base, targets, figures] {
      return placeSweepFigures(base, targets, *figures);
    };
    auto placing = runOffThread(std::move(work));
    placed = co_await std::move(placing);
    if (!self) {
      guard.reset = {};
      co_return;
    }
    if (_state().mapServers.isSharedWith(base)) break;
  }
  ProfileUiStatePatch patch{.mapServers = std::move(placed)};
  if (!background) {
    patch.isRefreshingPings = false;
    guard.reset = {};
  }
  _set(_state().copyWith(patch));
  // The lists the sweep read are let go on a worker: when no page holds them
  // any more, freeing thousands of servers does not hold up the window.
  releaseOffThread(std::make_pair(std::move(targets), std::move(base)));
  giveFreeHeapBackSoon();
}

QList<Server> ProfileNotifier::_refreshTargets(const QSet<QString>& wanted) const {
  return pickTargets(_state().mapServers, wanted);
}

QCoro::Task<> ProfileNotifier::refreshServerPings() {
  const ProfileUiState state = _state();
  if (state.mapServers.isEmpty()) co_return;
  std::function<QStringList()> list = [servers = state.mapServers] {
    QStringList ids;
    ids.reserve(servers.size());
    for (const Server& s : servers) ids.append(s.id);
    return ids;
  };
  QStringList ids;
  if (state.mapServers.size() < kOffThreadTargetsFrom) {
    ids = list();
  } else {
    QPointer<ProfileNotifier> self(this);
    auto listing = runOffThread(std::move(list));
    ids = co_await std::move(listing);
    if (!self) co_return;
  }
  co_await refreshServerPingsFor(std::move(ids), true, false);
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

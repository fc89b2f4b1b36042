/*
 * Starts the controller from its stores and keeps the published ProfileUiState and the stored
 * settings record in step. build runs _runBuild once: it opens the plain store, runs one-time
 * migrations, reads the platform's connection state, restores the record and the secure-store
 * values, and reads the subscription repository; the outcome moves m_status from loading to ready
 * or failed and wakes waiters through statusChanged. Later changes go through _publishAfterStart,
 * which waits for the first state, then _set, which publishes and hands a changed record to
 * _storeRecordInBackground. _setRecord also waits for that write and reverts the state if the
 * store refuses it. Warm-up and logging run in the background without being awaited.
 */
#include "engine/controller/profile_notifier.h"

#include <QCoro/QCoroSignal>

#include "common/async.h"
#include "common/errors.h"
#include "common/text.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "engine/vpn_channel/vpn_platform.h"
#include "platform/write_refusals.h"
#include "servers/subscription/vless_subscription_fetcher.h"

namespace tamrik {

namespace {
// Source tag that _log attaches to every diagnostics line of this controller.
const QString kLogSource = QStringLiteral("ProfileNotifier");
}

ProfileNotifier::ProfileNotifier(ControllerServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
  // Services passed with a null clock get the system clock, so the nowMs read in _runBuild always
  // has a clock to call.
  if (!m_services.clock) m_services.clock = &SystemClock::instance();
}

ProfileNotifier::~ProfileNotifier() {
  // The last record reaches the disk while this object can still take the
  // store's word on it.
  if (_prefs) _prefs->flush();
  // The three connections are cut here so none of their handlers runs against this object while it
  // is being destroyed.
  QObject::disconnect(_statsSubscription);
  QObject::disconnect(_coreStoppedSubscription);
  QObject::disconnect(_subscriptionStateSubscription);
  // dispose is started but not awaited, because a destructor cannot wait; the task keeps running
  // after this object is gone.
  if (_desktopRuntime) fireAndForget(_desktopRuntime->dispose());
}

// Callers always get a state: before the first publication, or after a failed start-up, this is a
// fresh initial state.
ProfileUiState ProfileNotifier::_state() const { return m_value ? *m_value : ProfileUiState::initial(); }

void ProfileNotifier::_set(ProfileUiState next) {
  // A state with no profile gets the initial one, so change functions such as the one in
  // _setRecord can always dereference s.profile.
  if (!next.profile) next.profile = ProfileUiState::initial().profile;
  // Null when nothing has been published yet; in that case any record counts as changed.
  const std::shared_ptr<const Profile> previous = m_value ? m_value->profile : nullptr;
  m_value = std::move(next);
  // Only a state built from the stores may be written back: a publication made
  // after a failed start-up works on the default record and must not replace
  // the user's stored one.
  const bool mayPersist = m_status == Status::ready;
  const std::shared_ptr<const Profile> record = m_value->profile;
  // Listeners see the new state before its write starts, so a refusal arriving later has to be
  // undone by _setRecord.
  emit stateChanged();
  // The record objects are compared by pointer, not by content: a publication that reuses the same
  // profile pointer (a subscription update, a new app list) never reaches the store, while a new
  // Profile object does, and the store then compares texts.
  if (mayPersist && (!previous || previous != record)) _storeRecordInBackground(record);
}

void ProfileNotifier::_storeRecordInBackground(const std::shared_ptr<const Profile>& record) {
  if (!_prefs || !record) return;
  auto write = std::make_shared<RecordWrite>();
  QString text;
  try {
    text = dumpJson(record->toPersistedJson());
  } catch (...) {
    // A record that cannot be serialised leaves a finished, failed write behind, so a _setRecord
    // waiting on m_recordWrite reverts as if the store had refused it.
    write->done = true;
    write->ok = false;
    m_recordWrite = std::move(write);
    return;
  }
  // A publication that changed only what is not stored (the server list, its
  // latencies) writes nothing: the store shows the record it holds or is
  // writing, and a write on its way keeps its word.
  if (_prefs->getString(controller_keys::profileSettings) == text) {
    // A finished write is dropped because the store already holds this text; a pending one stays
    // so a _setRecord that waits on it still learns its outcome.
    if (m_recordWrite && m_recordWrite->done) m_recordWrite.reset();
    return;
  }
  // Replaces any earlier write as the latest one; the earlier write's callback then finds it is no
  // longer current and leaves this one alone.
  m_recordWrite = write;
  QPointer<ProfileNotifier> self(this);
  // The callback captures the write itself, so its latch outlives both this call and, if it comes
  // to that, the notifier; self turns null if the notifier is destroyed first.
  _prefs->setStringInBackground(controller_keys::profileSettings, text, [self, write](bool ok) {
    write->done = true;
    write->ok = ok;
    if (self && self->m_recordWrite == write && ok) self->m_recordWrite.reset();
    // Fired after done and ok are set, so a waiter woken by it reads the final outcome.
    emit write->ended.fired();
  });
}

QCoro::Task<bool> ProfileNotifier::whenReady(std::chrono::milliseconds limit) {
  // Waits for a single statusChanged, at most limit; after a timeout the status is still loading
  // and the result is false.
  if (m_status == Status::loading) {
    QPointer<ProfileNotifier> self(this);
    co_await waitForSignal(this, &ProfileNotifier::statusChanged, limit);
    if (!self) co_return false;
  }
  co_return m_status == Status::ready;
}

QCoro::Task<bool> ProfileNotifier::whenWarmedUp(std::chrono::milliseconds limit) {
  // Waits for warmUpFinished at most limit; if the wait ends first, m_warmedUp is still false and
  // so is the result.
  if (!m_warmedUp) {
    QPointer<ProfileNotifier> self(this);
    co_await waitForSignal(this, &ProfileNotifier::warmUpFinished, limit);
    if (!self) co_return false;
  }
  const bool warmedUp = m_warmedUp;
  co_return warmedUp;
}

QCoro::Task<> ProfileNotifier::_publishAfterStart(StateChange change) {
  QPointer<ProfileNotifier> self(this);
  // The result is not used: the status itself is re-read below, since the controller can be gone,
  // still loading or failed.
  const bool ready = co_await whenReady(m_services.limits.firstStateWait);
  if (!self) co_return;
  // After a failed start-up the change is still applied, but to the initial state, and _set does
  // not persist it because the status is not ready.
  if (m_status == Status::loading) {
    _log(DiagnosticsLogLevel::warn, QStringLiteral("Start-up still running; change dropped"));
    co_return;
  }
  (void)ready;
  // Read now, after the wait: the state may have changed meanwhile.
  std::optional<ProfileUiState> next = change(_state());
  // A change function that returns nothing publishes nothing.
  if (next) _set(std::move(*next));
}

QCoro::Task<> ProfileNotifier::_setRecord(RecordChange change) {
  QPointer<ProfileNotifier> self(this);
  std::shared_ptr<const Profile> before;
  bool published = false;
  StateChange publish = [change = std::move(change), &before, &published](
                            const ProfileUiState& s) -> std::optional<ProfileUiState> {
    std::optional<Profile> record = change(*s.profile);
    if (!record) return std::nullopt;
    before = s.profile;
    published = true;
    return s.copyWith({.profile = std::move(*record)});
  };
  co_await _publishAfterStart(std::move(publish));
  if (!self || !published) co_return;
  // The published record after this change; compared later to tell whether a newer publication has
  // replaced it.
  const std::shared_ptr<const Profile> mine = _state().profile;
  // The write of this change, or of the same stored form before it.
  const std::shared_ptr<RecordWrite> write = m_recordWrite;
  // No write to wait for: the store already held this text, or nothing is persisted (no store, or
  // not ready), so the change stands.
  if (!write) co_return;
  if (!write->done) {
    // Waits without a limit, because the outcome of the write decides whether the change stands.
    co_await waitForSignal(&write->ended, &detail::Latch::fired, std::chrono::milliseconds(-1));
    if (!self) co_return;
  }
  if (write->ok) co_return;
  // The store refused the changed record: the pages show the record it still
  // holds (the one before this change), unless a newer change has been
  // published meanwhile, and whoever made the change is told.
  if (_state().profile == mine) {
    // Written straight to m_value, not through _set, so the reverted record is not handed to the
    // store again; a newer publication (a different pointer) is left in place.
    ProfileUiState reverted = _state();
    reverted.profile = before;
    m_value = std::move(reverted);
    emit stateChanged();
  }
  emit settingRefused();
  // The caller's task ends with this error, after settingRefused has told listeners that the
  // change was undone.
  throw WriteRefusedError();
}

void ProfileNotifier::start() {
  // The failure is dropped here because build already records it in m_status and m_buildError.
  fireAndForget(build(), [](std::exception_ptr) {});
}

QCoro::Task<ProfileUiState> ProfileNotifier::build() {
  // A later caller waits for the first build's outcome instead of starting another.
  if (m_buildStarted) {
    QPointer<ProfileNotifier> self(this);
    // Through a latch of this wait's own: the status may change more than once
    // before the wake-up runs, and only one wake-up may reach this frame.
    if (m_status == Status::loading) {
      co_await waitForSignal(this, &ProfileNotifier::statusChanged, std::chrono::milliseconds(-1));
    }
    // A failed start-up is rethrown as an AppError carrying its stored text; a success returns the
    // current state, which may already differ from the first one.
    if (!self) throw AppError(QStringLiteral("Controller is gone"));
    if (m_status == Status::failed) throw AppError(m_buildError.value_or(QString()));
    ProfileUiState current = _state();
    co_return current;
  }
  // Set before the first await, so a call made while _runBuild is suspended takes the waiting path
  // above.
  m_buildStarted = true;
  std::exception_ptr failure;
  std::optional<ProfileUiState> built;
  try {
    built = co_await _runBuild();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // m_value stays unset; statusChanged wakes every waiter, and the first caller gets the
    // original exception.
    m_status = Status::failed;
    m_buildError = errorTextForm(failure);
    _log(DiagnosticsLogLevel::error, QStringLiteral("Start-up failed"), m_buildError);
    emit statusChanged();
    std::rethrow_exception(failure);
  }
  // Set directly rather than through _set: the first state was read from the stores, so nothing is
  // written back. stateChanged is emitted before statusChanged, so a waiter woken by the status
  // finds the value in place.
  m_value = *built;
  m_status = Status::ready;
  emit stateChanged();
  emit statusChanged();
  ProfileUiState result = *built;
  co_return result;
}

QCoro::Task<ProfileUiState> ProfileNotifier::_runBuild() {
  const ControllerLimits& limits = m_services.limits;
  QPointer<ProfileNotifier> self(this);

  // 1. The plain store; without it every key of ours reads absent.
  if (m_services.preferenceStore) {
    try {
      auto storeTask = m_services.preferenceStore();
      // A failure or a timeout leaves _prefs null; each later read then yields no value and both
      // migrations return at once.
      _prefs = co_await withTimeout(std::move(storeTask), limits.preferenceStore);
    } catch (...) {
      if (self) _logPassedOver(QStringLiteral("Preference store not opened"));
      _prefs.reset();
    }
  }
  // Every await can outlive this object; a destroyed controller fails the build rather than
  // touching its members.
  if (!self) throw AppError(QStringLiteral("Controller is gone"));

  // 2. Analytics, when the analytics client exists.
  try {
    // The analytics getter may throw; start-up carries on without analytics.
    if (m_services.analytics) _analytics = m_services.analytics();
  } catch (...) {
    if (self) _logPassedOver(QStringLiteral("Analytics not available"));
    _analytics.reset();
  }

  // 3. One-time migrations, before anything reads the record.
  co_await _migrateTgBypassDefaultOffOnce();
  // A failure during the privacy sanitize is rethrown and fails the start-up, but only once,
  // because its flag is set first.
  co_await _runPrivacySanitizeOnce();

  // 4. Warm-up, not awaited.
  fireAndForget(_warmUpDependencies());

  // 5. The platform's connection state.
  bool running = false;
  std::optional<VpnRuntimeSnapshot> snapshot;
  bool askRunning = false;
  std::shared_ptr<VpnPlatformInterface> vpn = m_services.vpnService ? m_services.vpnService() : nullptr;
  if (vpn) {
    try {
      auto snapshotTask = vpn->getSnapshot();
      // A snapshot gives both the running flag and the state; no platform plugin means not
      // running; a platform error or a timeout falls back to isRunning. Other exceptions fail the
      // start-up.
      snapshot = co_await withTimeout(std::move(snapshotTask), limits.platformSnapshot);
      running = snapshot->running;
    } catch (const MissingPluginException&) {
      running = false;
    } catch (const PlatformException&) {
      askRunning = true;
    } catch (const TimeoutError&) {
      askRunning = true;
    }
  }
  if (askRunning) running = co_await _safeReadRunningFallback();
  if (!self) throw AppError(QStringLiteral("Controller is gone"));
  // With no snapshot, a fallback answer of running shows as connecting. A snapshot overrides it:
  // disconnecting also maps to connecting and error to disconnected.
  VpnConnectionState connection = running ? VpnConnectionState::connecting : VpnConnectionState::disconnected;
  SessionUsage usage;
  if (snapshot) {
    switch (snapshot->state) {
      case VpnState::connecting:
      case VpnState::disconnecting:
        connection = VpnConnectionState::connecting;
        break;
      case VpnState::connected:
        connection = VpnConnectionState::connected;
        break;
      case VpnState::disconnected:
      case VpnState::error:
        connection = VpnConnectionState::disconnected;
        break;
    }
    // Session usage comes only from a snapshot; otherwise the default usage is published.
    usage = _sessionUsageFromSnapshot(*snapshot, m_services.clock->nowMs());
  }

  // 6-9. The stored record. This controller is built once, so there is no
  // previous value to take the run mode or onboarding from.
  const std::optional<Profile> stored =
      _readPersistedProfile(_prefs ? _prefs->getString(controller_keys::profileSettings) : std::nullopt);
  // A parsed record carries its own run mode; the separate run-mode key is read only when no
  // record could be read.
  const ConnectionRunMode runMode =
      stored ? stored->connectionRunMode
             : _readConnectionRunMode(_prefs ? _prefs->getString(controller_keys::connectionRunMode) : std::nullopt);
  Profile record = stored.value_or(Profile::initial());
  record.connectionRunMode = runMode;
  record.themeMode = ThemeModeOption::dark;  // always dark after a start
  // The addresses are kept only in the secure store.
  record.subscriptionUrls = co_await _restoreSubscriptionUrls();
  if (!self) throw AppError(QStringLiteral("Controller is gone"));

  // 10. Servers and selection. Servers are never stored, so after a start the
  // list is empty until the start-up refresh brings it back: the stored pick is
  // kept for that import, which keeps a selection whose server it brings again
  // (nothing shows as selected meanwhile). A list that is there is chosen from.
  const QList<Server> mapServers = record.savedServers;
  if (!mapServers.isEmpty()) {
    std::optional<QString> selection;
    for (const Server& s : mapServers) {
      // Example: servers a, b with stored pick b keep b; with stored pick z, or none, a is chosen.
      // An empty list leaves the stored pick untouched for the start-up refresh.
      if (record.selectedServerId && s.id == *record.selectedServerId) selection = s.id;
    }
    if (!selection) selection = mapServers.first().id;
    record.selectedServerId = selection;
  }

  // 12 (read before the repository so no wait falls between taking the
  // subscription state and listening to it). The pending import lives in the
  // secure store.
  const bool onboardingSeen = _prefs ? _prefs->getBool(controller_keys::onboardingSeen).value_or(false) : false;
  const bool defaultMapMode = _prefs ? _prefs->getBool(controller_keys::defaultMapMode).value_or(false) : false;
  const std::optional<QString> pendingImport = co_await _restorePendingImport();
  if (!self) throw AppError(QStringLiteral("Controller is gone"));

  // 11. The subscription state, without a limit (the repository is read from
  // the local store); a failure fails the start-up.
  if (!m_services.subscriptionRepository) throw AppError(QStringLiteral("Subscription repository not available"));
  auto repositoryTask = m_services.subscriptionRepository();
  std::shared_ptr<SubscriptionRepository> repository = co_await std::move(repositoryTask);
  if (!self) throw AppError(QStringLiteral("Controller is gone"));
  if (!repository) throw AppError(QStringLiteral("Subscription repository not available"));

  // 13. The first state.
  ProfileUiStatePatch patch;
  patch.onboardingSeen = onboardingSeen;
  patch.defaultMapMode = defaultMapMode;
  patch.pendingImportUrl = pendingImport;
  patch.mapServers = mapServers;
  // The published address starts as a random one from _randomIp.
  patch.currentIp = _randomIp();
  patch.connectionState = connection;
  patch.sessionUsage = usage;
  patch.profile = record;
  patch.subscription = repository->state();
  // Fields not in the patch keep their initial values.
  ProfileUiState first = ProfileUiState::initial().copyWith(patch);

  // 14. Launcher icon (nothing happens on desktop).
  if (m_services.applyLauncherIcon) {
    try {
      m_services.applyLauncherIcon(QStringLiteral("ic_launcher"));
    } catch (...) {
      // Nothing happens on desktop (said above), so nothing can have gone wrong worth telling.
    }
  }
  // 15. Later subscription states.
  _listenToSubscription(repository);
  // 16. Applications, not awaited.
  fireAndForget(reloadAvailableApps());
  // 17. The push switch follows the restored setting.
  fireAndForget(_applyPushNotificationsPreference(record.pushNotificationsEnabled));
  co_return first;
}

void ProfileNotifier::_listenToSubscription(const std::shared_ptr<SubscriptionRepository>& repository) {
  // An earlier connection is cut first, so a repeated call never leaves two handlers publishing
  // each event. With this as the context, Qt also cuts the connection when the notifier is
  // destroyed.
  QObject::disconnect(_subscriptionStateSubscription);
  _subscriptionStateSubscription = QObject::connect(
      repository.get(), &SubscriptionRepository::stateChanged, this, [this](const SubscriptionState& event) {
        // Before the first state exists, the first state itself carries the
        // repository's current value.
        if (m_status != Status::ready) return;
        _set(_state().copyWith({.subscription = event}));
      });
}

QCoro::Task<bool> ProfileNotifier::_safeReadRunningFallback() {
  std::shared_ptr<VpnPlatformInterface> vpn = m_services.vpnService ? m_services.vpnService() : nullptr;
  // No platform service, a missing plugin, a platform error and a timeout all read as not running;
  // other exceptions reach the caller.
  if (!vpn) co_return false;
  bool running = false;
  try {
    auto task = vpn->isRunning();
    running = co_await withTimeout(std::move(task), m_services.limits.runningFallback);
  } catch (const MissingPluginException&) {
    running = false;
  } catch (const PlatformException&) {
    running = false;
  } catch (const TimeoutError&) {
    running = false;
  }
  co_return running;
}

QCoro::Task<> ProfileNotifier::_warmUpDependencies() {
  QPointer<ProfileNotifier> self(this);
  // Each step gets this same limit; a step that fails or times out is logged and the next one
  // runs.
  const auto limit = m_services.limits.warmUpStep;
  // Told on every way out (the steps swallow their own failures).
  struct Finished {
    QPointer<ProfileNotifier> notifier;
    // Runs when the coroutine frame ends by any path; if the notifier is gone it does nothing, so
    // nobody is told.
    ~Finished() {
      if (!notifier) return;
      notifier->m_warmedUp = true;
      emit notifier->warmUpFinished();
    }
  } finished{self};
  if (m_services.userPreferences) {
    try {
      auto task = m_services.userPreferences();
      auto facade = co_await withTimeout(std::move(task), limit);
      if (!self) co_return;
      // Only a non-null service replaces the cached one, so a warm-up that finds nothing keeps
      // what an earlier read stored.
      if (facade) _userPreferences = facade;
    } catch (...) {
      if (self) _logPassedOver(QStringLiteral("User preferences not warmed up"));
    }
  }
  if (!self) co_return;
  if (m_services.subscriptionRepository) {
    try {
      auto task = m_services.subscriptionRepository();
      auto repository = co_await withTimeout(std::move(task), limit);
      if (!self) co_return;
      if (repository) _subscriptionRepository = repository;
    } catch (...) {
      if (self) _logPassedOver(QStringLiteral("Subscription repository not warmed up"));
    }
  }
  if (!self) co_return;
  if (m_services.subscriptionFetcher) {
    try {
      auto task = m_services.subscriptionFetcher();
      auto fetcher = co_await withTimeout(std::move(task), limit);
      if (!self) co_return;
      if (fetcher) _subscriptionFetcher = fetcher;
    } catch (...) {
      if (self) _logPassedOver(QStringLiteral("Subscription fetcher not warmed up"));
    }
  }
  if (!self) co_return;
  if (m_services.regionHealthReporter) {
    try {
      auto task = m_services.regionHealthReporter();
      // The reporter's task is awaited only to run it; it leaves nothing to cache.
      co_await withTimeout(std::move(task), limit);
    } catch (...) {
      if (self) _logPassedOver(QStringLiteral("Region health reporter not warmed up"));
    }
  }
}

QCoro::Task<std::shared_ptr<UserPreferences>> ProfileNotifier::_requireUserPreferences() {
  // A cached facade from warm-up, start-up or an earlier call is returned without waiting.
  if (_userPreferences) {
    std::shared_ptr<UserPreferences> current = _userPreferences;
    co_return current;
  }
  QPointer<ProfileNotifier> self(this);
  std::shared_ptr<UserPreferences> facade;
  if (m_services.userPreferences) {
    try {
      auto task = m_services.userPreferences();
      facade = co_await withTimeout(std::move(task), m_services.limits.userPreferencesRead);
    } catch (...) {
      if (self) _logPassedOver(QStringLiteral("User preferences not read"));
      facade.reset();
    }
  }
  if (!facade) {
    // If the provider failed or gave null, creation is tried; its own failure or timeout reaches
    // the caller unlogged, and a null result becomes an AppError.
    if (!m_services.createUserPreferences) throw AppError(QStringLiteral("User preferences not available"));
    auto task = m_services.createUserPreferences();
    facade = co_await withTimeout(std::move(task), m_services.limits.userPreferencesCreate);
    if (!facade) throw AppError(QStringLiteral("User preferences not available"));
  }
  // Cached only while the notifier still exists; the facade is returned either way.
  if (self) _userPreferences = facade;
  co_return facade;
}

QCoro::Task<QStringList> ProfileNotifier::_restoreSubscriptionUrls() {
  QStringList urls;
  try {
    std::shared_ptr<UserPreferences> facade = _userPreferences;
    if (!facade && m_services.userPreferences) {
      auto task = m_services.userPreferences();
      // A facade fetched here is not cached, unlike in _requireUserPreferences.
      facade = co_await withTimeout(std::move(task), m_services.limits.warmUpStep);
    }
    if (facade) {
      auto read = facade->getSubscriptionUrls();
      urls = co_await withTimeout(std::move(read), m_services.limits.secureRestore);
    }
  } catch (...) {
    _log(DiagnosticsLogLevel::warn, QStringLiteral("Subscription addresses not restored"),
         errorTextForm(std::current_exception()));
    urls.clear();
  }
  co_return urls;
}

QCoro::Task<std::optional<QString>> ProfileNotifier::_restorePendingImport() {
  std::optional<QString> pending;
  std::shared_ptr<SecureStore> secure = m_services.secureStore ? m_services.secureStore() : nullptr;
  if (!secure) co_return pending;
  try {
    auto task = secure->read(controller_keys::pendingImport);
    const SecureRead read = co_await withTimeout(std::move(task), m_services.limits.secureRestore);
    // A stored empty text counts as no pending import.
    if (read.isFound() && !read.value.isEmpty()) pending = read.value;
  } catch (...) {
    _logPassedOver(QStringLiteral("Pending import not read"));
    pending.reset();
  }
  co_return pending;
}

QCoro::Task<> ProfileNotifier::_storePendingImport(std::optional<QString> url) {
  // An older build kept the address in the plain store; it never goes there now.
  if (_prefs) _prefs->remove(controller_keys::pendingImport);
  std::shared_ptr<SecureStore> secure = m_services.secureStore ? m_services.secureStore() : nullptr;
  if (!secure) co_return;
  try {
    // A value writes the address; none removes it. A failure is only logged, so the caller never
    // sees it.
    if (url) {
      auto task = secure->write(controller_keys::pendingImport, *url);
      co_await withTimeout(std::move(task), m_services.limits.secureRestore);
    } else {
      auto task = secure->remove(controller_keys::pendingImport);
      co_await withTimeout(std::move(task), m_services.limits.secureRestore);
    }
  } catch (...) {
    _log(DiagnosticsLogLevel::warn, QStringLiteral("Pending import not stored"),
         errorTextForm(std::current_exception()));
  }
}

QCoro::Task<> ProfileNotifier::_migrateTgBypassDefaultOffOnce() {
  if (!_prefs) co_return;
  // The flag guards the migration: once set, it never runs again.
  if (_prefs->getBool(controller_keys::tgBypassDefaultOff).value_or(false)) co_return;
  try {
    const std::optional<QString> text = _prefs->getString(controller_keys::profileSettings);
    if (text && !trimText(*text).isEmpty()) {
      std::optional<Json> decoded = parseJson(*text);
      if (decoded && decoded->is_object()) {
        auto it = decoded->find("telegramWsProxyEnabled");
        // Example: true, a missing field or a non-boolean value is rewritten to false; an existing
        // false writes nothing. Empty text or text that is not a JSON object writes nothing
        // either.
        const bool alreadyOff = it != decoded->end() && it->is_boolean() && !it->get<bool>();
        if (!alreadyOff) {
          (*decoded)["telegramWsProxyEnabled"] = false;
          _prefs->setString(controller_keys::profileSettings, dumpJson(*decoded));
        }
      }
    }
  } catch (...) {
    _logPassedOver(QStringLiteral("Telegram bypass migration skipped"));
  }
  // Set even when the migration failed, so a record that could not be migrated is never tried
  // again.
  _prefs->setBool(controller_keys::tgBypassDefaultOff, true);
}

QCoro::Task<> ProfileNotifier::_runPrivacySanitizeOnce() {
  if (!_prefs) co_return;
  if (_prefs->getBool(controller_keys::privacySanitized).value_or(false)) co_return;
  QPointer<ProfileNotifier> self(this);
  // A copy of the store pointer, used for the removals and the flag below.
  std::shared_ptr<KeyValueStore> prefs = _prefs;

  std::shared_ptr<UserPreferences> facade = _userPreferences;
  if (!facade && m_services.userPreferences) {
    try {
      auto task = m_services.userPreferences();
      facade = co_await withTimeout(std::move(task), m_services.limits.migrationFacade);
    } catch (...) {
      if (self) _logPassedOver(QStringLiteral("Migration facade not obtained"));
      facade.reset();
    }
  }
  if (!self) co_return;

  std::exception_ptr failure;
  try {
    if (facade) {
      // The facade is cached even though it was fetched only for the migration, so later callers
      // reuse it.
      _userPreferences = facade;
      co_await facade->clearSensitiveSessionData();
    }
    co_await _sanitizePersistedProfileSettings();
    QStringList removals = {controller_keys::pendingImport,
                            controller_keys::serverRepositoryCache,
                            subscription_keys::usedBytes,
                            subscription_keys::limitBytes,
                            subscription_keys::expiryAt,
                            subscription_keys::periodDays};
    const QString prefix = m_services.settings.plainKeyPrefix;
    if (!prefix.isEmpty()) {
      // Indices 1 to 5 are every key but the pending import, so with prefix p_ the list also gets
      // p_ plus the repository cache and the four subscription keys.
      for (int i = 1; i < 6; ++i) removals.append(prefix + removals.at(i));
    }
    for (const QString& key : removals) {
      // The first removal the store reports as failed stops the rest, including the secure-store
      // delete, and fails the sanitize.
      if (!prefs->remove(key)) throw AppError(QStringLiteral("Failed to remove a stored value"));
    }
    // The pending address is kept in the secure store; drop it there as well.
    std::shared_ptr<SecureStore> secure = m_services.secureStore ? m_services.secureStore() : nullptr;
    if (secure) {
      auto task = secure->remove(controller_keys::pendingImport);
      co_await withTimeout(std::move(task), m_services.limits.secureRestore);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Set before the failure is rethrown, so a failing sanitize fails one start-up and is skipped on
  // the next.
  prefs->setBool(controller_keys::privacySanitized, true);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> ProfileNotifier::_sanitizePersistedProfileSettings() {
  if (!_prefs) co_return;
  try {
    const std::optional<QString> text = _prefs->getString(controller_keys::profileSettings);
    if (!text || trimText(*text).isEmpty()) co_return;
    std::optional<Json> decoded = parseJson(*text);
    if (!decoded || !decoded->is_object()) co_return;
    Json& map = *decoded;
    bool changed = false;
    // Only non-empty arrays are emptied, so a record that is already empty is not rewritten.
    for (const char* key : {"savedServers", "favoriteServerIds", "subscriptionUrls"}) {
      auto it = map.find(key);
      if (it != map.end() && it->is_array() && !it->empty()) {
        *it = Json::array();
        changed = true;
      }
    }
    auto selected = map.find("selectedServerId");
    if (selected != map.end() && !selected->is_null()) {
      // Example: a number 42 dumps to text 42 and is nulled; a blank string is left as it is.
      const QString form = selected->is_string() ? jsonToQString(*selected) : dumpJson(*selected);
      if (!trimText(form).isEmpty()) {
        *selected = nullptr;
        changed = true;
      }
    }
    if (changed) _prefs->setString(controller_keys::profileSettings, dumpJson(map));
  } catch (...) {
    _logPassedOver(QStringLiteral("Selected server migration skipped"));
  }
}

QCoro::Task<> ProfileNotifier::reloadAvailableApps() {
  QPointer<ProfileNotifier> self(this);
  QList<AppInfo> apps = co_await _loadInstalledApps();
  if (!self) co_return;
  // The app list is copied into the change, which runs only after start-up has produced the first
  // state.
  StateChange change = [apps](const ProfileUiState& s) -> std::optional<ProfileUiState> {
    return s.copyWith({.availableApps = apps});
  };
  co_await _publishAfterStart(std::move(change));
}

QCoro::Task<QList<AppInfo>> ProfileNotifier::_loadInstalledApps() {
  QList<AppInfo> apps;
  try {
    if (m_services.installedApps) {
      auto task = m_services.installedApps();
      apps = co_await std::move(task);
    }
  } catch (...) {
    _logPassedOver(QStringLiteral("Installed applications not listed"));
    // A failing listing publishes an empty list, while a successful empty listing gives
    // fallbackApps.
    co_return QList<AppInfo>{};
  }
  if (apps.isEmpty()) apps = fallbackApps();
  co_return apps;
}

QCoro::Task<> ProfileNotifier::_applyPushNotificationsPreference(bool enabled) {
  QPointer<ProfileNotifier> self(this);
  try {
    // Without a getter nothing is applied; the getter and setEnabled are awaited without a limit,
    // and any failure is logged.
    if (!m_services.pushNotifications) co_return;
    auto task = m_services.pushNotifications();
    std::shared_ptr<PushNotificationSwitch> push = co_await std::move(task);
    if (push) co_await push->setEnabled(enabled);
  } catch (...) {
    if (self) _logPassedOver(QStringLiteral("Push notification preference not applied"));
  }
}

void ProfileNotifier::_logPassedOver(const QString& step) {
  // Reads std::current_exception, so it must be called from inside a catch block.
  _log(DiagnosticsLogLevel::warn, step, errorTextForm(std::current_exception()));
}

void ProfileNotifier::_log(DiagnosticsLogLevel level, const QString& message, const std::optional<QString>& error) {
  // Without a logger getter every message is dropped.
  if (!m_services.logger) return;
  // The getter and the message parts are passed as parameters, so the task owns copies and does
  // not touch this object, which lets a log line finish after the notifier is destroyed.
  fireAndForget([](AsyncServiceGetter<Logger> getter, DiagnosticsLogLevel lvl, QString msg,
                   std::optional<QString> err) -> QCoro::Task<> {
    auto task = getter();
    std::shared_ptr<Logger> logger = co_await std::move(task);
    if (logger) logger->log(lvl, msg, kLogSource, err);
  }(m_services.logger, level, message, error));
}

}  // namespace tamrik

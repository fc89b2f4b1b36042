/*
 * Implements the fake port's answers. Each override first records its call in a public list or
 * counter. Some calls then wait in gate() until release() when `hold` is set. Each call finally
 * returns the answer field the test set, or throws AppError when a failure flag or text is set.
 * publish() and fail() change what state(), hasState() and buildError() report and emit
 * stateChanged, so a page bound to the port redraws. Stored-map reads and ping refreshes have
 * their own holds, freed by releaseStores() and releasePings(). The free builders derive page
 * states from ProfileUiState::initial() or a given state through copyWith patches.
 */
#include "ui/support/fake_controller_port.h"

#include <QCoro/QCoroSignal>

#include "common/errors.h"
#include "support/async_test.h"

namespace tamrik::test {

FakeControllerPort::FakeControllerPort(QObject* parent) : ControllerPort(parent) {}

// Setting `published` makes hasState() true again after an earlier fail().
void FakeControllerPort::publish(const ProfileUiState& next) {
  current = next;
  published = true;
  emit stateChanged();
}

// Clearing `published` makes hasState() false, and `failedStart` makes buildError() return
// startFailure and startFailed() return true.
void FakeControllerPort::fail(const QString& error) {
  published = false;
  failedStart = true;
  startFailure = error;
  emit stateChanged();
}

void FakeControllerPort::release() {
  // Clearing hold before the signal means calls made after release() pass gate() without waiting;
  // only calls already waiting get the signal.
  hold = false;
  emit released();
  // Held calls resume from the event loop.
  spinFor(std::chrono::milliseconds(5));
}

// Frees only the stored-map reads; `hold` and the gated calls are untouched.
void FakeControllerPort::releaseStores() {
  holdStores = false;
  emit storesReleased();
  spinFor(std::chrono::milliseconds(5));
}

// Frees only the ping refreshes, the same way releaseStores() frees the stored-map reads.
void FakeControllerPort::releasePings() {
  holdPings = false;
  emit pingsReleased();
  spinFor(std::chrono::milliseconds(5));
}

// `hold` is checked once on entry, so a call that began while it was false never waits, even if
// the test sets it later.
QCoro::Task<> FakeControllerPort::gate() {
  if (hold) co_await qCoro(this, &FakeControllerPort::released);
}

QCoro::Task<std::optional<QString>> FakeControllerPort::toggleConnection() {
  ++toggleCalls;
  co_await gate();
  // The answer is read after the wait, so a test may change toggleAnswer while the call is held
  // and the call returns the new value.
  std::optional<QString> answer = toggleAnswer;
  co_return answer;
}

QCoro::Task<ImportResult> FakeControllerPort::importVlessSourceDetailed(QString source, ImportMode mode) {
  // Recorded before the gate, so a held import already shows in importCalls.
  importCalls << source;
  importModes << mode;
  co_await gate();
  // Checked after the gate, so a held import throws only once released.
  if (throwOnImport) throw AppError(QStringLiteral("disk full"));
  ImportResult answer = importAnswer;
  // A successful answer also publishes a state with the pending import URL cleared, emitting
  // stateChanged; a failed answer leaves the state alone.
  if (answer.success) {
    ProfileUiStatePatch patch;
    patch.clearPendingImportUrl = true;
    publish(current.copyWith(patch));
  }
  co_return answer;
}

QCoro::Task<ImportResult> FakeControllerPort::importFromClipboard(ImportMode mode) {
  // Shares importModes with field imports, so the order across both kinds is kept; the state never
  // changes here, even on success.
  ++clipboardImportCalls;
  importModes << mode;
  co_await gate();
  ImportResult answer = clipboardAnswer;
  co_return answer;
}

QCoro::Task<> FakeControllerPort::clearPendingImport() {
  // Never waits on `hold`; it always publishes, so hasState() becomes true.
  ++clearPendingCalls;
  ProfileUiStatePatch patch;
  patch.clearPendingImportUrl = true;
  publish(current.copyWith(patch));
  co_return;
}

QCoro::Task<QMap<QString, QStringList>> FakeControllerPort::subscriptionServerIds() {
  ++serverIdReads;
  // Never held and never throws; the test's map is returned as it stands.
  QMap<QString, QStringList> ids = storedServerIds;
  co_return ids;
}

QCoro::Task<> FakeControllerPort::setConnectionRunMode(ConnectionRunMode mode) {
  // Recorded in both lists before the failure check, so a failing write still shows in
  // settingCalls; this setter is not gated.
  runModeCalls << mode;
  settingCalls << QStringLiteral("setConnectionRunMode(%1)").arg(toString(mode));
  if (settingFailure) throw AppError(*settingFailure);
  co_return;
}

QCoro::Task<> FakeControllerPort::setMapMode(bool value) {
  settingCalls << QStringLiteral("setMapMode(%1)").arg(value ? QStringLiteral("true") : QStringLiteral("false"));
  // The only one of the three setters that waits on `hold`; its failure is thrown after release.
  co_await gate();
  if (settingFailure) throw AppError(*settingFailure);
}

QCoro::Task<> FakeControllerPort::setOnboardingSeen() {
  settingCalls << QStringLiteral("setOnboardingSeen()");
  if (settingFailure) throw AppError(*settingFailure);
  co_return;
}

QCoro::Task<> FakeControllerPort::selectServer(Server server) {
  // Records the id only; the published state's selection does not change.
  selectedIds << server.id;
  co_return;
}

QCoro::Task<> FakeControllerPort::setTelegramBypassIp(QString ip) {
  tunnelCalls << QStringLiteral("ip:") + ip;
  // The endpoint setters wait on `hold` after recording; the domain setters below never wait.
  co_await gate();
}

QCoro::Task<> FakeControllerPort::setTelegramBypassPort(int port) {
  tunnelCalls << QStringLiteral("port:") + QString::number(port);
  co_await gate();
}

QCoro::Task<> FakeControllerPort::setVpnIncludedDomains(QStringList domains) {
  // The list is joined with '|', e.g. {"a.com", "b.org"} gives "included:a.com|b.org"; an empty
  // list gives "included:".
  tunnelCalls << QStringLiteral("included:") + domains.join(u'|');
  co_return;
}

QCoro::Task<> FakeControllerPort::setVpnExcludedDomains(QStringList domains) {
  tunnelCalls << QStringLiteral("excluded:") + domains.join(u'|');
  co_return;
}

QCoro::Task<> FakeControllerPort::refreshServerPingsFor(QStringList serverIds, bool background) {
  pingCalls.append({serverIds, background});
  // Waits only on holdPings, never on `hold`.
  if (holdPings) co_await qCoro(this, &FakeControllerPort::pingsReleased);
}

QCoro::Task<SubscriptionStores> FakeControllerPort::subscriptionStores() {
  ++storeReads;
  // storeReads counts the read before the hold; throwOnStores is checked after release, so a held
  // read fails only once released.
  if (holdStores) co_await qCoro(this, &FakeControllerPort::storesReleased);
  if (throwOnStores) throw AppError(QStringLiteral("store unavailable"));
  SubscriptionStores answer = stores;
  co_return answer;
}

QCoro::Task<> FakeControllerPort::setAppBypassMode(AppBypassMode mode) {
  bypassModeCalls << mode;
  co_return;
}

QCoro::Task<> FakeControllerPort::toggleAppExclusion(QString appId) {
  exclusionToggles << appId;
  co_return;
}

QCoro::Task<> FakeControllerPort::toggleAppPrioritization(QString appId) {
  prioritizationToggles << appId;
  co_return;
}

QCoro::Task<> FakeControllerPort::reloadAvailableApps() {
  ++reloadAppsCalls;
  co_return;
}

Server makeServer(const QString& id, const QString& name, const QString& country, const QString& city, int ping) {
  Server server;
  server.id = id;
  server.name = name;
  server.countryCode = country;
  server.city = city;
  server.ping = ping;
  return server;
}

ProfileUiState stateWith(const QList<Server>& servers, std::optional<QString> selectedId, VpnConnectionState connection,
                         std::optional<QString> connectedId) {
  // Starts from the initial state and copies its profile, so initial() must carry a profile; the
  // same server list becomes both the saved servers and the map servers.
  auto state = ProfileUiState::initial();
  Profile record = *state.profile;
  record.savedServers = servers;
  record.selectedServerId = selectedId;
  ProfileUiStatePatch patch;
  patch.profile = record;
  patch.mapServers = servers;
  patch.connectionState = connection;
  patch.connectedServerId = connectedId;
  return state.copyWith(patch);
}

ProfileUiState withSubscriptionUrls(const ProfileUiState& state, const QStringList& urls) {
  // Keeps the other fields of the given state and replaces its profile with a copy that has the
  // new URLs.
  Profile record = *state.profile;
  record.subscriptionUrls = urls;
  ProfileUiStatePatch patch;
  patch.profile = record;
  return state.copyWith(patch);
}

ProfileUiState withLanguage(const ProfileUiState& state, const QString& code) {
  Profile record = *state.profile;
  record.languageCode = code;
  ProfileUiStatePatch patch;
  patch.profile = record;
  return state.copyWith(patch);
}

ProfileUiState withApps(const QList<AppInfo>& apps, AppBypassMode mode, const QStringList& excluded,
                        const QStringList& prioritized, const QString& language) {
  // Built from the initial state, not from a given one, so earlier builders' changes are not kept.
  auto state = ProfileUiState::initial();
  Profile record = *state.profile;
  record.appBypassMode = mode;
  record.excludedApps = excluded;
  record.prioritizedApps = prioritized;
  record.languageCode = language;
  ProfileUiStatePatch patch;
  patch.profile = record;
  patch.availableApps = apps;
  return state.copyWith(patch);
}

ProfileUiState withStartView(const ProfileUiState& state, bool mapMode, ConnectionRunMode runMode) {
  Profile record = *state.profile;
  // The run mode lives in the profile, while the map choice is the state's defaultMapMode.
  record.connectionRunMode = runMode;
  ProfileUiStatePatch patch;
  patch.profile = record;
  patch.defaultMapMode = mapMode;
  return state.copyWith(patch);
}

}  // namespace tamrik::test

#include "ui/controller/profile_adapter.h"

#include "common/async.h"
#include "engine/controller/profile_notifier.h"
#include "ui/home/controller_port.h"

namespace tamrik {

namespace {
QVariant optionalText(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }
QVariant optionalNumber(const std::optional<qint64>& value) { return value ? QVariant(double(*value)) : QVariant(); }
}  // namespace

ProfileAdapter::ProfileAdapter(ProfileNotifier* notifier, QObject* parent) : QObject(parent), m_notifier(notifier) {
  if (m_notifier) {
    QObject::connect(m_notifier, &ProfileNotifier::stateChanged, this, &ProfileAdapter::stateChanged);
    QObject::connect(m_notifier, &ProfileNotifier::statusChanged, this, &ProfileAdapter::statusChanged);
    QObject::connect(m_notifier, &ProfileNotifier::statusChanged, this, &ProfileAdapter::stateChanged);
    QObject::connect(m_notifier, &ProfileNotifier::settingRefused, this, &ProfileAdapter::writeRefused);
  }
}

ProfileAdapter::ProfileAdapter(ui::ControllerPort* port, QObject* parent) : QObject(parent), m_port(port) {
  if (!m_port) return;
  ui::registerControllerPort(this, m_port);
  QObject::connect(m_port, &ui::ControllerPort::stateChanged, this, &ProfileAdapter::statusChanged);
  QObject::connect(m_port, &ui::ControllerPort::stateChanged, this, &ProfileAdapter::stateChanged);
}

#define TAMRIK_STATE \
  (m_notifier ? m_notifier->state() : m_port ? m_port->state() : ProfileUiState::initial())
#define TAMRIK_RECORD (*TAMRIK_STATE.profile)

QString ProfileAdapter::status() const {
  if (m_port && !m_notifier) {
    if (m_port->startFailed()) return QStringLiteral("failed");
    return m_port->hasState() ? QStringLiteral("ready") : QStringLiteral("loading");
  }
  if (!m_notifier) return QStringLiteral("loading");
  switch (m_notifier->status()) {
    case ProfileNotifier::Status::loading:
      return QStringLiteral("loading");
    case ProfileNotifier::Status::ready:
      return QStringLiteral("ready");
    case ProfileNotifier::Status::failed:
      return QStringLiteral("failed");
  }
  return QStringLiteral("loading");
}
bool ProfileAdapter::ready() const { return status() == QLatin1String("ready"); }
QString ProfileAdapter::buildError() const {
  if (m_port && !m_notifier) return m_port->buildError().value_or(QString());
  return m_notifier ? m_notifier->buildError().value_or(QString()) : QString();
}
QString ProfileAdapter::connectionState() const { return toString(TAMRIK_STATE.connectionState); }
QVariant ProfileAdapter::connectedServerId() const { return optionalText(TAMRIK_STATE.connectedServerId); }
QVariant ProfileAdapter::connectedServer() const {
  const auto server = TAMRIK_STATE.connectedServer();
  return server ? QVariant(serverToMap(*server)) : QVariant();
}
QVariant ProfileAdapter::selectedServerId() const { return optionalText(TAMRIK_RECORD.selectedServerId); }
QVariant ProfileAdapter::selectedServer() const {
  const auto server = TAMRIK_STATE.selectedServer();
  return server ? QVariant(serverToMap(*server)) : QVariant();
}
QVariantList ProfileAdapter::mapServers() const {
  QVariantList out;
  for (const Server& s : TAMRIK_STATE.mapServers) out.append(serverToMap(s));
  return out;
}
int ProfileAdapter::serverCount() const { return int(TAMRIK_STATE.mapServers.size()); }
QVariantList ProfileAdapter::availableApps() const {
  QVariantList out;
  for (const AppInfo& a : TAMRIK_STATE.availableApps) {
    out.append(QVariantMap{{QStringLiteral("packageName"), a.packageName}, {QStringLiteral("appName"), a.appName}});
  }
  return out;
}
double ProfileAdapter::sessionRxBytes() const { return double(TAMRIK_STATE.sessionUsage.rxBytes); }
double ProfileAdapter::sessionTxBytes() const { return double(TAMRIK_STATE.sessionUsage.txBytes); }
double ProfileAdapter::sessionStartedAtMs() const { return double(TAMRIK_STATE.sessionUsage.startedAtMs); }
bool ProfileAdapter::isRefreshingPings() const { return TAMRIK_STATE.isRefreshingPings; }
QString ProfileAdapter::currentIp() const { return TAMRIK_STATE.currentIp; }
bool ProfileAdapter::onboardingSeen() const { return TAMRIK_STATE.onboardingSeen; }
bool ProfileAdapter::defaultMapMode() const { return TAMRIK_STATE.defaultMapMode; }
QVariant ProfileAdapter::pendingImportUrl() const { return optionalText(TAMRIK_STATE.pendingImportUrl); }
double ProfileAdapter::subscriptionUsedBytes() const { return double(TAMRIK_STATE.subscription.usedBytes); }
QVariant ProfileAdapter::subscriptionTotalBytes() const { return optionalNumber(TAMRIK_STATE.subscription.totalBytes); }
QVariant ProfileAdapter::subscriptionExpiryAtMs() const { return optionalNumber(TAMRIK_STATE.subscription.expiryAtMs); }
QVariant ProfileAdapter::subscriptionPeriodDays() const { return optionalNumber(TAMRIK_STATE.subscription.periodDays); }
QString ProfileAdapter::profileName() const { return TAMRIK_RECORD.profileName; }
QVariant ProfileAdapter::avatarUri() const { return optionalText(TAMRIK_RECORD.avatarUri); }
QString ProfileAdapter::languageCode() const { return TAMRIK_RECORD.languageCode; }
QString ProfileAdapter::themeMode() const { return toString(TAMRIK_RECORD.themeMode); }
QString ProfileAdapter::actionButtonsPlacement() const { return toString(TAMRIK_RECORD.actionButtonsPlacement); }
QString ProfileAdapter::connectionRunMode() const { return toString(TAMRIK_RECORD.connectionRunMode); }
QString ProfileAdapter::corePreference() const { return toString(TAMRIK_RECORD.corePreference); }
QString ProfileAdapter::encryptionLevel() const { return toString(TAMRIK_RECORD.encryptionLevel); }
QString ProfileAdapter::performanceMode() const { return toString(TAMRIK_RECORD.performanceMode); }
QString ProfileAdapter::appBypassMode() const { return toString(TAMRIK_RECORD.appBypassMode); }
QString ProfileAdapter::uiFontFamily() const { return toString(TAMRIK_RECORD.uiFontFamily); }
QString ProfileAdapter::uiFontScale() const { return toString(TAMRIK_RECORD.uiFontScale); }
double ProfileAdapter::uiFontScaleFactor() const { return scaleFactor(TAMRIK_RECORD.uiFontScale); }
bool ProfileAdapter::pushNotificationsEnabled() const { return TAMRIK_RECORD.pushNotificationsEnabled; }
bool ProfileAdapter::fastTrackEnabled() const { return TAMRIK_RECORD.fastTrackEnabled; }
bool ProfileAdapter::autoMtuEnabled() const { return TAMRIK_RECORD.autoMtuEnabled; }
bool ProfileAdapter::fragmentationEnabled() const { return TAMRIK_RECORD.fragmentationEnabled; }
bool ProfileAdapter::muxEnabled() const { return TAMRIK_RECORD.muxEnabled; }
bool ProfileAdapter::animationsEnabled() const { return TAMRIK_RECORD.uiAnimationsEnabled; }
bool ProfileAdapter::parallelTunnelingEnabled() const { return TAMRIK_RECORD.parallelTunnelingEnabled; }
bool ProfileAdapter::dynamicMimicryEnabled() const { return TAMRIK_RECORD.dynamicMimicryEnabled; }
bool ProfileAdapter::ruAppGuardEnabled() const { return TAMRIK_RECORD.ruAppGuardEnabled; }
bool ProfileAdapter::gamingRoutingEnabled() const { return TAMRIK_RECORD.gamingRoutingEnabled; }
bool ProfileAdapter::telegramWsProxyEnabled() const { return TAMRIK_RECORD.telegramWsProxyEnabled; }
int ProfileAdapter::telegramBypassPort() const { return TAMRIK_RECORD.telegramBypassPort; }
QString ProfileAdapter::telegramBypassIp() const { return TAMRIK_RECORD.telegramBypassIp; }
bool ProfileAdapter::manualServerSelection() const { return TAMRIK_RECORD.manualServerSelection; }
QStringList ProfileAdapter::excludedApps() const { return TAMRIK_RECORD.excludedApps; }
QStringList ProfileAdapter::prioritizedApps() const { return TAMRIK_RECORD.prioritizedApps; }
QStringList ProfileAdapter::vpnExcludedDomains() const { return TAMRIK_RECORD.vpnExcludedDomains; }
QStringList ProfileAdapter::vpnIncludedDomains() const { return TAMRIK_RECORD.vpnIncludedDomains; }
QStringList ProfileAdapter::favoriteServerIds() const { return TAMRIK_RECORD.favoriteServerIds; }
QStringList ProfileAdapter::subscriptionUrls() const { return TAMRIK_RECORD.subscriptionUrls; }

#undef TAMRIK_RECORD
#undef TAMRIK_STATE

QVariantMap ProfileAdapter::serverToMap(const Server& s) {
  return {{QStringLiteral("id"), s.id},
          {QStringLiteral("name"), s.name},
          {QStringLiteral("countryCode"), s.countryCode},
          {QStringLiteral("city"), s.city},
          {QStringLiteral("latitude"), s.latitude},
          {QStringLiteral("longitude"), s.longitude},
          {QStringLiteral("ping"), s.ping},
          {QStringLiteral("load"), s.load},
          {QStringLiteral("ipAddress"), s.ipAddress},
          {QStringLiteral("isAvailable"), s.isAvailable},
          {QStringLiteral("isEnabled"), s.isEnabled},
          {QStringLiteral("isLockdown"), s.isLockdown},
          {QStringLiteral("autoRecommended"), s.autoRecommended}};
}

QVariant ProfileAdapter::serverById(const QString& serverId) const {
  if (!m_notifier) return {};
  for (const Server& s : m_notifier->state().mapServers) {
    if (s.id == serverId) return serverToMap(s);
  }
  return {};
}

// Runs a controller operation whose outcome nobody waits for here; the
// operations catch their own failures.
#define TAMRIK_RUN(call)                        \
  do {                                          \
    if (m_notifier) fireAndForget(m_notifier->call); \
  } while (false)

void ProfileAdapter::setCorePreference(const QString& name) {
  if (auto v = enumFromString<CorePreference>(name)) TAMRIK_RUN(setCorePreference(*v));
}
void ProfileAdapter::setFastTrackEnabled(bool value) { TAMRIK_RUN(setFastTrackEnabled(value)); }
void ProfileAdapter::setAutoMtuEnabled(bool value) { TAMRIK_RUN(setAutoMtuEnabled(value)); }
void ProfileAdapter::setFragmentationEnabled(bool value) { TAMRIK_RUN(setFragmentationEnabled(value)); }
void ProfileAdapter::setMuxEnabled(bool value) { TAMRIK_RUN(setMuxEnabled(value)); }
void ProfileAdapter::setAnimationsEnabled(bool value) { TAMRIK_RUN(setAnimationsEnabled(value)); }
void ProfileAdapter::setUiFontFamily(const QString& name) {
  if (auto v = enumFromString<UiFontFamily>(name)) TAMRIK_RUN(setUiFontFamily(*v));
}
void ProfileAdapter::setUiFontScale(const QString& name) {
  if (auto v = enumFromString<UiFontScale>(name)) TAMRIK_RUN(setUiFontScale(*v));
}
void ProfileAdapter::setPushNotificationsEnabled(bool value) { TAMRIK_RUN(setPushNotificationsEnabled(value)); }
void ProfileAdapter::setThemeMode(const QString& name) {
  if (auto v = enumFromString<ThemeModeOption>(name)) TAMRIK_RUN(setThemeMode(*v));
}
void ProfileAdapter::setLanguage(const QString& code) { TAMRIK_RUN(setLanguage(code)); }
void ProfileAdapter::setParallelTunnelingEnabled(bool value) { TAMRIK_RUN(setParallelTunnelingEnabled(value)); }
void ProfileAdapter::setDynamicMimicryEnabled(bool value) { TAMRIK_RUN(setDynamicMimicryEnabled(value)); }
void ProfileAdapter::setVpnExcludedDomains(const QStringList& domains) { TAMRIK_RUN(setVpnExcludedDomains(domains)); }
void ProfileAdapter::setVpnIncludedDomains(const QStringList& domains) { TAMRIK_RUN(setVpnIncludedDomains(domains)); }
void ProfileAdapter::setRuAppGuardEnabled(bool value) { TAMRIK_RUN(setRuAppGuardEnabled(value)); }
void ProfileAdapter::setTelegramWsProxyEnabled(bool value) { TAMRIK_RUN(setTelegramWsProxyEnabled(value)); }
void ProfileAdapter::setTelegramBypassPort(int port) { TAMRIK_RUN(setTelegramBypassPort(port)); }
void ProfileAdapter::setTelegramBypassIp(const QString& ip) { TAMRIK_RUN(setTelegramBypassIp(ip)); }
void ProfileAdapter::setGamingRoutingEnabled(bool value) { TAMRIK_RUN(setGamingRoutingEnabled(value)); }
void ProfileAdapter::setAppBypassMode(const QString& name) {
  if (auto v = enumFromString<AppBypassMode>(name)) TAMRIK_RUN(setAppBypassMode(*v));
}
void ProfileAdapter::toggleAppExclusion(const QString& appId) { TAMRIK_RUN(toggleAppExclusion(appId)); }
void ProfileAdapter::toggleAppPrioritization(const QString& appId) { TAMRIK_RUN(toggleAppPrioritization(appId)); }
void ProfileAdapter::setConnectionRunMode(const QString& name) {
  if (auto v = enumFromString<ConnectionRunMode>(name)) TAMRIK_RUN(setConnectionRunMode(*v));
}
void ProfileAdapter::setOnboardingSeen() { TAMRIK_RUN(setOnboardingSeen()); }
void ProfileAdapter::setMapMode(bool value) { TAMRIK_RUN(setMapMode(value)); }
void ProfileAdapter::reloadAvailableApps() { TAMRIK_RUN(reloadAvailableApps()); }
void ProfileAdapter::setPendingImportUrl(const QString& url) { TAMRIK_RUN(setPendingImportUrl(url)); }
void ProfileAdapter::consumePendingImport() { TAMRIK_RUN(consumePendingImport()); }
void ProfileAdapter::refreshServerPings() { TAMRIK_RUN(refreshServerPings()); }
void ProfileAdapter::refreshServerPingsFor(const QStringList& serverIds, bool background) {
  TAMRIK_RUN(refreshServerPingsFor(serverIds, !background, background));
}
void ProfileAdapter::selectServer(const QString& serverId) {
  if (!m_notifier) return;
  for (const Server& s : m_notifier->state().mapServers) {
    if (s.id == serverId) {
      fireAndForget(m_notifier->selectServer(s));
      return;
    }
  }
}
void ProfileAdapter::disconnectVpn() { TAMRIK_RUN(disconnect()); }

#undef TAMRIK_RUN

namespace {
// Keeps the busy counters right and reports the outcome, unless the adapter is gone.
template <typename Run, typename Done>
QCoro::Task<> track(QPointer<ProfileAdapter> self, int* counter, Run run, Done done) {
  ++*counter;
  emit self->busyChanged();
  auto result = co_await run();
  if (!self) co_return;
  --*counter;
  emit self->busyChanged();
  done(result);
}
}  // namespace

void ProfileAdapter::importSource(const QString& source) {
  if (!m_notifier) return;
  QPointer<ProfileNotifier> n = m_notifier;
  QPointer<ProfileAdapter> self(this);
  fireAndForget(track(
      self, &m_imports, [n, source]() { return n->importVlessSourceDetailed(source); },
      [self](const ImportResult& r) { emit self->importFinished(r.success, r.message); }));
}

void ProfileAdapter::importFromClipboard() {
  if (!m_notifier) return;
  QPointer<ProfileNotifier> n = m_notifier;
  QPointer<ProfileAdapter> self(this);
  fireAndForget(track(
      self, &m_imports, [n]() { return n->importFromClipboard(); },
      [self](const ImportResult& r) { emit self->importFinished(r.success, r.message); }));
}

void ProfileAdapter::toggleConnection() {
  if (!m_notifier) return;
  QPointer<ProfileNotifier> n = m_notifier;
  QPointer<ProfileAdapter> self(this);
  fireAndForget(track(
      self, &m_connections, [n]() { return n->toggleConnection(); },
      [self](const std::optional<QString>& e) { emit self->connectionFinished(e.value_or(QString())); }));
}

void ProfileAdapter::connectToServer(const QString& serverId) {
  if (!m_notifier) return;
  QPointer<ProfileNotifier> n = m_notifier;
  QPointer<ProfileAdapter> self(this);
  fireAndForget(track(
      self, &m_connections, [n, serverId]() { return n->connect(serverId); },
      [self](const std::optional<QString>& e) { emit self->connectionFinished(e.value_or(QString())); }));
}

}  // namespace tamrik

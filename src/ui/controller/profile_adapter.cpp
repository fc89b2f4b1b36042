/*
 * Shows the profile state to the pages as values QML can read, and turns the pages' calls into
 * controller operations. An adapter is built over either a ProfileNotifier or a ControllerPort.
 * Getters read the notifier's state when there is one, else the port's, else the initial state.
 * Operations and the lookup by id need the notifier and do nothing without one. The per-setting
 * getters and setters come from the settings macro and convert through toView and fromView.
 * Imports and connections run as tracked tasks that raise busy counters while pending and report
 * their outcome by signal.
 */
#include "ui/controller/profile_adapter.h"

#include <type_traits>

#include "common/async.h"
#include "engine/controller/profile_notifier.h"
#include "ui/home/controller_port.h"

namespace tamrik {

namespace {
// An unset value becomes an invalid QVariant, which QML reads as undefined.
QVariant optionalText(const std::optional<QString>& value) { return value ? QVariant(*value) : QVariant(); }
// The number is handed over as a double, the number type QML reads.
QVariant optionalNumber(const std::optional<qint64>& value) { return value ? QVariant(double(*value)) : QVariant(); }

// A record value as the pages see it, and back.
bool toView(bool value) { return value; }
// Plain types pass to the pages unchanged; only optional texts and enums are converted.
int toView(int value) { return value; }
QString toView(const QString& value) { return value; }
QVariant toView(const OptionalText& value) { return optionalText(value); }
QStringList toView(const QStringList& value) { return value; }
// An enum reaches the pages as its text through toString.
template <typename E>
  requires std::is_enum_v<E>
QString toView(E value) {
  return toString(value);
}

// From a page's value back to a record value. An enum text goes through enumFromString, and a
// result with no value makes the setter do nothing. Other types are built straight from the value
// and always give one.
template <typename T, typename V>
std::optional<T> fromView(const V& value) {
  if constexpr (std::is_enum_v<T>) {
    return enumFromString<T>(value);
  } else {
    return T(value);
  }
}
}  // namespace

ProfileAdapter::ProfileAdapter(ProfileNotifier* notifier, QObject* parent) : QObject(parent), m_notifier(notifier) {
  if (m_notifier) {
    QObject::connect(m_notifier, &ProfileNotifier::stateChanged, this, &ProfileAdapter::stateChanged);
    QObject::connect(m_notifier, &ProfileNotifier::statusChanged, this, &ProfileAdapter::statusChanged);
    // statusChanged is also forwarded as stateChanged, so properties tied to stateChanged are read
    // again after a status change.
    QObject::connect(m_notifier, &ProfileNotifier::statusChanged, this, &ProfileAdapter::stateChanged);
    // A setting the notifier refuses reaches the pages as writeRefused.
    QObject::connect(m_notifier, &ProfileNotifier::settingRefused, this, &ProfileAdapter::writeRefused);
  }
}

ProfileAdapter::ProfileAdapter(ui::ControllerPort* port, QObject* parent) : QObject(parent), m_port(port) {
  // Without a port the adapter stays empty, and its getters read the initial state.
  if (!m_port) return;
  ui::registerControllerPort(this, m_port);
  QObject::connect(m_port, &ui::ControllerPort::stateChanged, this, &ProfileAdapter::statusChanged);
  QObject::connect(m_port, &ui::ControllerPort::stateChanged, this, &ProfileAdapter::stateChanged);
}

// Evaluated anew by each getter: the notifier's state first, then the port's, then the initial
// state.
#define TAMRIK_STATE \
  (m_notifier ? m_notifier->state() : m_port ? m_port->state() : ProfileUiState::initial())
// Reads the state's profile record; the getters that use it expect the profile to hold a value.
#define TAMRIK_RECORD (*TAMRIK_STATE.profile)

QString ProfileAdapter::status() const {
  // Over a port alone, status comes from the port: "failed" when its start failed, "ready" once it
  // has a state, "loading" before that.
  if (m_port && !m_notifier) {
    if (m_port->startFailed()) return QStringLiteral("failed");
    return m_port->hasState() ? QStringLiteral("ready") : QStringLiteral("loading");
  }
  // With neither source the pages keep seeing "loading".
  if (!m_notifier) return QStringLiteral("loading");
  switch (m_notifier->status()) {
    case ProfileNotifier::Status::loading:
      return QStringLiteral("loading");
    case ProfileNotifier::Status::ready:
      return QStringLiteral("ready");
    case ProfileNotifier::Status::failed:
      return QStringLiteral("failed");
  }
  // Reached only for a status outside the three cases above.
  return QStringLiteral("loading");
}
// Derived from status(), so it follows the same three sources and rules.
bool ProfileAdapter::ready() const { return status() == QLatin1String("ready"); }
// An empty text when there is no build error, with either source.
QString ProfileAdapter::buildError() const {
  if (m_port && !m_notifier) return m_port->buildError().value_or(QString());
  return m_notifier ? m_notifier->buildError().value_or(QString()) : QString();
}
QString ProfileAdapter::connectionState() const { return toString(TAMRIK_STATE.connectionState); }
QVariant ProfileAdapter::connectedServerId() const { return optionalText(TAMRIK_STATE.connectedServerId); }
// The server as a map, or undefined when the state has none connected.
QVariant ProfileAdapter::connectedServer() const {
  const auto server = TAMRIK_STATE.connectedServer();
  return server ? QVariant(serverToMap(*server)) : QVariant();
}
QVariant ProfileAdapter::selectedServer() const {
  const auto server = TAMRIK_STATE.selectedServer();
  return server ? QVariant(serverToMap(*server)) : QVariant();
}
// One map per server, in the state's order.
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
// Byte counts and times reach the pages as doubles.
double ProfileAdapter::sessionRxBytes() const { return double(TAMRIK_STATE.sessionUsage.rxBytes); }
double ProfileAdapter::sessionTxBytes() const { return double(TAMRIK_STATE.sessionUsage.txBytes); }
double ProfileAdapter::sessionStartedAtMs() const { return double(TAMRIK_STATE.sessionUsage.startedAtMs); }
bool ProfileAdapter::isRefreshingPings() const { return TAMRIK_STATE.isRefreshingPings; }
QString ProfileAdapter::currentIp() const { return TAMRIK_STATE.currentIp; }
bool ProfileAdapter::onboardingSeen() const { return TAMRIK_STATE.onboardingSeen; }
bool ProfileAdapter::defaultMapMode() const { return TAMRIK_STATE.defaultMapMode; }
QVariant ProfileAdapter::pendingImportUrl() const { return optionalText(TAMRIK_STATE.pendingImportUrl); }
double ProfileAdapter::subscriptionUsedBytes() const { return double(TAMRIK_STATE.subscription.usedBytes); }
// Subscription limits that are unset reach the pages as undefined rather than zero.
QVariant ProfileAdapter::subscriptionTotalBytes() const { return optionalNumber(TAMRIK_STATE.subscription.totalBytes); }
QVariant ProfileAdapter::subscriptionExpiryAtMs() const { return optionalNumber(TAMRIK_STATE.subscription.expiryAtMs); }
QVariant ProfileAdapter::subscriptionPeriodDays() const { return optionalNumber(TAMRIK_STATE.subscription.periodDays); }
// For each setting row, the view column picks a getter: shown gives viewName(), which returns the
// record field through toView, and hidden gives none.
#define TAMRIK_ADAPTER_GETTER_DEFINITION_shown(field, Type, viewName) \
  TAMRIK_VIEW_TYPE_##Type ProfileAdapter::viewName() const { return toView(TAMRIK_RECORD.field); }
#define TAMRIK_ADAPTER_GETTER_DEFINITION_hidden(field, Type, viewName)
#define TAMRIK_ADAPTER_GETTER_DEFINITION(field, Type, initial, copy, stored, document, view, viewName, setter, publish) \
  TAMRIK_ADAPTER_GETTER_DEFINITION_##view(field, Type, viewName)
// Expands one getter definition for each setting row that TAMRIK_PROFILE_SETTINGS lists.
TAMRIK_PROFILE_SETTINGS(TAMRIK_ADAPTER_GETTER_DEFINITION)
#undef TAMRIK_ADAPTER_GETTER_DEFINITION
double ProfileAdapter::uiFontScaleFactor() const { return scaleFactor(TAMRIK_RECORD.uiFontScale); }

#undef TAMRIK_RECORD
#undef TAMRIK_STATE

// The keys are the names the pages read from each server map.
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

// Only the notifier's server list is searched: over a port alone this is always undefined, as it
// is for an id that is not found.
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

// The page's value is converted by fromView; a conversion with no value runs nothing, otherwise
// the notifier's setter of the same name is started.
#define TAMRIK_ADAPTER_SETTER_DEFINITION_always(Type, setter)              \
  void ProfileAdapter::setter(TAMRIK_VIEW_TYPE_##Type value) {               \
    if (auto v = fromView<Type>(value)) TAMRIK_RUN(setter(*v));              \
  }
// whenChanged and custom setters expand here the same way as always.
#define TAMRIK_ADAPTER_SETTER_DEFINITION_whenChanged(Type, setter) TAMRIK_ADAPTER_SETTER_DEFINITION_always(Type, setter)
#define TAMRIK_ADAPTER_SETTER_DEFINITION_custom(Type, setter) TAMRIK_ADAPTER_SETTER_DEFINITION_always(Type, setter)
// A none setting gets no setter at all.
#define TAMRIK_ADAPTER_SETTER_DEFINITION_none(Type, setter)
#define TAMRIK_ADAPTER_SETTER_DEFINITION(field, Type, initial, copy, stored, document, view, viewName, setter, publish) \
  TAMRIK_ADAPTER_SETTER_DEFINITION_##publish(Type, setter)
TAMRIK_PROFILE_SETTINGS(TAMRIK_ADAPTER_SETTER_DEFINITION)
#undef TAMRIK_ADAPTER_SETTER_DEFINITION
void ProfileAdapter::toggleAppExclusion(const QString& appId) { TAMRIK_RUN(toggleAppExclusion(appId)); }
void ProfileAdapter::toggleAppPrioritization(const QString& appId) { TAMRIK_RUN(toggleAppPrioritization(appId)); }
void ProfileAdapter::setOnboardingSeen() { TAMRIK_RUN(setOnboardingSeen()); }
void ProfileAdapter::setMapMode(bool value) { TAMRIK_RUN(setMapMode(value)); }
void ProfileAdapter::reloadAvailableApps() { TAMRIK_RUN(reloadAvailableApps()); }
void ProfileAdapter::setPendingImportUrl(const QString& url) { TAMRIK_RUN(setPendingImportUrl(url)); }
void ProfileAdapter::consumePendingImport() { TAMRIK_RUN(consumePendingImport()); }
void ProfileAdapter::refreshServerPings() { TAMRIK_RUN(refreshServerPings()); }
// The two flags are opposites: background true passes (ids, false, true), and false passes (ids,
// true, false).
void ProfileAdapter::refreshServerPingsFor(const QStringList& serverIds, bool background) {
  TAMRIK_RUN(refreshServerPingsFor(serverIds, !background, background));
}
// The whole server record is passed rather than its id, so an id missing from the current list
// does nothing.
void ProfileAdapter::selectServer(const QString& serverId) {
  if (!m_notifier) return;
  for (const Server& s : m_notifier->state().mapServers) {
    if (s.id == serverId) {
      fireAndForget(m_notifier->selectServer(s));
      return;
    }
  }
}
// Calls the notifier's disconnect operation.
void ProfileAdapter::disconnectVpn() { TAMRIK_RUN(disconnect()); }

#undef TAMRIK_RUN

namespace {
// Keeps the busy counters right and reports the outcome, unless the adapter is gone.
template <typename Run, typename Done>
QCoro::Task<> track(QPointer<ProfileAdapter> self, int* counter, Run run, Done done) {
  // Raises the counter and announces busy before awaiting, so the pages see the work as pending at
  // once.
  ++*counter;
  emit self->busyChanged();
  auto result = co_await run();
  // The counter lives in the adapter, so after the adapter is gone it is neither lowered nor
  // reported on.
  if (!self) co_return;
  --*counter;
  emit self->busyChanged();
  done(result);
}
}  // namespace

// A source import counts in m_imports and reports success and message through importFinished.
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

// Counts in m_connections; an empty text in connectionFinished means no error was returned.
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

#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "engine/controller/profile_notifier.h"

namespace tamrik {

namespace ui {
class ControllerPort;
}

// The one object through which the pages see the controller (Services.profile):
// the published state as properties, the setters and actions as
// invokables. Every property changes with stateChanged. Enumerations travel by
// name ("dark", "proxy", "auto"); servers as maps with the keys id, name,
// countryCode, city, latitude, longitude, ping, load, ipAddress, isAvailable,
// isEnabled, isLockdown, autoRecommended. Optional values are undefined when absent.
class ProfileAdapter : public QObject {
  Q_OBJECT
  // Start-up.
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)  // "loading" | "ready" | "failed"
  Q_PROPERTY(bool ready READ ready NOTIFY statusChanged)
  Q_PROPERTY(QString buildError READ buildError NOTIFY statusChanged)
  // Application state.
  Q_PROPERTY(QString connectionState READ connectionState NOTIFY stateChanged)  // "disconnected" | "connecting" | "connected"
  Q_PROPERTY(QVariant connectedServerId READ connectedServerId NOTIFY stateChanged)
  Q_PROPERTY(QVariant connectedServer READ connectedServer NOTIFY stateChanged)
  Q_PROPERTY(QVariant selectedServerId READ selectedServerId NOTIFY stateChanged)
  Q_PROPERTY(QVariant selectedServer READ selectedServer NOTIFY stateChanged)
  Q_PROPERTY(QVariantList mapServers READ mapServers NOTIFY stateChanged)
  Q_PROPERTY(int serverCount READ serverCount NOTIFY stateChanged)
  Q_PROPERTY(QVariantList availableApps READ availableApps NOTIFY stateChanged)  // {packageName, appName}
  Q_PROPERTY(double sessionRxBytes READ sessionRxBytes NOTIFY stateChanged)
  Q_PROPERTY(double sessionTxBytes READ sessionTxBytes NOTIFY stateChanged)
  Q_PROPERTY(double sessionStartedAtMs READ sessionStartedAtMs NOTIFY stateChanged)  // 0: unknown
  Q_PROPERTY(bool isRefreshingPings READ isRefreshingPings NOTIFY stateChanged)
  Q_PROPERTY(QString currentIp READ currentIp NOTIFY stateChanged)
  Q_PROPERTY(bool onboardingSeen READ onboardingSeen NOTIFY stateChanged)
  Q_PROPERTY(bool defaultMapMode READ defaultMapMode NOTIFY stateChanged)
  Q_PROPERTY(QVariant pendingImportUrl READ pendingImportUrl NOTIFY stateChanged)
  // Subscription state (numbers as doubles; absent ones undefined).
  Q_PROPERTY(double subscriptionUsedBytes READ subscriptionUsedBytes NOTIFY stateChanged)
  Q_PROPERTY(QVariant subscriptionTotalBytes READ subscriptionTotalBytes NOTIFY stateChanged)
  Q_PROPERTY(QVariant subscriptionExpiryAtMs READ subscriptionExpiryAtMs NOTIFY stateChanged)
  Q_PROPERTY(QVariant subscriptionPeriodDays READ subscriptionPeriodDays NOTIFY stateChanged)
  // Settings record.
  Q_PROPERTY(QString profileName READ profileName NOTIFY stateChanged)
  Q_PROPERTY(QVariant avatarUri READ avatarUri NOTIFY stateChanged)
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY stateChanged)
  Q_PROPERTY(QString themeMode READ themeMode NOTIFY stateChanged)
  Q_PROPERTY(QString actionButtonsPlacement READ actionButtonsPlacement NOTIFY stateChanged)
  Q_PROPERTY(QString connectionRunMode READ connectionRunMode NOTIFY stateChanged)
  Q_PROPERTY(QString corePreference READ corePreference NOTIFY stateChanged)
  Q_PROPERTY(QString encryptionLevel READ encryptionLevel NOTIFY stateChanged)
  Q_PROPERTY(QString performanceMode READ performanceMode NOTIFY stateChanged)
  Q_PROPERTY(QString appBypassMode READ appBypassMode NOTIFY stateChanged)
  Q_PROPERTY(QString uiFontFamily READ uiFontFamily NOTIFY stateChanged)
  Q_PROPERTY(QString uiFontScale READ uiFontScale NOTIFY stateChanged)
  Q_PROPERTY(double uiFontScaleFactor READ uiFontScaleFactor NOTIFY stateChanged)
  Q_PROPERTY(bool pushNotificationsEnabled READ pushNotificationsEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool fastTrackEnabled READ fastTrackEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool autoMtuEnabled READ autoMtuEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool fragmentationEnabled READ fragmentationEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool muxEnabled READ muxEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool animationsEnabled READ animationsEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool parallelTunnelingEnabled READ parallelTunnelingEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool dynamicMimicryEnabled READ dynamicMimicryEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool ruAppGuardEnabled READ ruAppGuardEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool gamingRoutingEnabled READ gamingRoutingEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool telegramWsProxyEnabled READ telegramWsProxyEnabled NOTIFY stateChanged)
  Q_PROPERTY(int telegramBypassPort READ telegramBypassPort NOTIFY stateChanged)
  Q_PROPERTY(QString telegramBypassIp READ telegramBypassIp NOTIFY stateChanged)
  Q_PROPERTY(bool manualServerSelection READ manualServerSelection NOTIFY stateChanged)
  Q_PROPERTY(QStringList excludedApps READ excludedApps NOTIFY stateChanged)
  Q_PROPERTY(QStringList prioritizedApps READ prioritizedApps NOTIFY stateChanged)
  Q_PROPERTY(QStringList vpnExcludedDomains READ vpnExcludedDomains NOTIFY stateChanged)
  Q_PROPERTY(QStringList vpnIncludedDomains READ vpnIncludedDomains NOTIFY stateChanged)
  Q_PROPERTY(QStringList favoriteServerIds READ favoriteServerIds NOTIFY stateChanged)
  // Carry access tokens: show them only where the user manages subscriptions, never log them.
  Q_PROPERTY(QStringList subscriptionUrls READ subscriptionUrls NOTIFY stateChanged)
  // Actions in flight (started through this adapter).
  Q_PROPERTY(bool importInProgress READ importInProgress NOTIFY busyChanged)
  Q_PROPERTY(bool connectionInProgress READ connectionInProgress NOTIFY busyChanged)

 public:
  explicit ProfileAdapter(ProfileNotifier* notifier, QObject* parent = nullptr);
  // The pages' view of another controller port (a page test's fake): the
  // state, status and error follow the port, which also serves the pages' view
  // models; the setters and actions do nothing.
  explicit ProfileAdapter(ui::ControllerPort* port, QObject* parent = nullptr);

  ProfileNotifier* notifier() const { return m_notifier; }

  QString status() const;
  bool ready() const;
  QString buildError() const;
  QString connectionState() const;
  QVariant connectedServerId() const;
  QVariant connectedServer() const;
  QVariant selectedServerId() const;
  QVariant selectedServer() const;
  QVariantList mapServers() const;
  int serverCount() const;
  QVariantList availableApps() const;
  double sessionRxBytes() const;
  double sessionTxBytes() const;
  double sessionStartedAtMs() const;
  bool isRefreshingPings() const;
  QString currentIp() const;
  bool onboardingSeen() const;
  bool defaultMapMode() const;
  QVariant pendingImportUrl() const;
  double subscriptionUsedBytes() const;
  QVariant subscriptionTotalBytes() const;
  QVariant subscriptionExpiryAtMs() const;
  QVariant subscriptionPeriodDays() const;
  QString profileName() const;
  QVariant avatarUri() const;
  QString languageCode() const;
  QString themeMode() const;
  QString actionButtonsPlacement() const;
  QString connectionRunMode() const;
  QString corePreference() const;
  QString encryptionLevel() const;
  QString performanceMode() const;
  QString appBypassMode() const;
  QString uiFontFamily() const;
  QString uiFontScale() const;
  double uiFontScaleFactor() const;
  bool pushNotificationsEnabled() const;
  bool fastTrackEnabled() const;
  bool autoMtuEnabled() const;
  bool fragmentationEnabled() const;
  bool muxEnabled() const;
  bool animationsEnabled() const;
  bool parallelTunnelingEnabled() const;
  bool dynamicMimicryEnabled() const;
  bool ruAppGuardEnabled() const;
  bool gamingRoutingEnabled() const;
  bool telegramWsProxyEnabled() const;
  int telegramBypassPort() const;
  QString telegramBypassIp() const;
  bool manualServerSelection() const;
  QStringList excludedApps() const;
  QStringList prioritizedApps() const;
  QStringList vpnExcludedDomains() const;
  QStringList vpnIncludedDomains() const;
  QStringList favoriteServerIds() const;
  QStringList subscriptionUrls() const;
  bool importInProgress() const { return m_imports > 0; }
  bool connectionInProgress() const { return m_connections > 0; }

  // Settings setters. Enumerations by name; an unknown name does nothing.
  Q_INVOKABLE void setCorePreference(const QString& name);
  Q_INVOKABLE void setFastTrackEnabled(bool value);
  Q_INVOKABLE void setAutoMtuEnabled(bool value);
  Q_INVOKABLE void setFragmentationEnabled(bool value);
  Q_INVOKABLE void setMuxEnabled(bool value);
  Q_INVOKABLE void setAnimationsEnabled(bool value);
  Q_INVOKABLE void setUiFontFamily(const QString& name);
  Q_INVOKABLE void setUiFontScale(const QString& name);
  Q_INVOKABLE void setPushNotificationsEnabled(bool value);
  Q_INVOKABLE void setThemeMode(const QString& name);
  Q_INVOKABLE void setLanguage(const QString& code);
  Q_INVOKABLE void setParallelTunnelingEnabled(bool value);
  Q_INVOKABLE void setDynamicMimicryEnabled(bool value);
  Q_INVOKABLE void setVpnExcludedDomains(const QStringList& domains);
  Q_INVOKABLE void setVpnIncludedDomains(const QStringList& domains);
  Q_INVOKABLE void setRuAppGuardEnabled(bool value);
  Q_INVOKABLE void setTelegramWsProxyEnabled(bool value);
  Q_INVOKABLE void setTelegramBypassPort(int port);
  Q_INVOKABLE void setTelegramBypassIp(const QString& ip);
  Q_INVOKABLE void setGamingRoutingEnabled(bool value);
  Q_INVOKABLE void setAppBypassMode(const QString& name);
  Q_INVOKABLE void toggleAppExclusion(const QString& appId);
  Q_INVOKABLE void toggleAppPrioritization(const QString& appId);
  Q_INVOKABLE void setConnectionRunMode(const QString& name);
  Q_INVOKABLE void setOnboardingSeen();
  Q_INVOKABLE void setMapMode(bool value);
  Q_INVOKABLE void reloadAvailableApps();

  // Actions. Their outcomes arrive as signals.
  Q_INVOKABLE void importSource(const QString& source);   // -> importFinished
  Q_INVOKABLE void importFromClipboard();                 // -> importFinished
  Q_INVOKABLE void setPendingImportUrl(const QString& url);
  Q_INVOKABLE void consumePendingImport();
  Q_INVOKABLE void refreshServerPings();
  Q_INVOKABLE void refreshServerPingsFor(const QStringList& serverIds, bool background);
  Q_INVOKABLE void selectServer(const QString& serverId);
  Q_INVOKABLE void toggleConnection();                    // -> connectionFinished
  Q_INVOKABLE void connectToServer(const QString& serverId);  // -> connectionFinished
  Q_INVOKABLE void disconnectVpn();

  // A server of mapServers by id, as a map; undefined when not found.
  Q_INVOKABLE QVariant serverById(const QString& serverId) const;

  static QVariantMap serverToMap(const Server& server);

 signals:
  void stateChanged();
  void statusChanged();
  void busyChanged();
  void importFinished(bool success, const QString& message);
  // error is empty on success.
  void connectionFinished(const QString& error);
  // A setting's change could not be stored; the state shows the stored value.
  void writeRefused();

 private:
  QPointer<ProfileNotifier> m_notifier;
  QPointer<ui::ControllerPort> m_port;
  int m_imports = 0;
  int m_connections = 0;
};

}  // namespace tamrik

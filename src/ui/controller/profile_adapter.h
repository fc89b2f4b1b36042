#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "engine/controller/profile_notifier.h"

// The pages' type of each record type: enumerations travel by name, an
// optional text as undefined when absent.
#define TAMRIK_VIEW_TYPE_bool bool
#define TAMRIK_VIEW_TYPE_int int
#define TAMRIK_VIEW_TYPE_QString QString
#define TAMRIK_VIEW_TYPE_OptionalText QVariant
#define TAMRIK_VIEW_TYPE_QStringList QStringList
#define TAMRIK_VIEW_TYPE_ActionButtonsPlacement QString
#define TAMRIK_VIEW_TYPE_EncryptionLevel QString
#define TAMRIK_VIEW_TYPE_AppBypassMode QString
#define TAMRIK_VIEW_TYPE_ThemeModeOption QString
#define TAMRIK_VIEW_TYPE_CorePreference QString
#define TAMRIK_VIEW_TYPE_ConnectionRunMode QString
#define TAMRIK_VIEW_TYPE_UiFontScale QString
#define TAMRIK_VIEW_TYPE_UiFontFamily QString
#define TAMRIK_VIEW_TYPE_PerformanceMode QString

// The rows of the settings list marked shown, as properties; every row with a
// setter, as an invokable of the same name. Spelled through macros that moc
// expands (tests/ui/controller/profile_adapter_settings_test.cpp holds each row
// to its property and invokable).
#define TAMRIK_ADAPTER_PROPERTY_shown(Type, viewName) \
  Q_PROPERTY(TAMRIK_VIEW_TYPE_##Type viewName READ viewName NOTIFY stateChanged)
#define TAMRIK_ADAPTER_PROPERTY_hidden(Type, viewName)
#define TAMRIK_ADAPTER_PROPERTY(field, Type, initial, copy, stored, document, view, viewName, setter, publish) \
  TAMRIK_ADAPTER_PROPERTY_##view(Type, viewName)
#define TAMRIK_ADAPTER_GETTER_shown(Type, viewName) TAMRIK_VIEW_TYPE_##Type viewName() const;
#define TAMRIK_ADAPTER_GETTER_hidden(Type, viewName)
#define TAMRIK_ADAPTER_GETTER(field, Type, initial, copy, stored, document, view, viewName, setter, publish) \
  TAMRIK_ADAPTER_GETTER_##view(Type, viewName)
#define TAMRIK_ADAPTER_SETTER_always(Type, setter) Q_INVOKABLE void setter(TAMRIK_VIEW_TYPE_##Type value);
#define TAMRIK_ADAPTER_SETTER_whenChanged(Type, setter) TAMRIK_ADAPTER_SETTER_always(Type, setter)
#define TAMRIK_ADAPTER_SETTER_custom(Type, setter) TAMRIK_ADAPTER_SETTER_always(Type, setter)
#define TAMRIK_ADAPTER_SETTER_none(Type, setter)
#define TAMRIK_ADAPTER_SETTER(field, Type, initial, copy, stored, document, view, viewName, setter, publish) \
  TAMRIK_ADAPTER_SETTER_##publish(Type, setter)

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
  // Settings record: the rows marked shown. The subscription addresses carry
  // access tokens: show them only where the user manages subscriptions, never log them.
  TAMRIK_PROFILE_SETTINGS(TAMRIK_ADAPTER_PROPERTY)
  Q_PROPERTY(double uiFontScaleFactor READ uiFontScaleFactor NOTIFY stateChanged)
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
  TAMRIK_PROFILE_SETTINGS(TAMRIK_ADAPTER_GETTER)
  double uiFontScaleFactor() const;
  bool importInProgress() const { return m_imports > 0; }
  bool connectionInProgress() const { return m_connections > 0; }

  // Settings setters. Enumerations by name; an unknown name does nothing.
  TAMRIK_PROFILE_SETTINGS(TAMRIK_ADAPTER_SETTER)
  Q_INVOKABLE void toggleAppExclusion(const QString& appId);
  Q_INVOKABLE void toggleAppPrioritization(const QString& appId);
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

#include "ui/router/route_pages.h"

#include <QFile>

namespace tamrik::ui {

namespace {

// Edit this table to point a route at its page.
const QHash<QString, QString> kPages = {
    {QStringLiteral("shell"), QStringLiteral("qrc:/ui/qml/shell/NavigationShell.qml")},
    {QStringLiteral("login"), QStringLiteral("qrc:/ui/qml/screens/LoginScreen.qml")},
    {QStringLiteral("register"), QStringLiteral("qrc:/ui/qml/screens/RegisterScreen.qml")},
    {QStringLiteral("onboarding"), QStringLiteral("qrc:/ui/qml/screens/OnboardingScreen.qml")},
    {QStringLiteral("speedtest"), QStringLiteral("qrc:/ui/qml/screens/SpeedTestScreen.qml")},
    {QStringLiteral("map"), QStringLiteral("qrc:/ui/qml/screens/HomeScreen.qml")},
    {QStringLiteral("servers"), QStringLiteral("qrc:/ui/qml/screens/ServerListScreen.qml")},
    {QStringLiteral("settings"), QStringLiteral("qrc:/ui/qml/screens/SettingsScreen.qml")},
    {QStringLiteral("settings-core"), QStringLiteral("qrc:/ui/qml/screens/CoreSettingsScreen.qml")},
    {QStringLiteral("settings-tunnel"), QStringLiteral("qrc:/ui/qml/screens/TunnelSettingsScreen.qml")},
    {QStringLiteral("settings-interface"), QStringLiteral("qrc:/ui/qml/screens/InterfaceSettingsScreen.qml")},
    {QStringLiteral("settings-bypass"), QStringLiteral("qrc:/ui/qml/screens/AppBypassScreen.qml")},
    {QStringLiteral("settings-logs"), QStringLiteral("qrc:/ui/qml/screens/LogsSettingsScreen.qml")},
};

bool resourceExists(const QString& url) {
  return url.startsWith(QLatin1String("qrc:")) && QFile::exists(url.mid(3));
}

}  // namespace

RoutePages::RoutePages(QObject* parent) : QObject(parent) {}

const QHash<QString, QString>& RoutePages::table() { return kPages; }

bool RoutePages::hasOwnPage(const QString& routeName) const {
  const auto it = kPages.constFind(routeName);
  return it != kPages.constEnd() && resourceExists(*it);
}

QString RoutePages::pageUrl(const QString& routeName) const {
  return hasOwnPage(routeName) ? kPages.value(routeName) : kPlaceholderUrl;
}

QVariantMap RoutePages::pageProperties(const QVariantMap& entry) const {
  QVariantMap properties = entry.value(QStringLiteral("params")).toMap();
  const QString name = entry.value(QStringLiteral("name")).toString();
  if (!hasOwnPage(name)) {
    properties.insert(QStringLiteral("routeName"), name);
    properties.insert(QStringLiteral("routeLocation"), entry.value(QStringLiteral("location")));
  }
  return properties;
}

}  // namespace tamrik::ui

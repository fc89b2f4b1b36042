/*
 * Maps route names to QML page files and decides, per call, whether a route's file is really in
 * the resources. A route counts as having its own page only if it is in the table and its qrc file
 * exists. Otherwise pageUrl falls back to the placeholder, and pageProperties adds the route's
 * name and location for that placeholder to show.
 */
#include "ui/router/route_pages.h"

#include <QFile>

namespace tamrik::ui {

namespace {

// Edit this table to point a route at its page.
const QHash<QString, QString> kPages = {
    {QStringLiteral("shell"), QStringLiteral("qrc:/qt/qml/Tamrik/shell/NavigationShell.qml")},
    {QStringLiteral("login"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/LoginScreen.qml")},
    {QStringLiteral("register"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/RegisterScreen.qml")},
    {QStringLiteral("onboarding"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/OnboardingScreen.qml")},
    {QStringLiteral("speedtest"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/SpeedTestScreen.qml")},
    {QStringLiteral("map"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/HomeScreen.qml")},
    {QStringLiteral("servers"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/ServerListScreen.qml")},
    {QStringLiteral("settings"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/SettingsScreen.qml")},
    {QStringLiteral("settings-core"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/CoreSettingsScreen.qml")},
    {QStringLiteral("settings-tunnel"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/TunnelSettingsScreen.qml")},
    {QStringLiteral("settings-interface"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/InterfaceSettingsScreen.qml")},
    {QStringLiteral("settings-bypass"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/AppBypassScreen.qml")},
    {QStringLiteral("settings-logs"), QStringLiteral("qrc:/qt/qml/Tamrik/screens/LogsSettingsScreen.qml")},
};

// QFile does not take the qrc: scheme, so mid(3) turns
// "qrc:/qt/qml/Tamrik/screens/LoginScreen.qml" into ":/qt/qml/Tamrik/screens/LoginScreen.qml"; any
// address that does not start with qrc: counts as missing.
bool resourceExists(const QString& url) {
  return url.startsWith(QLatin1String("qrc:")) && QFile::exists(url.mid(3));
}

}  // namespace

RoutePages::RoutePages(QObject* parent) : QObject(parent) {}

// The whole static table, including routes whose files are not in the resources.
const QHash<QString, QString>& RoutePages::table() { return kPages; }

// Both an unknown route name and a listed route whose file is absent give false.
bool RoutePages::hasOwnPage(const QString& routeName) const {
  const auto it = kPages.constFind(routeName);
  return it != kPages.constEnd() && resourceExists(*it);
}

QString RoutePages::pageUrl(const QString& routeName) const {
  return hasOwnPage(routeName) ? kPages.value(routeName) : kPlaceholderUrl;
}

// Parameters come first, so for the placeholder the added routeName and routeLocation replace any
// parameters of the same name. For example, an entry {name: "settings-logs", location, params: {}}
// whose file is missing gives {routeName: "settings-logs", routeLocation: location}.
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

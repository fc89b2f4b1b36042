#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tamrik::ui {

// Which page each route shows. The table names every route's page file under
// qrc:/qt/qml/Tamrik/; a page that is not in the resources yet shows the placeholder
// page with the route's name, so a new screen only needs its file (or its line
// here) to appear.
class RoutePages : public QObject {
  Q_OBJECT
 public:
  explicit RoutePages(QObject* parent = nullptr);

  static const QHash<QString, QString>& table();
  static inline const QString kPlaceholderUrl = QStringLiteral("qrc:/qt/qml/Tamrik/screens/PlaceholderScreen.qml");

  // The page for a route name: its file when present, else the placeholder.
  Q_INVOKABLE QString pageUrl(const QString& routeName) const;
  Q_INVOKABLE bool hasOwnPage(const QString& routeName) const;
  // The properties a router entry ({name, location, params}) gives its page: the
  // route's parameters, and for the placeholder the route's name and location.
  Q_INVOKABLE QVariantMap pageProperties(const QVariantMap& entry) const;
};

}  // namespace tamrik::ui

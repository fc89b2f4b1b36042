#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "ui/common/keyed_list_model.h"
#include "ui/home/controller_port.h"

namespace tamrik::ui {

// One shown row of the app-bypass list.
struct AppBypassRow {
  QString id;
  QString name;
  QString avatar;
  bool marked = false;

  bool operator==(const AppBypassRow&) const = default;
};

// The rows the page shows: the available applications that match the query,
// sorted by lower-cased name (then identifier), each marked by its membership
// in the mode's list. Identifiers stored but not available are not shown.
QList<AppBypassRow> appBypassRows(const ProfileUiState& state, const QString& query);

// The first character of a name as a person sees it (a whole emoji or a letter
// outside the BMP), upper-cased; "?" for an empty name.
QString appAvatarLetter(const QString& name);

class AppBypassListModel : public KeyedListModel<AppBypassRow> {
  Q_OBJECT

 public:
  enum Role { IdRole = Qt::UserRole + 1, NameRole, AvatarRole, MarkedRole };
  using KeyedListModel::KeyedListModel;

  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 protected:
  QString keyOf(const AppBypassRow& row) const override { return row.id; }
};

// The app-bypass page: the mode, the search and the marked applications. The
// list, mode and marks come from the published state; every change goes to the
// controller, and a switch shows its new value only once the controller has
// published it.
class AppBypassViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
  Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
  Q_PROPERTY(QObject* apps READ apps CONSTANT)
  Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
  // Whether the controller has published a state yet.
  Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

 public:
  explicit AppBypassViewModel(QObject* parent = nullptr);

  QObject* controller() const { return m_controllerObject; }
  void setController(QObject* value);
  void setPort(ControllerPort* port);

  QString mode() const;
  QString query() const { return m_query; }
  void setQuery(const QString& value);
  AppBypassListModel* apps() const { return m_apps; }
  bool empty() const { return m_apps->rowCount() == 0; }
  bool ready() const { return m_ready; }

  // "blacklist" or "whitelist"; the current mode again does nothing.
  Q_INVOKABLE void selectMode(const QString& name);
  // A row's switch: flips the identifier's membership in the mode's list.
  Q_INVOKABLE void toggle(const QString& appId);
  // Asks the controller to read the installed applications again.
  Q_INVOKABLE void reload();

 signals:
  void controllerChanged();
  void modeChanged();
  void queryChanged();
  void emptyChanged();
  void readyChanged();

 private:
  void refresh();

  QPointer<QObject> m_controllerObject;
  QPointer<ControllerPort> m_port;
  AppBypassListModel* m_apps;
  AppBypassMode m_mode = AppBypassMode::blacklist;
  QString m_query;
  bool m_ready = false;
};

}  // namespace tamrik::ui

/*
 * Builds the app-bypass rows from the state's available applications: one row per package,
 * filtered by the query, marked from the current mode's list, then sorted. The list model serves
 * those rows to QML through named roles. The view model rebuilds them whenever the port publishes
 * a state or the query changes. User actions are sent to the port without waiting for a reply, and
 * the page only reflects them once the next published state arrives.
 */
#include "ui/settings/app_bypass_view_model.h"

#include <QSet>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "common/async.h"

namespace tamrik::ui {

QString appAvatarLetter(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("?");
  // Grapheme boundaries keep a multi-unit character whole: for an emoji made of two UTF-16 units
  // followed by text, end is 2.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
  const qsizetype end = finder.toNextBoundary();
  return name.left(end > 0 ? end : name.size()).toUpper();
}

QList<AppBypassRow> appBypassRows(const ProfileUiState& state, const QString& query) {
  const QString q = query.trimmed().toLower();
  const Profile& profile = *state.profile;
  // Whitelist mode marks the prioritised apps; any other mode marks the excluded ones.
  const QStringList& marks =
      profile.appBypassMode == AppBypassMode::whitelist ? profile.prioritizedApps : profile.excludedApps;
  QList<AppBypassRow> rows;
  QSet<QString> ids;
  for (const AppInfo& app : state.availableApps) {
    // One row per identifier: the first one the controller lists.
    if (ids.contains(app.packageName)) continue;
    ids.insert(app.packageName);
    // The query is matched against the name and package together, lower-cased: "mail" matches the
    // package "com.mail.app". Duplicates are removed before filtering, so only the first entry for
    // a package is tested.
    if (!q.isEmpty() && !(app.appName + u' ' + app.packageName).toLower().contains(q)) continue;
    rows.append({app.packageName, app.appName, appAvatarLetter(app.appName), marks.contains(app.packageName)});
  }
  // Names are compared without case ("alpha" comes before "Beta"); equal names fall back to the
  // id.
  std::stable_sort(rows.begin(), rows.end(), [](const AppBypassRow& a, const AppBypassRow& b) {
    const int byName = QString::compare(a.name.toLower(), b.name.toLower());
    return byName != 0 ? byName < 0 : QString::compare(a.id, b.id) < 0;
  });
  return rows;
}

QVariant AppBypassListModel::data(const QModelIndex& index, int role) const {
  // A row index past the end returns an empty value.
  if (!index.isValid() || index.row() >= rows().size()) return {};
  const AppBypassRow& row = rows()[index.row()];
  switch (role) {
    case IdRole: return row.id;
    case NameRole: return row.name;
    case AvatarRole: return row.avatar;
    case MarkedRole: return row.marked;
    default: return {};
  }
}

QHash<int, QByteArray> AppBypassListModel::roleNames() const {
  return {{IdRole, "appId"}, {NameRole, "appName"}, {AvatarRole, "avatar"}, {MarkedRole, "marked"}};
}

AppBypassViewModel::AppBypassViewModel(QObject* parent) : QObject(parent), m_apps(new AppBypassListModel(this)) {}

void AppBypassViewModel::setController(QObject* value) {
  if (m_controllerObject == value) return;
  m_controllerObject = value;
  setPort(controllerPortFor(value));
  emit controllerChanged();
}

void AppBypassViewModel::setPort(ControllerPort* port) {
  // The old port is disconnected first, so its state signals stop calling refresh.
  if (m_port) disconnect(m_port, nullptr, this, nullptr);
  m_port = port;
  if (m_port) connect(m_port, &ControllerPort::stateChanged, this, &AppBypassViewModel::refresh);
  // This also runs with a null port, and then reads the initial state.
  refresh();
}

QString AppBypassViewModel::mode() const { return toString(m_mode); }

void AppBypassViewModel::setQuery(const QString& value) {
  if (m_query == value) return;
  m_query = value;
  emit queryChanged();
  refresh();
}

void AppBypassViewModel::refresh() {
  const ProfileUiState state = m_port ? m_port->state() : ProfileUiState::initial();
  // Emptiness is read before the rows change, so emptyChanged fires only when it actually flips.
  const bool wasEmpty = empty();
  // Compared row by row: a state published again (every second while
  // connected) leaves the list, its delegates and its scroll position alone.
  m_apps->setRows(appBypassRows(state, m_query));
  if (state.profile->appBypassMode != m_mode) {
    m_mode = state.profile->appBypassMode;
    emit modeChanged();
  }
  if (wasEmpty != empty()) emit emptyChanged();
  const bool ready = m_port && m_port->hasState();
  if (ready != m_ready) {
    m_ready = ready;
    emit readyChanged();
  }
}

void AppBypassViewModel::selectMode(const QString& name) {
  const auto next = enumFromString<AppBypassMode>(name);
  // An unknown mode name, a missing port, or the mode already in force sends nothing.
  if (!next || !m_port || *next == m_mode) return;
  fireAndForget(m_port->setAppBypassMode(*next));
}

void AppBypassViewModel::toggle(const QString& appId) {
  if (!m_port) return;
  // The mode decides the list; the switch's own new value is not used.
  if (m_mode == AppBypassMode::whitelist) {
    fireAndForget(m_port->toggleAppPrioritization(appId));
  } else {
    fireAndForget(m_port->toggleAppExclusion(appId));
  }
}

void AppBypassViewModel::reload() {
  if (m_port) fireAndForget(m_port->reloadAvailableApps());
}

}  // namespace tamrik::ui

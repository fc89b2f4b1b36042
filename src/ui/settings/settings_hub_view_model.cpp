/*
 * Supplies the settings hub's texts for its language code and the route to the speed test for a
 * chosen server. It reads the port's state only when a value is asked for.
 */
#include "ui/settings/settings_hub_view_model.h"

#include "app/l10n/app_localizations.h"
#include "app/router/app_route_paths.h"

namespace tamrik::ui {

SettingsHubViewModel::SettingsHubViewModel(QObject* parent) : QObject(parent) {}

void SettingsHubViewModel::setController(QObject* value) {
  if (m_controllerObject == value) return;
  m_controllerObject = value;
  // The port's signals are not connected here, so speedTestLocation reads the current state on
  // every call.
  m_port = controllerPortFor(value);
  emit controllerChanged();
}

void SettingsHubViewModel::setLanguageCode(const QString& code) {
  if (m_languageCode == code) return;
  m_languageCode = code;
  // Announcing the change makes QML read the logs title and subtitle again for the new language.
  emit textsChanged();
}

std::pair<QString, QString> SettingsHubViewModel::logsTexts(const QString& languageCode) {
  // These two texts are the logs page's own and are kept out of the shared table.
  const QString code = AppLocalizations::normalizeLanguageCode(languageCode);
  if (code == u"ru") {
    return {QStringLiteral("Диагностические логи"), QStringLiteral("Фильтр по ядру и сети, экспорт логов")};
  }
  if (code == u"es") {
    return {QStringLiteral("Registros de diagnostico"), QStringLiteral("Filtro por core/red y exportacion de logs")};
  }
  if (code == u"de") {
    return {QStringLiteral("Diagnoseprotokolle"), QStringLiteral("Filter nach Core/Netzwerk und Log-Export")};
  }
  return {QStringLiteral("Diagnostics logs"), QStringLiteral("Filter by core/network and export logs")};
}

QString SettingsHubViewModel::logsTitle() const { return logsTexts(m_languageCode).first; }

QString SettingsHubViewModel::logsSubtitle() const { return logsTexts(m_languageCode).second; }

// The product line's own label, not the build's version number.
QString SettingsHubViewModel::versionFooter() { return QStringLiteral("Tamrik-pc 0.3"); }

std::optional<Server> SettingsHubViewModel::speedTestServer(const ProfileUiState& state) {
  // The selected server comes first, then the first listed server, and an empty list gives none.
  if (auto selected = state.selectedServer()) return selected;
  if (!state.mapServers.isEmpty()) return state.mapServers.first();
  return std::nullopt;
}

QString SettingsHubViewModel::speedTestLocation() const {
  // With no port, or before any state has been published, the location is an empty string.
  if (!m_port || !m_port->hasState()) return {};
  const auto server = speedTestServer(m_port->state());
  return server ? AppRoutePaths::speedtest(server->id) : QString();
}

}  // namespace tamrik::ui

/*
 * Works out what the server list shows for a server, a group and the page. A server's chip picture
 * is picked by _serverFlagAsset and turned into a shipped-picture address through a per-asset
 * cache. The module also gives a title's avatar letter, a group's ping-and-count summary and the
 * row highlight. Connect button texts start from the home button's texts.
 */
#include "ui/servers/server_list_rules.h"

#include <QHash>

#include "ui/common/shipped_pictures.h"

namespace tamrik::ui {

QString _serverFlagAsset(const Server& server) {
  static const QString folder = QStringLiteral("app/src/main/res/drawable/");
  // Checked before the country, so a lockdown server shows the lock whatever its country code.
  if (server.isLockdown) return folder + QStringLiteral("lock_down.png");
  static const QHash<QString, QString> files = {
      {QStringLiteral("AM"), QStringLiteral("armenya.png")},      {QStringLiteral("AT"), QStringLiteral("austria.png")},
      {QStringLiteral("BG"), QStringLiteral("belgaria.png")},     {QStringLiteral("DE"), QStringLiteral("germany.png")},
      {QStringLiteral("EE"), QStringLiteral("estonia.png")},      {QStringLiteral("IL"), QStringLiteral("israel.png")},
      {QStringLiteral("IN"), QStringLiteral("india.png")},        {QStringLiteral("KZ"), QStringLiteral("kazaxstan.png")},
      {QStringLiteral("NL"), QStringLiteral("netherlands.png")},  {QStringLiteral("RU"), QStringLiteral("ru.png")},
      {QStringLiteral("SE"), QStringLiteral("sweden.png")},       {QStringLiteral("LV"), QStringLiteral("flag_latvia.png")},
      {QStringLiteral("LT"), QStringLiteral("flag_lithuania.png")}, {QStringLiteral("TR"), QStringLiteral("flag_turkey.png")},
      {QStringLiteral("US"), QStringLiteral("usa.png")},
  };
  // The code is upper-cased first, so "de" and "DE" both give germany.png; an unknown or empty
  // code gives the earth picture.
  return folder + files.value(server.resolvedCountryCode().toUpper(), QStringLiteral("qs_tile_earth.png"));
}

QString serverFlagSource(const Server& server) {
  // Keyed by the full asset path; an empty result is stored too, so a picture the app does not
  // ship is also looked up only once.
  static QHash<QString, QString> shipped;  // asset → picture address or ""
  const QString asset = _serverFlagAsset(server);
  const auto it = shipped.constFind(asset);
  if (it != shipped.constEnd()) return *it;
  // Only the file name after the last '/' is looked up, e.g. ".../drawable/usa.png" gives
  // "usa.png".
  const QString source = ShippedPictures::sourceFor(asset.mid(asset.lastIndexOf(QLatin1Char('/')) + 1));
  shipped.insert(asset, source);
  return source;
}

QString avatarLetter(const QString& title) {
  const QString trimmed = title.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("S");
  // A leading surrogate pair is taken whole so the letter is not split; e.g. "  ab" gives "A".
  const qsizetype length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
  return trimmed.left(length).toUpper();
}

QString groupSummary(const std::optional<int>& bestPing, int count, const AppLocalizations& l10n) {
  // E.g. bestPing 42 gives "42 ms"; no ping gives the localized "servers.na".
  const QString ping = bestPing ? QString::number(*bestPing) + QStringLiteral(" ms") : l10n.t(QStringLiteral("servers.na"));
  return l10n.t(QStringLiteral("servers.group_summary"),
                {{QStringLiteral("ping"), ping}, {QStringLiteral("count"), QString::number(count)}});
}

std::optional<QString> highlightSelectedId(const ProfileUiState& state) {
  return state.profile ? state.profile->selectedServerId : std::nullopt;
}

std::optional<QString> highlightConnectedId(const ProfileUiState& state) {
  if (state.connectionState != VpnConnectionState::connected) return std::nullopt;
  return state.connectedServerId;
}

RowHighlight rowHighlight(const ProfileUiState& state, const QString& serverId) {
  // Connected is tested first, so a server both selected and connected shows as connected; an
  // absent id never matches.
  if (highlightConnectedId(state) == serverId) return RowHighlight::connected;
  if (highlightSelectedId(state) == serverId) return RowHighlight::selected;
  return RowHighlight::plain;
}

ConnectButtonTexts listConnectTexts(const ProfileUiState& state, const AppLocalizations& l10n) {
  ConnectButtonTexts texts = connectButtonTexts(state, l10n);
  // While connected the home button's subtitle is kept; otherwise it names the selected server or
  // asks for one.
  if (texts.state == ConnectButtonState::connected) return texts;
  const auto selected = state.selectedServer();
  texts.subtitle = selected ? selected->displayName() : l10n.t(QStringLiteral("common.select_server_first"));
  return texts;
}

}  // namespace tamrik::ui

/*
 * Pure functions that turn the published ProfileUiState into the home page's texts and drawing
 * values. They cover the connect button, the current-server plate, the choice of refresh address,
 * the pending import's host and the connect pulse's geometry. Each reads only its arguments and
 * localizes through the given AppLocalizations.
 */
#include "ui/home/home_rules.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>

namespace tamrik::ui {

namespace {

// With no flag emoji, the text stands alone, without a leading space.
QString joinFlag(const QString& flag, const QString& text) {
  return flag.isEmpty() ? text : flag + QStringLiteral(" ") + text;
}

}  // namespace

bool isPlaceholderName(const QString& text) {
  // \W and \d stay ASCII on purpose: "Сервер" or a flag is a real name.
  static const QRegularExpression whole(QStringLiteral("^(?:proxy|node|server|default|auto|unknown)\\W*\\d*$"));
  static const QRegularExpression decoration(QStringLiteral("[\\s_\\-\\[\\]\\(\\)\\{\\}\\.#]"));
  static const QRegularExpression stripped(QStringLiteral("^(?:proxy|node|server|default|auto|unknown)\\d*$"));
  const QString value = text.toLower().trimmed();
  if (value.isEmpty()) return true;
  if (whole.match(value).hasMatch()) return true;
  QString bare = value;
  // This pass drops spaces, underscores, dashes, brackets, dots and hashes. So "[node] 1" becomes
  // "node1" and "proxy_01" becomes "proxy01", both of which the whole-name pattern missed and
  // stripped matches.
  bare.remove(decoration);
  return stripped.match(bare).hasMatch();
}

QString plateServerName(const Server& server) {
  if (!isPlaceholderName(server.displayName().trimmed())) return server.displayNameSingleFlag();
  const QString flag = server.flagEmoji();
  const QString city = server.cleanCity().trimmed();
  if (!isPlaceholderName(city)) return joinFlag(flag, city);
  return joinFlag(flag, server.resolvedCountryCode().trimmed());
}

ConnectButtonTexts connectButtonTexts(const ProfileUiState& state, const AppLocalizations& l10n) {
  ConnectButtonTexts texts;
  // When connected, the subtitle names the connected server, else the selected one, else a generic
  // session text. enabled keeps its default true, so the button can disconnect.
  if (state.connectionState == VpnConnectionState::connected) {
    texts.state = ConnectButtonState::connected;
    texts.label = l10n.t(QStringLiteral("common.connected"));
    const auto focus = focusServer(state);
    texts.subtitle = focus ? focus->displayNameSingleFlag() : l10n.t(QStringLiteral("common.session_active"));
    return texts;
  }
  const bool connecting = state.connectionState == VpnConnectionState::connecting;
  texts.state = connecting ? ConnectButtonState::connecting : ConnectButtonState::disconnected;
  texts.enabled = !connecting;
  texts.label = l10n.t(connecting ? QStringLiteral("common.connecting") : QStringLiteral("common.connect"));
  const auto selected = state.selectedServer();
  texts.subtitle = selected ? selected->displayNameSingleFlag() : l10n.t(QStringLiteral("common.select_server_first"));
  return texts;
}

std::optional<Server> focusServer(const ProfileUiState& state) {
  if (auto connected = state.connectedServer()) return connected;
  return state.selectedServer();
}

PlateTexts plateTexts(const ProfileUiState& state, const AppLocalizations& l10n) {
  const auto server = focusServer(state);
  PlateTexts texts;
  texts.serverLine = l10n.t(QStringLiteral("common.current_server")) + QStringLiteral(": ") +
                     (server ? plateServerName(*server) : l10n.t(QStringLiteral("common.server_not_selected")));
  texts.pingLine =
      l10n.t(QStringLiteral("speed.ping")) + QStringLiteral(": ") + (server ? server->formattedPing() : QStringLiteral("-"));
  return texts;
}

QStringList refreshCandidates(const QStringList& subscriptionUrls) {
  QStringList kept;
  for (const auto& url : subscriptionUrls) {
    const QString trimmed = url.trimmed();
    const QString lower = trimmed.toLower();
    if (!trimmed.isEmpty() && (lower.startsWith(QStringLiteral("http://")) || lower.startsWith(QStringLiteral("https://")))) {
      kept << trimmed;
    }
  }
  return kept;
}

QString chooseRefreshUrl(const QStringList& candidates, const QList<Server>& shownServers,
                         const QMap<QString, QStringList>& storedServerIds) {
  if (candidates.isEmpty()) return {};
  QSet<QString> shown;
  for (const auto& server : shownServers) shown.insert(server.id);
  // The search starts at the last candidate with overlap 0, so only a strictly positive overlap
  // replaces it. With no stored ids or no shown match, the newest address stays.
  QString best = candidates.last();
  int bestOverlap = 0;
  // From the newest address back, so that of two equally good matches the later
  // import wins.
  for (auto it = candidates.crbegin(); it != candidates.crend(); ++it) {
    const auto ids = storedServerIds.value(*it);
    // Example: candidates [A, B], where A's stored ids overlap 3 shown servers and B's overlap 1.
    // B is checked first (1 > 0), then A (3 > 1), so A is chosen.
    const int overlap = static_cast<int>(std::count_if(ids.begin(), ids.end(), [&](const QString& id) { return shown.contains(id); }));
    if (overlap > bestOverlap) {
      bestOverlap = overlap;
      best = *it;
    }
  }
  return best;
}

QString pendingImportHost(const QString& url) {
  const QUrl parsed(url.trimmed());
  const QString host = parsed.host().toLower();
  // An address without a parsable host yields "?", so the confirmation never names an empty host.
  return host.isEmpty() ? QStringLiteral("?") : host;
}

ConnectPulseGeometry connectPulseGeometry(double progress, double width, double height) {
  ConnectPulseGeometry g;
  const double p = std::clamp(progress, 0.0, 1.0);
  // Cubic ease-out, e = 1 - (1 - p)^3, so p = 0.5 gives e = 0.875 and fade = 0.125.
  const double e = 1.0 - (1.0 - p) * (1.0 - p) * (1.0 - p);
  const double fade = std::clamp(1.0 - e, 0.0, 1.0);
  g.visible = fade > 0.0 && p > 0.0;
  // Growth reaches 44% of the larger side: a 200 by 60 button at p = 1 grows 88 on every side.
  g.grow = e * 0.44 * std::max(width, height);
  g.cornerRadius = 17.0 + 0.7 * g.grow;
  // Both stroke widths move from start to end value by e: the soft stroke from 10 to 2.2, the
  // sharp one from 2.8 to 0.9.
  g.softWidth = 10.0 + (2.2 - 10.0) * e;
  g.softOpacity = 0.24 * fade;
  g.sharpWidth = 2.8 + (0.9 - 2.8) * e;
  g.sharpOpacity = 0.92 * fade;
  return g;
}

}  // namespace tamrik::ui

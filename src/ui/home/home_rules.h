#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/l10n/app_localizations.h"
#include "engine/controller/controller_records.h"

namespace tamrik::ui {

// A name importers give servers when the link carries none ("proxy-01",
// "[node] 1", "Server"): the plate then names the place instead.
bool isPlaceholderName(const QString& text);

// The current-server plate's name: the display name, else flag and city, else
// flag and country code.
QString plateServerName(const Server& server);

enum class ConnectButtonState { disconnected = 0, connecting = 1, connected = 2 };

struct ConnectButtonTexts {
  ConnectButtonState state = ConnectButtonState::disconnected;
  QString label;
  QString subtitle;
  bool enabled = true;  // no second toggle while one is on its way
};

ConnectButtonTexts connectButtonTexts(const ProfileUiState& state, const AppLocalizations& l10n);

struct PlateTexts {
  QString serverLine;
  QString pingLine;
};

// The plate names the focus server: the connected one, else the selected one.
std::optional<Server> focusServer(const ProfileUiState& state);
PlateTexts plateTexts(const ProfileUiState& state, const AppLocalizations& l10n);

// The profile's subscription addresses a refresh can download: trimmed, http or
// https in any letter case, in stored order.
QStringList refreshCandidates(const QStringList& subscriptionUrls);

// Which subscription a refresh downloads: the one whose stored server ids the
// shown servers come from, because an import replaces the whole list and the
// refresh must bring back the same subscription, not the first ever added. When
// the stored ids tell nothing, the last address (imports append theirs).
// Empty when there is no candidate.
QString chooseRefreshUrl(const QStringList& candidates, const QList<Server>& shownServers,
                         const QMap<QString, QStringList>& storedServerIds);

// The host a pending import would download from, as the confirmation names it.
// Never the whole address: it carries the subscription's token.
QString pendingImportHost(const QString& url);

// The green ring that spreads from the connect button when a connection comes up.
struct ConnectPulseGeometry {
  bool visible = false;
  double grow = 0;          // added on every side of the button's rectangle
  double cornerRadius = 17;
  double softWidth = 10;
  double softOpacity = 0;
  double sharpWidth = 2.8;
  double sharpOpacity = 0;
};

ConnectPulseGeometry connectPulseGeometry(double progress, double width, double height);

}  // namespace tamrik::ui

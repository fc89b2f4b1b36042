#pragma once

#include <QString>
#include <optional>

#include "app/l10n/app_localizations.h"
#include "engine/controller/controller_records.h"
#include "ui/home/home_rules.h"

namespace tamrik::ui {

// The picture a server row's chip names: the lock for a lockdown server, else the
// country's flag file (names as the artwork is spelled), else the earth.
QString _serverFlagAsset(const Server& server);
// The address the row shows that picture from (the shipped-picture image
// provider), or empty when the app does not ship it, so the row shows the flag
// emoji at once instead of a failed load. Each file is looked up once.
QString serverFlagSource(const Server& server);

// The avatar's fallback letter: the first code point of the trimmed title,
// upper-cased; "S" for an empty title.
QString avatarLetter(const QString& title);

// "{ping}  -  {count} servers" in the language, with "n/a" when no ping is known.
QString groupSummary(const std::optional<int>& bestPing, int count, const AppLocalizations& l10n);

// A row's highlight: the connected server wins over the selected one.
enum class RowHighlight { plain = 0, selected = 1, connected = 2 };
RowHighlight rowHighlight(const ProfileUiState& state, const QString& serverId);
// The ids the highlight is drawn for: the selected one, and the connected one
// only while connected.
std::optional<QString> highlightSelectedId(const ProfileUiState& state);
std::optional<QString> highlightConnectedId(const ProfileUiState& state);

// The list's connect button: the home button's title and connected line; when
// not connected it names the selected server by its display name alone.
ConnectButtonTexts listConnectTexts(const ProfileUiState& state, const AppLocalizations& l10n);

}  // namespace tamrik::ui

#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "servers/models/profile.h"
#include "servers/models/server.h"
#include "servers/preferences/subscription_repository.h"

namespace tamrik {

// The connection as the screens see it. A disconnect in progress shows
// `connecting` until it ends.
enum class VpnConnectionState { disconnected = 0, connecting = 1, connected = 2 };

QString toString(VpnConnectionState state);

// Traffic of the current connection.
struct SessionUsage {
  qint64 rxBytes = 0;      // never negative
  qint64 txBytes = 0;      // never negative
  qint64 startedAtMs = 0;  // epoch ms; 0 when no start time is known

  bool operator==(const SessionUsage&) const = default;
  static SessionUsage zero() { return {}; }
};

// The outcome of an import, shown to the user unchanged.
struct ImportResult {
  bool success = false;
  QString message;

  bool operator==(const ImportResult&) const = default;
};

// What an import does with the subscriptions imported before it: `add` keeps
// them beside the new one; `replace` removes their addresses, server ids and
// metadata, so that only the new subscription is left.
enum class ImportMode { add, replace };

// An application the bypass lists can name: on Windows the executable's file name
// and its display name.
struct AppInfo {
  QString packageName;
  QString appName;

  bool operator==(const AppInfo&) const = default;
};

// Replaces the given ProfileUiState fields; absent members keep the current value.
// A given `profile` becomes a new record object, which the controller writes to
// the settings store; leave it out to keep the record (and write nothing).
struct ProfileUiStatePatch {
  std::optional<Profile> profile;
  std::optional<QList<Server>> mapServers;
  std::optional<QList<AppInfo>> availableApps;
  std::optional<VpnConnectionState> connectionState;
  std::optional<QString> connectedServerId;
  std::optional<SessionUsage> sessionUsage;
  std::optional<bool> isRefreshingPings;
  std::optional<QString> currentIp;
  std::optional<bool> onboardingSeen;
  std::optional<bool> defaultMapMode;
  std::optional<QString> pendingImportUrl;
  std::optional<SubscriptionState> subscription;
  // These two win over a value given for the same field.
  bool clearConnectedServerId = false;
  bool clearPendingImportUrl = false;
};

// The one published application state. Immutable: every change is a copyWith.
struct ProfileUiState {
  // Held by pointer: "the very same record" decides whether a publication writes
  // the settings record. Never null.
  std::shared_ptr<const Profile> profile;
  QList<Server> mapServers;
  QList<AppInfo> availableApps;
  VpnConnectionState connectionState = VpnConnectionState::disconnected;
  std::optional<QString> connectedServerId;
  SessionUsage sessionUsage;
  bool isRefreshingPings = false;
  QString currentIp = QStringLiteral("0.0.0.0");
  bool onboardingSeen = false;
  bool defaultMapMode = false;
  std::optional<QString> pendingImportUrl;
  SubscriptionState subscription;

  // Profile::initial without servers or selection, everything else at rest.
  static ProfileUiState initial();

  ProfileUiState copyWith(const ProfileUiStatePatch& patch) const;

  // The first server of mapServers with the record's selected id.
  std::optional<Server> selectedServer() const;
  // The first server of mapServers with connectedServerId.
  std::optional<Server> connectedServer() const;

  // Equal values (the record compared by value, not by identity).
  bool operator==(const ProfileUiState& other) const;
};

}  // namespace tamrik

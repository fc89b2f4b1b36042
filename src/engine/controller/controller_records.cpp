/*
 * Gives the connection state its text name and builds, copies and compares the published
 * application state. copyWith applies a patch field by field to a copy of the current state, then
 * applies the two clear flags last. A patched profile is wrapped in a fresh shared record, while
 * an absent one keeps the same pointer. The server lookups scan mapServers for the first matching
 * id. Equality checks the record by pointer first, then by value.
 */
#include "engine/controller/controller_records.h"

namespace tamrik {

QString toString(VpnConnectionState state) {
  switch (state) {
    case VpnConnectionState::disconnected:
      return QStringLiteral("disconnected");
    case VpnConnectionState::connecting:
      return QStringLiteral("connecting");
    case VpnConnectionState::connected:
      return QStringLiteral("connected");
  }
  // Reached only for a value outside the three enumerators, which then reads as disconnected.
  return QStringLiteral("disconnected");
}

ProfileUiState ProfileUiState::initial() {
  Profile record = Profile::initial();
  // The record keeps everything else Profile::initial gives, but starts with no saved servers and
  // no selection.
  record.savedServers.clear();
  record.selectedServerId.reset();
  ProfileUiState state;
  state.profile = std::make_shared<const Profile>(std::move(record));
  return state;
}

ProfileUiState ProfileUiState::copyWith(const ProfileUiStatePatch& patch) const {
  ProfileUiState next = *this;
  // This is always a new allocation, even when the patched record equals the current one, so the
  // pointer changes and the record counts as replaced.
  if (patch.profile) next.profile = std::make_shared<const Profile>(*patch.profile);
  if (patch.mapServers) next.mapServers = *patch.mapServers;
  if (patch.availableApps) next.availableApps = *patch.availableApps;
  if (patch.connectionState) next.connectionState = *patch.connectionState;
  if (patch.connectedServerId) next.connectedServerId = *patch.connectedServerId;
  if (patch.sessionUsage) next.sessionUsage = *patch.sessionUsage;
  if (patch.isRefreshingPings) next.isRefreshingPings = *patch.isRefreshingPings;
  if (patch.currentIp) next.currentIp = *patch.currentIp;
  if (patch.onboardingSeen) next.onboardingSeen = *patch.onboardingSeen;
  if (patch.defaultMapMode) next.defaultMapMode = *patch.defaultMapMode;
  if (patch.pendingImportUrl) next.pendingImportUrl = *patch.pendingImportUrl;
  if (patch.subscription) next.subscription = *patch.subscription;
  // Example: a patch with connectedServerId "a" and clearConnectedServerId set leaves the field
  // empty, because the reset runs after the assignment.
  if (patch.clearConnectedServerId) next.connectedServerId.reset();
  if (patch.clearPendingImportUrl) next.pendingImportUrl.reset();
  return next;
}

namespace {
std::optional<Server> firstWithId(const QList<Server>& servers, const std::optional<QString>& id) {
  // An unset id finds nothing, even when a server's id is an empty string.
  if (!id) return std::nullopt;
  for (const Server& server : servers) {
    if (server.id == *id) return server;
  }
  return std::nullopt;
}
}  // namespace

std::optional<Server> ProfileUiState::selectedServer() const {
  // A null record pointer counts as no selection and is not dereferenced.
  return firstWithId(mapServers, profile ? profile->selectedServerId : std::nullopt);
}

std::optional<Server> ProfileUiState::connectedServer() const { return firstWithId(mapServers, connectedServerId); }

bool ProfileUiState::operator==(const ProfileUiState& other) const {
  // Identical pointers, both null included, are equal without comparing fields. Otherwise both
  // must be non-null and equal by value.
  const bool sameRecord =
      profile == other.profile || (profile && other.profile && *profile == *other.profile);
  return sameRecord && mapServers == other.mapServers && availableApps == other.availableApps &&
         connectionState == other.connectionState && connectedServerId == other.connectedServerId &&
         sessionUsage == other.sessionUsage && isRefreshingPings == other.isRefreshingPings &&
         currentIp == other.currentIp && onboardingSeen == other.onboardingSeen &&
         defaultMapMode == other.defaultMapMode && pendingImportUrl == other.pendingImportUrl &&
         subscription == other.subscription;
}

}  // namespace tamrik

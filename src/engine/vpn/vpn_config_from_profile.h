#pragma once

#include <QString>

#include "engine/vpn/desktop_runtime_mode.h"
#include "engine/vpn/vpn_config.h"
#include "servers/models/profile.h"

namespace tamrik {

// The connect request for a server under the given settings, with the desktop
// tuning of the mode applied (MTU, per-domain groups, guard, fast track).
VpnConfig buildDesktopVpnConfig(const Profile& profile, const Server& server, DesktopRuntimeMode mode,
                                const QString& proxyUsername = {}, const QString& proxyPassword = {});

// Tuning resolvers of a desktop connect.
int resolveDesktopWindowsMtu(const Profile& profile, DesktopRuntimeMode mode);
QList<VpnDomainMtuProfile> resolveDesktopDomainMtuProfiles(const Profile& profile, DesktopRuntimeMode mode);

}  // namespace tamrik

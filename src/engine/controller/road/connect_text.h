#pragma once

#include <QString>

#include "engine/vpn/desktop_runtime_mode.h"

namespace tamrik::controller {

// Texts of connecting that the screens show (the top notice matches substrings
// of them) and the fixed texts of its reports.
namespace connect_text {
inline const QString kNoServer = QStringLiteral("No server available");
inline const QString kServerNotFound = QStringLiteral("Selected server not found");
inline const QString kConnectFailed = QStringLiteral("Failed to start VPN connection");
inline const QString kStopFailed = QStringLiteral("Failed to stop VPN connection");
inline const QString kPreferencesTimedOut = QStringLiteral("Loading user preferences timed out");
inline const QString kRuntimeStartTimedOut = QStringLiteral("Desktop runtime start timed out");
inline const QString kReasonConnect = QStringLiteral("connect_failed");
inline const QString kReasonWindowsConnect = QStringLiteral("windows_connect_failed");
inline const QString kReasonDisconnect = QStringLiteral("disconnect_failed");
inline const QString kLogSource = QStringLiteral("VpnCore");
// "Failed to start Windows proxy runtime" / "Failed to start Windows TUN runtime".
QString windowsStartFailed(DesktopRuntimeMode mode);
}  // namespace connect_text

// The error text a failed connect returns: one leading "Exception:" in any
// letter case removed, trimmed; empty gives "Failed to start VPN connection".
QString _formatConnectError(const QString& errorText);

// "default" in proxy mode; in TUN mode "gaming-low-latency" or "speed-throughput".
QString tuningProfileLabel(DesktopRuntimeMode mode, bool gaming);

}  // namespace tamrik::controller

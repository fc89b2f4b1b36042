#pragma once

#include <QString>
#include <optional>

namespace tamrik {

// How the desktop core carries traffic: a local mixed proxy that the system proxy
// points at, or a TUN interface.
enum class DesktopRuntimeMode { proxy, tun };

// "proxy" or "tun".
QString toString(DesktopRuntimeMode mode);
std::optional<DesktopRuntimeMode> desktopRuntimeModeFromString(const QString& name);

}  // namespace tamrik

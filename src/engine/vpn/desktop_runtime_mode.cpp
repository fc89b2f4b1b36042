/*
 * Maps the desktop runtime mode to and from its name; parsing is exact and case-sensitive, so any
 * other text gives no mode.
 */
#include "engine/vpn/desktop_runtime_mode.h"

namespace tamrik {

QString toString(DesktopRuntimeMode mode) {
  return mode == DesktopRuntimeMode::tun ? QStringLiteral("tun") : QStringLiteral("proxy");
}

std::optional<DesktopRuntimeMode> desktopRuntimeModeFromString(const QString& name) {
  if (name == u"proxy") return DesktopRuntimeMode::proxy;
  if (name == u"tun") return DesktopRuntimeMode::tun;
  return std::nullopt;
}

}  // namespace tamrik

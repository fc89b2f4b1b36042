#pragma once

#include <QString>
#include <optional>

namespace tamrik {

// Every path the router knows.
struct AppRoutePaths {
  static inline const QString login = QStringLiteral("/login");
  static inline const QString registerPath = QStringLiteral("/register");  // "register" is a C++ keyword
  static inline const QString onboarding = QStringLiteral("/onboarding");
  static inline const QString map = QStringLiteral("/map");
  static inline const QString servers = QStringLiteral("/servers");
  static inline const QString settings = QStringLiteral("/settings");
  static inline const QString settingsCore = QStringLiteral("/settings/core");
  static inline const QString settingsTunnel = QStringLiteral("/settings/tunnel");
  static inline const QString settingsInterface = QStringLiteral("/settings/interface");
  static inline const QString settingsBypass = QStringLiteral("/settings/bypass");
  static inline const QString settingsLogs = QStringLiteral("/settings/logs");

  // "/speedtest/" + the server id, percent-encoded: ids carry the server's host
  // as given, and an IPv6 literal or a stray "/", "?" or "#" would otherwise
  // change the route the location matches.
  static QString speedtest(const QString& serverId);
  // The server id of a speed-test location's path ("/speedtest/<encoded id>"),
  // decoded; none when the path is not one or the id is empty.
  static std::optional<QString> speedtestServerId(const QString& encodedPath);
};

}  // namespace tamrik

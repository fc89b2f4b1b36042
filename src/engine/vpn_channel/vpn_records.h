#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <chrono>
#include <optional>

namespace tamrik {

// The platform VPN service's own states (wire form: the name).
enum class VpnState { disconnected, connecting, connected, disconnecting, error };

QString toString(VpnState state);

struct VpnStateCodec {
  // Absent, or a text that is no state name (trimmed, lower-cased), gives disconnected.
  static VpnState fromWire(const std::optional<QVariant>& value);
};

struct TrafficStats {
  qint64 rxBytes = 0;
  qint64 txBytes = 0;
  qint64 rxSpeed = 0;
  qint64 txSpeed = 0;
  std::chrono::seconds duration{0};

  bool operator==(const TrafficStats&) const = default;
  static TrafficStats fromMap(const QVariantMap& map);
};

// Present when a snapshot carried connection details; nothing reads them here.
struct ConnectionInfo {
  std::optional<QString> serverName;
  std::optional<QString> protocol;
  std::optional<qint64> latency;

  bool operator==(const ConnectionInfo&) const = default;
  static ConnectionInfo fromMap(const QVariantMap& map);
};

struct VpnRuntimeSnapshot {
  VpnState state = VpnState::disconnected;
  TrafficStats stats;
  bool running = false;
  qint64 sequence = 0;
  qint64 updatedAtMs = 0;
  std::optional<QString> message;
  std::optional<ConnectionInfo> connectionInfo;

  bool operator==(const VpnRuntimeSnapshot&) const = default;
  static VpnRuntimeSnapshot fromMap(const QVariantMap& map);
};

// An integer as the platform codec may deliver it: an integer unchanged, another
// number cut to its integer part, a text parsed; anything else gives none.
std::optional<qint64> platformInteger(const QVariant& value);
// true for a boolean true or the text "true" (trimmed, any case).
bool platformBool(const QVariant& value);

}  // namespace tamrik

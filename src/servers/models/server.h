#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "common/json.h"

namespace tamrik {

enum class LockdownLevel { normal = 0 };
enum class CoreType { xray = 0, singBox = 1 };

QString toString(LockdownLevel value);
QString toString(CoreType value);
std::optional<LockdownLevel> lockdownLevelFromString(const QString& name);
std::optional<CoreType> coreTypeFromString(const QString& name);

// A run of ports a server listens on, both ends included; one port is a run of
// one.
struct PortRange {
  int first = 0;
  int last = 0;
  bool operator==(const PortRange&) const = default;
};

// The connection block of a server, whatever its protocol (the VLESS name is kept
// for all five).
struct VlessMeta {
  QString userId;  // VLESS/VMess id; for Trojan, Shadowsocks and Hysteria2 a copy of the password
  QString host;
  int port = 0;
  std::optional<QString> flow;
  std::optional<QString> encryption;
  std::optional<QString> security;
  std::optional<QString> publicKey;
  std::optional<QString> shortId;
  std::optional<QString> sni;
  std::optional<QString> fingerprint;
  std::optional<QString> network;
  std::optional<QString> path;
  std::optional<QString> hostHeader;
  std::optional<QString> serviceName;
  std::optional<QString> spiderX;
  std::optional<QString> headerType;
  std::optional<QString> alpn;
  std::optional<bool> allowInsecure;
  std::optional<QString> fragment;
  std::optional<QString> password;
  std::optional<QString> obfs;
  std::optional<QString> obfsPassword;
  std::optional<QString> protocol;
  // Every port of a server that hops between ports (Hysteria2), `port` being
  // the first of them; empty for a server on one port.
  QList<PortRange> serverPorts;

  bool operator==(const VlessMeta&) const = default;

  // Carries the credentials in the clear: for tests and the developer utility only.
  Json toJson() const;
  // Safe for logs and crash reports: credentials become a short digest.
  Json toRedactedJson() const;
};

// The connection block as a server record holds it: one block shared by every
// copy of the record (a new latency copies the record, not its two dozen
// texts), read like an optional value. Reading never copies; `edit` gives the
// record a block of its own before it is written.
class SharedVlessMeta {
 public:
  SharedVlessMeta() = default;
  SharedVlessMeta(std::nullopt_t) {}
  SharedVlessMeta(VlessMeta meta) : m_meta(std::make_shared<VlessMeta>(std::move(meta))) {}
  SharedVlessMeta& operator=(std::nullopt_t) {
    m_meta.reset();
    return *this;
  }

  bool has_value() const { return m_meta != nullptr; }
  explicit operator bool() const { return has_value(); }
  const VlessMeta& operator*() const { return *m_meta; }
  const VlessMeta* operator->() const { return m_meta.get(); }
  // Throws std::bad_optional_access when there is no block.
  const VlessMeta& value() const;
  // The block of this record alone, for writing; throws std::bad_optional_access
  // when there is none.
  VlessMeta& edit();

  bool operator==(const SharedVlessMeta& other) const;

 private:
  std::shared_ptr<VlessMeta> m_meta;
};

// One connectable server. Never changes; a new latency gives a new record.
struct Server {
  QString id;
  QString name;
  QString countryCode = QStringLiteral("UN");
  QString city = QStringLiteral("Unknown");
  double latitude = 0.0;
  double longitude = 0.0;
  int ping = 0;  // below 1: no measurement known
  int load = 0;
  QString ipAddress;
  bool autoRecommended = false;
  bool isEnabled = true;
  bool isAvailable = true;
  bool isLockdown = false;
  LockdownLevel lockdownLevel = LockdownLevel::normal;
  CoreType coreType = CoreType::singBox;
  SharedVlessMeta vless;

  bool operator==(const Server&) const = default;

  Server copyWith(int newPing, std::optional<bool> newIsAvailable = std::nullopt) const;

  // Carries the credentials in the clear: for tests and the developer utility only.
  Json toJson() const;
  Json toRedactedJson() const;

  // Display values derived from the record (server_display.cpp). Screens show
  // these, never the raw fields.
  QString resolvedCountryCode() const;   // upper-case code, or empty
  QString cleanName() const;             // name without leading flags, country names corrected
  QString displayName() const;           // the name lists and plates show
  QString displayNameSingleFlag() const; // one flag, a space and the display name
  QString flagEmoji() const;             // flag of resolvedCountryCode(), or the globe
  QString cleanCity() const;
  QString formattedPing() const;         // "87 ms", "-" without a measurement, "n/a" when unavailable
  std::pair<double, double> coordinatesForMap() const;  // latitude, longitude
  bool isRestrictedNetwork() const;      // WebSocket or XHTTP transport

  static std::optional<QString> _deriveCountryCode(const QString& text);
  QString _keywordCountry() const;
};

// First 8 hexadecimal digits of the SHA-256 of a secret, or null when absent:
// enough to tell two values apart in a log, useless to an attacker.
Json redactSecret(const std::optional<QString>& secret);

// A server id as log lines and crash reports carry it: the protocol and the first
// eight hexadecimal digits of the credential's hash ("vless_1a2b3c4d"), never the
// whole digest, host or port. An id of another form becomes "server_" and eight
// digits of its own hash.
QString shortServerId(const QString& id);

}  // namespace tamrik

/*
 * Converts the core and lockdown enumerations to and from their stored names, and builds a
 * server's JSON forms, plain and redacted. Server::toJson and toRedactedJson share serverJson,
 * which writes the server's own fields and takes the connection block already built, so the two
 * forms differ only inside that block. The connection details sit behind SharedVlessMeta, which
 * shares one VlessMeta among copies of a server and clones it only when edit is called on a shared
 * one. In the redacted form each secret becomes a short digest prefix, so equal secrets still give
 * equal text.
 */
#include "servers/models/server.h"

#include <QRegularExpression>

#include "common/text.h"

namespace tamrik {

// Every level writes "normal", and lockdownLevelFromString reads back that one name only.
QString toString(LockdownLevel) { return QStringLiteral("normal"); }

QString toString(CoreType value) {
  return value == CoreType::xray ? QStringLiteral("xray") : QStringLiteral("singBox");
}

std::optional<LockdownLevel> lockdownLevelFromString(const QString& name) {
  if (name == u"normal") return LockdownLevel::normal;
  return std::nullopt;
}

std::optional<CoreType> coreTypeFromString(const QString& name) {
  if (name == u"xray") return CoreType::xray;
  if (name == u"singBox") return CoreType::singBox;
  return std::nullopt;
}

// Absent gives JSON null, empty gives an empty string, and anything else gives "sha256:" plus the
// first 8 characters of sha256Hex, so an empty secret stays distinct from a missing one.
Json redactSecret(const std::optional<QString>& secret) {
  if (!secret) return nullptr;
  if (secret->isEmpty()) return "";
  return ("sha256:" + sha256Hex(*secret).left(8)).toStdString();
}

// For "vless_0123abcd99ef_x" the pattern captures "vless" and "0123abcd", giving "vless_0123abcd".
// An id with an upper-case head or no underscore after the hex gives "server_" plus 8 digest
// characters.
QString shortServerId(const QString& id) {
  static const QRegularExpression stable(QStringLiteral("^([a-z0-9]{1,16})_([0-9a-f]{8})[0-9a-f]*_"));
  const auto match = stable.match(id);
  if (match.hasMatch()) return match.captured(1) + u'_' + match.captured(2);
  return QStringLiteral("server_") + sha256Hex(id).left(8);
}

Json VlessMeta::toJson() const {
  using tamrik::toJson;
  Json j = Json::object();
  j["userId"] = toJson(userId);
  j["host"] = toJson(host);
  j["port"] = port;
  j["flow"] = toJson(flow);
  j["encryption"] = toJson(encryption);
  j["security"] = toJson(security);
  j["publicKey"] = toJson(publicKey);
  j["shortId"] = toJson(shortId);
  j["sni"] = toJson(sni);
  j["fingerprint"] = toJson(fingerprint);
  j["network"] = toJson(network);
  j["path"] = toJson(path);
  j["hostHeader"] = toJson(hostHeader);
  j["serviceName"] = toJson(serviceName);
  j["spiderX"] = toJson(spiderX);
  j["headerType"] = toJson(headerType);
  j["alpn"] = toJson(alpn);
  j["allowInsecure"] = toJson(allowInsecure);
  j["fragment"] = toJson(fragment);
  j["password"] = toJson(password);
  j["obfs"] = toJson(obfs);
  j["obfsPassword"] = toJson(obfsPassword);
  j["protocol"] = toJson(protocol);
  // Only a server that hops has the key: the form of every other one is as it was.
  if (!serverPorts.isEmpty()) {
    Json ports = Json::array();
    // Equal ends give one port and others give "first-last": {443,443} becomes "443" and
    // {20000,20100} becomes "20000-20100".
    for (const PortRange& range : serverPorts)
      ports.push_back((range.first == range.last ? QString::number(range.first)
                                                 : QStringLiteral("%1-%2").arg(range.first).arg(range.last))
                          .toStdString());
    j["serverPorts"] = std::move(ports);
  }
  return j;
}

Json VlessMeta::toRedactedJson() const {
  Json j = toJson();
  // Only these four fields are replaced, and host, SNI and the rest stay as toJson wrote them.
  j["userId"] = redactSecret(userId);
  j["password"] = redactSecret(password);
  j["obfsPassword"] = redactSecret(obfsPassword);
  j["shortId"] = redactSecret(shortId);
  return j;
}

const VlessMeta& SharedVlessMeta::value() const {
  // Both accessors throw std::bad_optional_access on an empty holder.
  if (!m_meta) throw std::bad_optional_access();
  return *m_meta;
}

VlessMeta& SharedVlessMeta::edit() {
  if (!m_meta) throw std::bad_optional_access();
  // Copy on write: while another holder shares the pointer, the VlessMeta is cloned first so the
  // edit never shows through other copies. A sole owner edits in place.
  if (m_meta.use_count() > 1) m_meta = std::make_shared<VlessMeta>(*m_meta);
  return *m_meta;
}

bool SharedVlessMeta::operator==(const SharedVlessMeta& other) const {
  // The same pointer, including both empty, is equal without a deep compare. One empty and one not
  // is unequal, and otherwise the VlessMeta values decide.
  if (m_meta == other.m_meta) return true;
  if (!m_meta || !other.m_meta) return false;
  return *m_meta == *other.m_meta;
}

// Ping is always replaced, but availability only when given, so copyWith(120) keeps the current
// isAvailable.
Server Server::copyWith(int newPing, std::optional<bool> newIsAvailable) const {
  Server next = *this;
  next.ping = newPing;
  if (newIsAvailable) next.isAvailable = *newIsAvailable;
  return next;
}

namespace {
Json serverJson(const Server& s, Json vlessJson) {
  using tamrik::toJson;
  Json j = Json::object();
  j["id"] = toJson(s.id);
  j["name"] = toJson(s.name);
  j["countryCode"] = toJson(s.countryCode);
  j["city"] = toJson(s.city);
  j["latitude"] = s.latitude;
  j["longitude"] = s.longitude;
  j["ping"] = s.ping;
  j["load"] = s.load;
  j["ipAddress"] = toJson(s.ipAddress);
  j["autoRecommended"] = s.autoRecommended;
  j["isEnabled"] = s.isEnabled;
  j["isAvailable"] = s.isAvailable;
  j["isLockdown"] = s.isLockdown;
  j["lockdownLevel"] = toString(s.lockdownLevel).toStdString();
  j["coreType"] = toString(s.coreType).toStdString();
  j["vless"] = std::move(vlessJson);
  return j;
}
}  // namespace

// Without vless details the "vless" key holds null.
Json Server::toJson() const { return serverJson(*this, vless ? vless->toJson() : Json(nullptr)); }

Json Server::toRedactedJson() const {
  Json j = serverJson(*this, vless ? vless->toRedactedJson() : Json(nullptr));
  // The id embeds a digest of the credential; keep it, it is already one-way.
  return j;
}

}  // namespace tamrik

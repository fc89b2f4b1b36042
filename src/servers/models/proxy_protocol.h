#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

#include "servers/models/server.h"

namespace tamrik {

// The protocols the system runs. Everything that tells one from another by
// name (link schemes, the kinds JSON payloads declare, the name a connection
// block stores, the core's outbound) reads it from the one table below; a
// protocol name compared as a text anywhere else is a defect.
enum class ProxyProtocol { vless, vmess, trojan, shadowsocks, hysteria2 };

inline constexpr std::size_t kProxyProtocolCount = 5;

struct ProxyProtocolEntry {
  ProxyProtocol protocol;
  // The name a connection block stores and the core's outbound type.
  QLatin1String name;
  // The words a share link's scheme may be, the preferred one first.
  std::array<QLatin1String, 2> schemes;
  // The words that name it in a JSON payload's "protocol", "type" or "scheme"
  // and in a stored connection block, in lower case.
  std::array<QLatin1String, 2> kinds;
  // The scheme word of its stable server id.
  QLatin1String idWord;
  CoreType coreType;
  // Carried over UDP only (QUIC): a TCP connect tells nothing about it.
  bool udpOnly;
};

const std::array<ProxyProtocolEntry, kProxyProtocolCount>& proxyProtocols();
const ProxyProtocolEntry& entryOf(ProxyProtocol protocol);

// The stored name ("vless", "shadowsocks", ...).
QString toString(ProxyProtocol protocol);
// The scheme word of its stable server id ("vless", "ss", "hy2", ...).
QString idWord(ProxyProtocol protocol);
inline CoreType coreTypeOf(ProxyProtocol protocol) { return entryOf(protocol).coreType; }

// The protocol a kind names, its letter case and surrounding white space
// ignored; none for any other text.
std::optional<ProxyProtocol> protocolOfKind(QStringView kind);

// The protocol whose link scheme `link` begins with ("vless://", "hy2://", in
// any letter case), or none.
std::optional<ProxyProtocol> protocolOfLink(QStringView link);

// What a stored connection block names: absent names VLESS (the blocks the
// first importers wrote had no protocol); a name outside the table gives none.
std::optional<ProxyProtocol> protocolOfBlock(const std::optional<QString>& name);

// A lower-case kind that names a protocol or a routing type of a proxy
// configuration that the system does not run (tuic, wireguard, socks, the
// selector, ...): an object declaring it is no server of ours.
bool isForeignProtocolKind(QStringView lowerKind);

// A lower-case word that names a protocol, run or foreign, and never a
// transport: "http" names both and is not one of these.
bool isProtocolOnlyWord(QStringView lowerWord);

// Every scheme word in lower case, longest first (the link finder takes the
// longest match).
const std::array<QLatin1String, 6>& linkSchemeWords();

}  // namespace tamrik

// JSON payloads: xray/v2ray and sing-box configurations, proxy lists converted to
// JSON, v2rayN objects and any document that holds share links. The whole tree is
// walked and every object is tried as a proxy.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "servers/import/import_text.h"
#include "servers/import/imported_server.h"
#include "servers/import/vless_import.h"
#include "servers/models/proxy_protocol.h"

namespace tamrik {

namespace {

const Json& emptyObject() {
  static const Json empty = Json::object();
  return empty;
}

// O."key", or null when O is no object or lacks the key. An object holds a few
// keys in order and is asked for dozens: a walk over them comparing lengths
// first beats the general look-up, which measures the wanted key at every step.
const Json* get(const Json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  for (const auto& [name, value] : o.get_ref<const Json::object_t&>())
    if (name.size() == key.size() && (key.empty() || name.front() == key.front()) &&
        std::memcmp(name.data(), key.data(), key.size()) == 0)
      return &value;
  return nullptr;
}

// A value as an object; anything else counts as the empty object.
const Json& obj(const Json* v) { return v && v->is_object() ? *v : emptyObject(); }

bool present(const Json* v) { return v && !v->is_null(); }

// The first of several keys that is present, as an object.
const Json& firstObj(std::initializer_list<const Json*> candidates) {
  for (const Json* c : candidates)
    if (present(c)) return obj(c);
  return emptyObject();
}

bool nonEmptyObject(const Json& o) { return o.is_object() && !o.empty(); }

std::optional<QString> str(const Json* v) { return VlessImport::_stringValue(v); }

// The first candidate whose text value is present.
std::optional<QString> firstStr(std::initializer_list<const Json*> candidates) {
  for (const Json* c : candidates)
    if (auto s = str(c)) return s;
  return std::nullopt;
}

std::optional<bool> firstBool(std::initializer_list<const Json*> candidates) {
  for (const Json* c : candidates)
    if (auto b = VlessImport::_parseBoolObject(c)) return b;
  return std::nullopt;
}

QString lowerOr(const std::optional<QString>& s) { return s.value_or(QString()).toLower(); }

// A header value that sing-box may write as a list: its first element.
const Json* headerValue(const Json& headers, std::string_view key) {
  const Json* v = get(headers, key);
  if (v && v->is_array()) return v->empty() ? nullptr : &v->front();
  return v;
}

// Words that name a protocol in a "type" key; they are never a transport.
bool isProtocolWord(const QString& lower) { return isProtocolOnlyWord(lower); }

// VMess ciphers: sing-box writes the VMess cipher under "security", which for the
// other layouts is the transport security.
bool isVmessCipher(const QString& lower) {
  return lower == u"auto" || lower == u"aes-128-gcm" || lower == u"chacha20-poly1305" || lower == u"none" ||
         lower == u"zero" || lower == u"aes-128-cfb";
}

// The symbols every reader uses.
struct Nodes {
  const Json& O;
  const Json& S;
  const Json& V;
  const Json& U;
  const Json& T;
  const Json& W;
  const Json& H;
  const Json& G;
  const Json& L;
  const Json& R;
  const Json& SV;
  // sing-box: the "tls" object with its "reality" and "utls" parts, and the
  // transport headers; proxy lists: "reality-opts" and "grpc-opts".
  const Json& SB;
  const Json& SBR;
  const Json& SBU;
  const Json& TH;
  const Json& CR;
  const Json& CG;
  // HTTP/2 and HTTP upgrade settings: xray's "httpSettings" and
  // "httpupgradeSettings", proxy lists' "h2-opts".
  const Json& HT;
};

const Json& firstMapOr(const Json* list, const Json* fallback) {
  if (const Json* first = VlessImport::_firstMapFromList(list)) return *first;
  return obj(fallback);
}

Nodes nodesOf(const Json& O) {
  // An object of scalars alone (a VMess link's, as most are written) has none
  // of the parts below, each of which is an object or list under some key.
  const bool flat = !O.is_object() || std::none_of(O.begin(), O.end(), [](const Json& v) { return v.is_structured(); });
  if (flat) {
    const Json& e = emptyObject();
    return Nodes{O, e, e, e, e, e, e, e, e, e, e, e, e, e, e, e, e, e};
  }
  const Json& S = obj(get(O, "settings"));
  // Xray also writes an outbound's one server straight into "settings" (its
  // address, port and id or password), without "vnext" or "servers".
  const bool flatSettings = present(get(S, "address"));
  const Json& vnext = firstMapOr(get(S, "vnext"), get(O, "vnext"));
  const Json& V = vnext.empty() && flatSettings ? S : vnext;
  const Json& user = firstMapOr(get(V, "users"), get(O, "user"));
  const Json& servers = firstMapOr(get(S, "servers"), get(O, "server"));
  const Json& T = firstObj({get(O, "streamSettings"), get(O, "stream_settings"), get(O, "transport")});
  const Json& W = firstObj({get(T, "wsSettings"), get(T, "ws_settings"), get(O, "ws-opts"), get(O, "wsOpts")});
  const Json& SB = obj(get(O, "tls"));
  return Nodes{O,
               S,
               V,
               user.empty() && &V == &S ? S : user,
               T,
               W,
               obj(get(W, "headers")),
               firstObj({get(T, "grpcSettings"), get(T, "grpc_settings")}),
               firstObj({get(T, "tlsSettings"), get(T, "tls_settings"), get(O, "tlsSettings")}),
               firstObj({get(T, "realitySettings"), get(T, "reality_settings"), get(O, "realitySettings")}),
               servers.empty() && flatSettings ? S : servers,
               SB,
               obj(get(SB, "reality")),
               obj(get(SB, "utls")),
               obj(get(T, "headers")),
               obj(get(O, "reality-opts")),
               obj(get(O, "grpc-opts")),
               firstObj({get(T, "httpSettings"), get(T, "http_settings"), get(T, "httpupgradeSettings"),
                         get(T, "httpupgrade_settings"), get(O, "h2-opts")})};
}

// A sing-box "tls" object that is switched on (enabled defaults to true when the
// object has content).
bool singBoxTlsOn(const Nodes& n) {
  return nonEmptyObject(n.SB) && VlessImport::_parseBoolObject(get(n.SB, "enabled")).value_or(true);
}
bool singBoxRealityOn(const Nodes& n) {
  return singBoxTlsOn(n) && nonEmptyObject(n.SBR) &&
         VlessImport::_parseBoolObject(get(n.SBR, "enabled")).value_or(true);
}
// Proxy lists write "tls: true".
bool listTlsOn(const Nodes& n) {
  const Json* tls = get(n.O, "tls");
  return tls && !tls->is_object() && VlessImport::_parseBoolObject(tls).value_or(false);
}

// "tcp", "udp" or a list of them: the layer-4 protocols a sing-box outbound
// may use ("network"), never its transport, which sits in "transport"."type".
bool isLayer4Names(const QString& lower) {
  const QStringView text(lower);
  for (qsizetype from = 0;;) {
    qsizetype comma = text.indexOf(u',', from);
    if (comma < 0) comma = text.size();
    const QStringView p = import_text::trimmed(text.mid(from, comma - from));
    if (p != QLatin1String("tcp") && p != QLatin1String("udp")) return false;
    if (comma == text.size()) return true;
    from = comma + 1;
  }
}

// The transport name, normalised. A sing-box outbound names it in
// "transport"."type" whatever its "network" says; otherwise the first candidate
// that is no protocol word decides, and a layer-4 name there means plain TCP.
QString networkFrom(const Json& o, std::initializer_list<const Json*> candidates) {
  if (auto type = str(get(obj(get(o, "transport")), "type")); type && !isProtocolWord(type->toLower()))
    return VlessImport::_normalizeNetwork(type->toLower());
  for (const Json* c : candidates) {
    auto s = str(c);
    if (!s) continue;
    const QString lower = s->toLower();
    if (isProtocolWord(lower)) continue;
    return isLayer4Names(lower) ? QStringLiteral("tcp") : VlessImport::_normalizeNetwork(lower);
  }
  return QStringLiteral("tcp");
}

// A host list (sing-box's HTTP transport, xray's "httpSettings") as the
// comma-separated text a share link carries; a single host as it is.
std::optional<QString> hostsOf(const Json* value) {
  if (!value || !value->is_array()) return str(value);
  QStringList hosts;
  for (const auto& item : *value)
    if (auto host = str(&item)) hosts.append(*host);
  if (hosts.isEmpty()) return std::nullopt;
  return hosts.join(u',');
}

// The hosts of a sing-box transport ("transport"."host") or of xray's HTTP/2
// and HTTP upgrade settings, after the header keys.
std::optional<QString> transportHosts(const Nodes& n) {
  if (auto hosts = hostsOf(get(n.T, "host"))) return hosts;
  return hostsOf(get(n.HT, "host"));
}

bool validPort(qint64 port) { return port >= 1 && port <= 65535; }

using JsonNaming = import_server::Naming;

// The object's own name (as _readName reads it), else the name handed in; the
// name handed in first when it names the entry the object was linked from (a
// VMess link in a named object).
JsonNaming nameServer(const std::optional<QString>& ownName, const std::optional<QString>& handedIn,
                      const QString& address, VlessImport::LinkNaming linkNaming) {
  const QString name =
      (linkNaming == VlessImport::LinkNaming::contextNameFirst
           ? VlessImport::_firstNonBlank({VlessImport::_sanitizeName(handedIn), ownName, address})
           : VlessImport::_firstNonBlank({ownName, handedIn, address}))
          .value_or(address);
  JsonNaming out;
  VlessImport::NameFacts facts = VlessImport::_nameFacts(name, address);
  out.display = std::move(facts.display);
  out.location = std::move(facts.location);
  out.autoRecommended = facts.autoToken || VlessImport::_hasAutoToken(handedIn.value_or(QString()));
  out.lockdown = facts.lockdown;
  return out;
}

JsonNaming nameNode(const Json& o, const std::optional<QString>& handedIn, const QString& address,
                    VlessImport::LinkNaming linkNaming = VlessImport::LinkNaming::linkNameFirst) {
  return nameServer(VlessImport::_readName(o), handedIn, address, linkNaming);
}

QString doubleText(double d) {
  if (!std::isfinite(d)) return d != d ? QStringLiteral("NaN") : (d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
  if (d == std::trunc(d) && std::fabs(d) < 1e21) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
    return QString::fromLatin1(buf, r.ptr - buf) + QStringLiteral(".0");
  }
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  return QString::fromLatin1(buf, r.ptr - buf);
}

// The untrimmed text form of a scalar, the way the reference runtime prints it.
QString scalarText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::string: return jsonToQString(v);
    case Json::value_t::boolean: return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer: return QString::number(v.get<qint64>());
    case Json::value_t::number_unsigned: return QString::number(v.get<quint64>());
    case Json::value_t::number_float: return doubleText(v.get<double>());
    default: return QString();
  }
}

// Appends the text form of a value ("[a, b]", "{k: v}" for containers) while it
// stays within `budget` characters; false, with `out` unusable, once it would
// not. Every look-up of a value that happens to be a big subtree therefore
// reads a bounded part of it, so a walk over nested objects stays linear.
bool appendTextForm(const Json& v, QString& out, qsizetype budget) {
  if (v.is_array()) {
    out += u'[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += QStringLiteral(", ");
      first = false;
      if (out.size() > budget || !appendTextForm(e, out, budget)) return false;
    }
    out += u']';
  } else if (v.is_object()) {
    out += u'{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += QStringLiteral(", ");
      first = false;
      if (out.size() + qsizetype(it.key().size()) > budget) return false;
      out += QString::fromStdString(it.key());
      out += QStringLiteral(": ");
      if (!appendTextForm(it.value(), out, budget)) return false;
    }
    out += u'}';
  } else {
    if (v.is_string() && out.size() + qsizetype(v.get_ref<const std::string&>().size()) > budget) return false;
    out += scalarText(v);
  }
  return out.size() <= budget;
}

}  // namespace

std::optional<QString> VlessImport::_stringValue(const Json* value) {
  if (!value) return std::nullopt;
  QString text;
  if (value->is_array() || value->is_object()) {
    // A list or object this long is no name, address or setting of a server.
    if (!appendTextForm(*value, text, kMaxTextValueChars)) return std::nullopt;
    text = trimText(text);
  } else {
    text = trimText(scalarText(*value));
  }
  if (text.isEmpty() || (text.size() == 4 && text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0))
    return std::nullopt;
  return text;
}

std::optional<qint64> VlessImport::_intValue(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return jsonNumberToInt64(*v);
  if (v->is_string()) {
    const QString text = trimText(jsonToQString(*v));
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    if (ok && !text.isEmpty() && (text.at(0).isDigit() || text.at(0) == u'-' || text.at(0) == u'+')) return n;
  }
  return std::nullopt;
}

qint64 VlessImport::_intValues(std::initializer_list<const Json*> values, qint64 defaultValue) {
  for (const Json* v : values)
    if (auto n = _intValue(v)) return *n;
  return defaultValue;
}

const Json* VlessImport::_firstMapFromList(const Json* value) {
  if (!value || !value->is_array()) return nullptr;
  for (const auto& e : *value)
    if (e.is_object()) return &e;
  return nullptr;
}

std::optional<bool> VlessImport::_parseBoolObject(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) {
    if (value->is_number_float()) {
      const double d = value->get<double>();
      return std::isfinite(d) ? std::trunc(d) != 0.0 : true;
    }
    return jsonNumberToInt64(*value).value_or(1) != 0;
  }
  return _parseBoolLike(_stringValue(value));
}

std::optional<QString> VlessImport::_readName(const Json& o) {
  static constexpr std::string_view keys[] = {"remarks", "remark",  "ps",    "name",        "title",      "tag",
                                              "label",   "profile", "alias", "displayName", "serverName", "server_name"};
  for (std::string_view key : keys) {
    if (auto name = _sanitizeName(_stringValue(get(o, key)))) return name;
  }
  return std::nullopt;
}

QList<Server> VlessImport::_parseStructured(const QString& source) {
  QList<Server> out;
  try {
    const QString text = trimText(source);
    if (!text.startsWith(u'{') && !text.startsWith(u'[')) return out;
    const auto json = parseJson(text, kMaxJsonParseDepth);
    if (!json) return out;
    return _parseStructured(*json);
  } catch (...) {
    // A parser never throws: a payload it cannot read holds no servers.
    return out;
  }
}

QList<Server> VlessImport::_parseStructured(const Json& document, LinkSet* readLinks) {
  QList<Server> out;
  try {
    _visitNode(document, out, std::nullopt, 1, false, readLinks);
  } catch (...) {
    // Keep what the walk found before the failure.
  }
  return out;
}

namespace {

bool isLinkKey(const std::string& key) {
  const QString lower = import_text::lower(QString::fromStdString(key));
  return lower == u"url" || lower == u"uri" || lower == u"link" || lower == u"node" || lower == u"server_link" ||
         lower == u"share";
}

}  // namespace

void VlessImport::_visitNode(const Json& node, QList<Server>& out, const std::optional<QString>& contextName,
                             int depth, bool partOfOutbound, LinkSet* readLinks) {
  if (depth > kMaxJsonWalkDepth) return;
  const auto readLink = [&](const Json& value, const std::optional<QString>& name, LinkNaming naming) {
    const QString text = jsonToQString(value);
    auto server = parseProxyLink(text, name, naming);
    if (!server) return;
    if (readLinks) readLinks->insert(_cleanWholeLink(text));
    out.append(std::move(*server));
  };
  if (node.is_object()) {
    const std::optional<QString> ownName = _readName(node);
    const std::optional<QString> name = ownName ? ownName : contextName;
    if (!partOfOutbound) {
      if (auto server = _parseJsonNode(node, name)) out.append(std::move(*server));
    }
    // An xray outbound's "settings" (its "servers" and "vnext" entries with their
    // addresses and passwords) describe that outbound; read again on their own,
    // they would make a second server without the outbound's transport.
    const bool isOutbound = get(node, "protocol") != nullptr;
    for (auto it = node.begin(); it != node.end(); ++it) {
      // The link of an entry that names it ({"name": ..., "url": ...}) is that
      // entry's server, under the entry's name whatever the link calls itself.
      // It is read once, here.
      if (it->is_string() && isLinkKey(it.key())) {
        readLink(*it, name, ownName ? LinkNaming::contextNameFirst : LinkNaming::linkNameFirst);
        continue;
      }
      const bool settingsOfOutbound = isOutbound && it.key() == "settings";
      _visitNode(*it, out, name, depth + 1, partOfOutbound || settingsOfOutbound, readLinks);
    }
  } else if (node.is_array()) {
    for (const auto& element : node) _visitNode(element, out, contextName, depth + 1, partOfOutbound, readLinks);
  } else if (node.is_string()) {
    readLink(node, contextName, LinkNaming::linkNameFirst);
  }
}

std::optional<Server> VlessImport::_parseJsonNode(const Json& o, const std::optional<QString>& name) {
  const QString kind = lowerOr(firstStr({get(o, "protocol"), get(o, "type"), get(o, "scheme")}));
  if (const auto protocol = protocolOfKind(kind)) {
    switch (*protocol) {
      case ProxyProtocol::vmess: return _parseVmessJson(o, name);
      case ProxyProtocol::trojan: return _parseTrojanJson(o, name);
      case ProxyProtocol::hysteria2: return _parseHysteria2Json(o, name);
      case ProxyProtocol::shadowsocks: return _parseShadowsocksJson(o, name);
      case ProxyProtocol::vless: return _parseVlessJson(o, name);
    }
  }
  // An outbound of a protocol the client does not run (or a routing one) is
  // none of ours, whatever its keys look like: a TUIC server with a password
  // and an address is no Trojan server.
  if (isForeignProtocolKind(kind)) return std::nullopt;
  // Shadowsocks before Trojan: the common Shadowsocks server list has an address,
  // a password and a method and would otherwise be read as Trojan.
  if (_looksLikeVmessJson(o)) return _parseVmessJson(o, name);
  if (_looksLikeShadowsocksJson(o)) return _parseShadowsocksJson(o, name);
  if (_looksLikeTrojanJson(o)) return _parseTrojanJson(o, name);
  if (_looksLikeHysteria2Json(o)) return _parseHysteria2Json(o, name);
  if (_looksLikeVlessJson(o)) return _parseVlessJson(o, name);
  return std::nullopt;
}

namespace {

bool declares(const Json& o, std::string_view key, ProxyProtocol protocol) {
  const auto kind = str(get(o, key));
  return kind && protocolOfKind(*kind) == protocol;
}

}  // namespace

bool VlessImport::_looksLikeVmessJson(const Json& o) {
  if (declares(o, "protocol", ProxyProtocol::vmess)) return true;
  const Json& S = obj(get(o, "settings"));
  const Json* V = _firstMapFromList(get(S, "vnext"));
  const Json* U = V ? _firstMapFromList(get(*V, "users")) : nullptr;
  if (!U || !str(get(*U, "id"))) return false;
  return str(get(*U, "alterId")).has_value() || present(get(o, "aid"));
}

bool VlessImport::_looksLikeTrojanJson(const Json& o) {
  if (declares(o, "protocol", ProxyProtocol::trojan)) return true;
  const Json& S = obj(get(o, "settings"));
  const Json& SV = obj(_firstMapFromList(get(S, "servers")));
  return firstStr({get(o, "password"), get(SV, "password")}) &&
         firstStr({get(o, "server"), get(o, "address"), get(SV, "address")});
}

bool VlessImport::_looksLikeHysteria2Json(const Json& o) {
  if (declares(o, "type", ProxyProtocol::hysteria2) || declares(o, "protocol", ProxyProtocol::hysteria2)) return true;
  return firstStr({get(o, "password"), get(o, "auth")}) &&
         firstStr({get(o, "server"), get(o, "address"), get(o, "host")});
}

bool VlessImport::_looksLikeShadowsocksJson(const Json& o) {
  if (declares(o, "type", ProxyProtocol::shadowsocks) || declares(o, "protocol", ProxyProtocol::shadowsocks))
    return true;
  const Json& S = obj(get(o, "settings"));
  const Json& SV = obj(_firstMapFromList(get(S, "servers")));
  return firstStr({get(o, "method"), get(SV, "method"), get(o, "cipher")}) &&
         firstStr({get(o, "password"), get(SV, "password")});
}

bool VlessImport::_looksLikeVlessJson(const Json& o) {
  const Json& S = obj(get(o, "settings"));
  const Json& V = obj(_firstMapFromList(get(S, "vnext")));
  const Json& U = obj(_firstMapFromList(get(V, "users")));
  return firstStr({get(o, "server"), get(o, "address"), get(V, "address")}) &&
         firstStr({get(o, "uuid"), get(o, "id"), get(U, "id")});
}

std::optional<Server> VlessImport::_parseVlessJson(const Json& o, const std::optional<QString>& name) {
  const Nodes n = nodesOf(o);
  const auto address = firstStr({get(n.O, "server"), get(n.O, "address"), get(n.O, "host"), get(n.V, "address")});
  const auto userId = firstStr({get(n.O, "uuid"), get(n.O, "id"), get(n.U, "id"), get(n.U, "uuid")});
  if (!address || !userId) return std::nullopt;
  const qint64 port = _intValues({get(n.O, "port"), get(n.O, "server_port"), get(n.V, "port")}, 443);
  if (!validPort(port)) return std::nullopt;

  VlessMeta m;
  m.userId = *userId;
  m.host = *address;
  m.port = int(port);
  m.flow = firstStr({get(n.O, "flow"), get(n.U, "flow")});
  m.encryption = firstStr({get(n.O, "encryption"), get(n.U, "encryption")}).value_or(QStringLiteral("none"));
  if (auto security = firstStr({get(n.O, "security"), get(n.T, "security")}))
    m.security = security;
  else if (nonEmptyObject(n.R))
    m.security = QStringLiteral("reality");
  else if (nonEmptyObject(n.L))
    m.security = QStringLiteral("tls");
  else if (singBoxRealityOn(n) || nonEmptyObject(n.CR))
    m.security = QStringLiteral("reality");
  else if (singBoxTlsOn(n) || listTlsOn(n))
    m.security = QStringLiteral("tls");
  m.publicKey = firstStr({get(n.O, "publicKey"), get(n.O, "pbk"), get(n.R, "publicKey"), get(n.R, "public_key"),
                          get(n.SBR, "public_key"), get(n.CR, "public-key")});
  m.shortId = firstStr({get(n.O, "shortId"), get(n.O, "sid"), get(n.R, "shortId"), get(n.R, "short_id"),
                        get(n.SBR, "short_id"), get(n.CR, "short-id")});
  m.sni = firstStr({get(n.O, "sni"), get(n.L, "serverName"), get(n.L, "server_name"), get(n.R, "serverName"),
                    get(n.R, "server_name"), get(n.SB, "server_name"), get(n.O, "servername")})
              .value_or(*address);
  m.fingerprint = firstStr({get(n.O, "fp"), get(n.O, "fingerprint"), get(n.L, "fingerprint"), get(n.R, "fingerprint"),
                            get(n.SBU, "fingerprint"), get(n.O, "client-fingerprint")})
                      .value_or(QStringLiteral("chrome"));
  m.network = networkFrom(n.O, {get(n.O, "network"), get(n.O, "type"), get(n.T, "network"), get(n.T, "type")});
  m.path = firstStr({get(n.O, "path"), get(n.W, "path"), get(n.T, "path"), get(n.HT, "path")});
  m.hostHeader = firstStr({get(n.O, "host"), get(n.O, "hostHeader"), headerValue(n.H, "Host"), headerValue(n.H, "host"),
                           get(n.W, "host"), headerValue(n.TH, "Host"), headerValue(n.TH, "host")});
  if (!m.hostHeader) m.hostHeader = transportHosts(n);
  m.serviceName = firstStr({get(n.O, "serviceName"), get(n.G, "serviceName"), get(n.G, "service_name"),
                            get(n.T, "service_name"), get(n.CG, "grpc-service-name")});
  m.headerType = firstStr({get(n.O, "headerType"), get(n.O, "header_type"), get(n.O, "header")});
  m.alpn = firstStr({get(n.O, "alpn"), get(n.L, "alpn"), get(n.SB, "alpn")});
  m.allowInsecure = firstBool({get(n.L, "allowInsecure"), get(n.L, "allow_insecure"), get(n.O, "allowInsecure"),
                               get(n.SB, "insecure"), get(n.O, "skip-cert-verify")})
                        .value_or(false);
  m.protocol = toString(ProxyProtocol::vless);

  const JsonNaming naming = nameNode(n.O, name, *address);
  const QString id = _buildStableServerId(m.flow, *address, m.hostHeader, idWord(ProxyProtocol::vless), naming.display,
                                          *m.network, m.path, m.port, m.serviceName, *m.sni, m.userId);
  return import_server::make(id, naming, *address, coreTypeOf(ProxyProtocol::vless), std::move(m));
}

std::optional<Server> VlessImport::_parseVmessJson(const Json& o, const std::optional<QString>& name,
                                                  LinkNaming linkNaming) {
  const Nodes n = nodesOf(o);
  const auto address =
      firstStr({get(n.O, "add"), get(n.O, "server"), get(n.O, "address"), get(n.V, "address"), get(n.O, "host")});
  const auto userId = firstStr({get(n.O, "id"), get(n.O, "uuid"), get(n.U, "id"), get(n.U, "uuid")});
  if (!address || !userId) return std::nullopt;
  const qint64 port = _intValues({get(n.O, "port"), get(n.O, "server_port"), get(n.V, "port")}, 443);
  if (!validPort(port)) return std::nullopt;

  // sing-box writes the VMess cipher as "security"; read it as the cipher there.
  std::optional<QString> topSecurity = str(get(n.O, "security"));
  std::optional<QString> cipherFromSecurity;
  if (topSecurity && isVmessCipher(topSecurity->toLower())) {
    cipherFromSecurity = topSecurity;
    topSecurity.reset();
  }

  VlessMeta m;
  m.userId = *userId;
  m.host = *address;
  m.port = int(port);
  m.encryption = firstStr({get(n.O, "scy"), get(n.U, "security")})
                     .value_or(cipherFromSecurity.value_or(QStringLiteral("auto")));
  const auto tlsWord = firstStr({get(n.O, "tls"), get(n.T, "security")});
  if (topSecurity)
    m.security = topSecurity;
  else if (lowerOr(tlsWord) == u"tls")
    m.security = QStringLiteral("tls");
  else if (nonEmptyObject(n.L))
    m.security = QStringLiteral("tls");
  else if (singBoxRealityOn(n))
    m.security = QStringLiteral("reality");
  else if (singBoxTlsOn(n) || listTlsOn(n))
    m.security = QStringLiteral("tls");
  m.sni = firstStr({get(n.O, "sni"), get(n.L, "serverName"), get(n.L, "server_name"), get(n.SB, "server_name"),
                    get(n.O, "servername"), get(n.O, "host")})
              .value_or(*address);
  m.fingerprint = firstStr({get(n.O, "fp"), get(n.O, "fingerprint"), get(n.L, "fingerprint"),
                            get(n.SBU, "fingerprint"), get(n.O, "client-fingerprint")})
                      .value_or(QStringLiteral("chrome"));
  m.network = networkFrom(n.O, {get(n.O, "net"), get(n.O, "network"), get(n.T, "network"), get(n.T, "type")});
  m.path = firstStr({get(n.O, "path"), get(n.W, "path"), get(n.T, "path"), get(n.HT, "path")});
  m.hostHeader = firstStr({get(n.O, "host"), headerValue(n.H, "Host"), headerValue(n.H, "host"), get(n.W, "host"),
                           headerValue(n.TH, "Host"), headerValue(n.TH, "host")});
  if (!m.hostHeader) m.hostHeader = transportHosts(n);
  m.serviceName = firstStr({get(n.O, "serviceName"), get(n.G, "serviceName"), get(n.G, "service_name"),
                            get(n.T, "service_name"), get(n.CG, "grpc-service-name")});
  // The common VMess share format writes a gRPC service name under "path".
  if (!m.serviceName && *m.network == u"grpc") m.serviceName = str(get(n.O, "path"));
  m.allowInsecure = firstBool({get(n.L, "allowInsecure"), get(n.L, "allow_insecure"), get(n.O, "allowInsecure"),
                               get(n.SB, "insecure"), get(n.O, "skip-cert-verify")})
                        .value_or(false);
  m.protocol = toString(ProxyProtocol::vmess);

  const JsonNaming naming = nameNode(n.O, name, *address, linkNaming);
  const auto first = firstStr({get(n.O, "aid"), get(n.U, "alterId")});
  const QString id = _buildStableServerId(first, *address, m.hostHeader, idWord(ProxyProtocol::vmess), naming.display,
                                          *m.network, m.path, m.port, m.serviceName, *m.sni, m.userId);
  return import_server::make(id, naming, *address, coreTypeOf(ProxyProtocol::vmess), std::move(m));
}

std::optional<Server> VlessImport::_parseTrojanJson(const Json& o, const std::optional<QString>& name) {
  const Nodes n = nodesOf(o);
  const auto address = firstStr({get(n.O, "server"), get(n.O, "address"), get(n.SV, "address"), get(n.SV, "server"),
                                 get(n.O, "host")});
  const auto password = firstStr({get(n.O, "password"), get(n.SV, "password")});
  if (!address || !password) return std::nullopt;
  const qint64 port = _intValues({get(n.O, "port"), get(n.O, "server_port"), get(n.SV, "port")}, 443);
  if (!validPort(port)) return std::nullopt;

  VlessMeta m;
  m.userId = *password;
  m.host = *address;
  m.port = int(port);
  m.security = str(get(n.T, "security")).value_or(QStringLiteral("tls"));
  m.sni = firstStr({get(n.O, "sni"), get(n.O, "peer"), get(n.L, "serverName"), get(n.L, "server_name"),
                    get(n.SB, "server_name"), get(n.O, "servername")})
              .value_or(*address);
  m.fingerprint = firstStr({get(n.SBU, "fingerprint"), get(n.O, "client-fingerprint")});
  m.network = networkFrom(n.O, {get(n.T, "network"), get(n.O, "network"), get(n.T, "type")});
  // Transport details of the sing-box and proxy-list layouts, so a WebSocket or
  // gRPC server keeps its transport. The id below uses the raw keys only.
  m.path = firstStr({get(n.W, "path"), get(n.T, "path"), get(n.HT, "path")});
  m.hostHeader = firstStr({headerValue(n.H, "Host"), headerValue(n.H, "host"), get(n.W, "host"),
                           headerValue(n.TH, "Host"), headerValue(n.TH, "host")});
  if (!m.hostHeader) m.hostHeader = transportHosts(n);
  m.serviceName = firstStr({get(n.G, "serviceName"), get(n.G, "service_name"), get(n.T, "service_name"),
                            get(n.CG, "grpc-service-name")});
  m.allowInsecure = firstBool({get(n.L, "allowInsecure"), get(n.L, "allow_insecure"), get(n.O, "allowInsecure"),
                               get(n.SB, "insecure"), get(n.O, "skip-cert-verify")})
                        .value_or(false);
  m.password = *password;
  m.protocol = toString(ProxyProtocol::trojan);

  const JsonNaming naming = nameNode(n.O, name, *address);
  const QString id = _buildStableServerId(std::nullopt, *address, str(get(n.O, "host")), idWord(ProxyProtocol::trojan),
                                          naming.display, *m.network, str(get(n.O, "path")), m.port, std::nullopt,
                                          *m.sni, *password);
  return import_server::make(id, naming, *address, coreTypeOf(ProxyProtocol::trojan), std::move(m));
}

std::optional<Server> VlessImport::_parseShadowsocksJson(const Json& o, const std::optional<QString>& name) {
  const Nodes n = nodesOf(o);
  const auto address = firstStr({get(n.O, "server"), get(n.O, "address"), get(n.SV, "address"), get(n.SV, "server"),
                                 get(n.O, "host")});
  const auto password = firstStr({get(n.O, "password"), get(n.SV, "password")});
  const auto method = firstStr({get(n.O, "method"), get(n.SV, "method"), get(n.O, "cipher")});
  if (!address || !password || !method) return std::nullopt;
  const qint64 port = _intValues({get(n.O, "port"), get(n.O, "server_port"), get(n.SV, "port")}, 8388);
  if (!validPort(port)) return std::nullopt;

  VlessMeta m;
  m.userId = *password;
  m.host = *address;
  m.port = int(port);
  m.encryption = method;
  m.security = QStringLiteral("none");
  m.network = QStringLiteral("tcp");
  m.password = *password;
  m.protocol = toString(ProxyProtocol::shadowsocks);

  const JsonNaming naming = nameNode(n.O, name, *address);
  const QString id = _buildStableServerId(method, *address, std::nullopt, idWord(ProxyProtocol::shadowsocks),
                                          naming.display, QStringLiteral("tcp"), std::nullopt, m.port, std::nullopt,
                                          *address, *password);
  return import_server::make(id, naming, *address, coreTypeOf(ProxyProtocol::shadowsocks), std::move(m));
}

std::optional<Server> VlessImport::_parseHysteria2Json(const Json& o, const std::optional<QString>& name) {
  const Nodes n = nodesOf(o);
  const Json& L = obj(get(n.O, "tls"));
  const auto addressText = firstStr({get(n.O, "server"), get(n.O, "address"), get(n.O, "host")});
  const auto password =
      firstStr({get(n.O, "password"), get(n.O, "auth"), get(n.O, "auth_str"), get(n.O, "auth-str")});
  if (!addressText || !password) return std::nullopt;
  const qint64 defaultPort = _intValues({get(n.O, "server_port"), get(n.O, "port")}, 443);
  // "host:port" in the address overrides the port keys; the split host is the
  // address everything else uses (the latency probe must not resolve "h:443").
  const auto hp = _parseHostPort(*addressText, defaultPort);
  if (!hp || !validPort(hp->port)) return std::nullopt;
  const QString address = hp->host;

  // sing-box writes obfuscation as an object with its type and password.
  const Json& obfsObject = obj(get(n.O, "obfs"));
  std::optional<QString> obfs;
  std::optional<QString> obfsPassword;
  if (nonEmptyObject(obfsObject)) {
    obfs = str(get(obfsObject, "type"));
    obfsPassword = str(get(obfsObject, "password"));
  } else {
    obfs = str(get(n.O, "obfs"));
    obfsPassword = firstStr({get(n.O, "obfs_password"), get(n.O, "obfs-password")});
  }

  VlessMeta m;
  m.userId = *password;
  m.host = address;
  m.port = int(hp->port);
  m.security = QStringLiteral("tls");
  m.sni = firstStr({get(n.O, "sni"), get(n.O, "server_name"), get(L, "server_name"), get(L, "serverName")})
              .value_or(address);
  m.network = QStringLiteral("udp");
  m.alpn = firstStr({get(n.O, "alpn"), get(L, "alpn")});
  m.allowInsecure =
      firstBool({get(L, "insecure"), get(n.O, "allowInsecure"), get(n.O, "skip-cert-verify")}).value_or(false);
  m.password = *password;
  m.obfs = obfs;
  m.obfsPassword = obfsPassword;
  m.protocol = toString(ProxyProtocol::hysteria2);

  const JsonNaming naming = nameNode(n.O, name, address);
  const QString id = _buildStableServerId(m.obfsPassword, address, m.alpn, idWord(ProxyProtocol::hysteria2),
                                          naming.display, toString(ProxyProtocol::hysteria2), m.obfs, m.port,
                                          std::nullopt, *m.sni, *password);
  return import_server::make(id, naming, address, coreTypeOf(ProxyProtocol::hysteria2), std::move(m));
}

namespace {

// The keys of a flat VMess object that _parseVmessJson reads, the names
// _readName tries among them.
enum class VmessKey : std::uint8_t {
  add, server, address, host, id, uuid, port, serverPort, security, scy, tls, sni, servername, fp, fingerprint,
  clientFingerprint, net, network, path, serviceName, allowInsecure, skipCertVerify, aid,
  remarks, remark, ps, name, title, tag, label, profile, alias, displayName, serverNameKey, server_name,
  count, other = count
};

// Which of those a key is, told by its length first; keys are case-sensitive.
// Whether the key is the word: a comparison of bytes of the word's known length.
template <size_t N>
bool is(std::string_view key, const char (&word)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), word, N - 1) == 0;
}

VmessKey vmessKeyOf(std::string_view k) {
  using K = VmessKey;
  switch (k.size()) {
    case 2: return is(k, "id") ? K::id : is(k, "fp") ? K::fp : is(k, "ps") ? K::ps : K::other;
    case 3:
      return is(k, "add") ? K::add : is(k, "tls") ? K::tls : is(k, "scy") ? K::scy : is(k, "sni") ? K::sni
             : is(k, "net") ? K::net : is(k, "aid") ? K::aid : is(k, "tag") ? K::tag : K::other;
    case 4:
      return is(k, "host") ? K::host : is(k, "uuid") ? K::uuid : is(k, "port") ? K::port : is(k, "path") ? K::path
             : is(k, "name") ? K::name : K::other;
    case 5: return is(k, "title") ? K::title : is(k, "label") ? K::label : is(k, "alias") ? K::alias : K::other;
    case 6: return is(k, "server") ? K::server : is(k, "remark") ? K::remark : K::other;
    case 7:
      return is(k, "address") ? K::address : is(k, "network") ? K::network : is(k, "remarks") ? K::remarks
             : is(k, "profile") ? K::profile : K::other;
    case 8: return is(k, "security") ? K::security : K::other;
    case 10: return is(k, "servername") ? K::servername : is(k, "serverName") ? K::serverNameKey : K::other;
    case 11:
      return is(k, "server_port") ? K::serverPort : is(k, "fingerprint") ? K::fingerprint
             : is(k, "serviceName") ? K::serviceName : is(k, "displayName") ? K::displayName
             : is(k, "server_name") ? K::server_name : K::other;
    case 13: return is(k, "allowInsecure") ? K::allowInsecure : K::other;
    case 16: return is(k, "skip-cert-verify") ? K::skipCertVerify : K::other;
    case 18: return is(k, "client-fingerprint") ? K::clientFingerprint : K::other;
    default: return K::other;
  }
}

// One scalar of a flat object, a view into the object's text.
struct FlatValue {
  enum class Kind : std::uint8_t { absent, string, boolean, null, signedInt, unsignedInt } kind = Kind::absent;
  // A string's characters: a view between its quotes, or into `unescaped` when
  // it held escapes (a copy of the value shares that buffer, so the view holds).
  QStringView text;
  QString unescaped;
  bool flag = false;
  std::uint64_t magnitude = 0;  // a number's digits; negative for signedInt
};

// The object's values by key, a later value of a key replacing the earlier one
// as the general parser does; keys this reader has no use for are checked and
// passed over.
class FlatVmessObject {
 public:
  bool read(QStringView text) {
    p_ = text.utf16();
    end_ = p_ + text.size();
    skipSpace();
    if (!take(u'{')) return false;
    skipSpace();
    if (take(u'}')) return atEnd();
    while (true) {
      skipSpace();
      QStringView key;
      QString unescapedKey;
      if (!readString(key, unescapedKey) || key.isEmpty()) return false;
      skipSpace();
      if (!take(u':')) return false;
      skipSpace();
      FlatValue value;
      if (!readValue(value)) return false;
      const VmessKey slot = keyOf(key);
      if (slot != VmessKey::other) values_[size_t(slot)] = value;
      skipSpace();
      if (take(u'}')) return atEnd();
      if (!take(u',')) return false;
    }
  }

  const FlatValue& operator[](VmessKey key) const { return values_[size_t(key)]; }

 private:
  static VmessKey keyOf(QStringView key) {
    // The keys read are ASCII: any other character makes a key of no use here.
    char bytes[24];
    if (key.size() > qsizetype(sizeof bytes)) return VmessKey::other;
    for (qsizetype i = 0; i < key.size(); ++i) {
      const char16_t c = key.utf16()[i];
      if (c > 0x7E) return VmessKey::other;
      bytes[i] = char(c);
    }
    return vmessKeyOf(std::string_view(bytes, size_t(key.size())));
  }
  bool atEnd() {
    skipSpace();
    return p_ == end_;
  }
  void skipSpace() {
    while (p_ < end_ && (*p_ == u' ' || *p_ == u'\t' || *p_ == u'\n' || *p_ == u'\r')) ++p_;
  }
  bool take(char16_t c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool takeWord(const char* word) {
    const char16_t* at = p_;
    for (; *word; ++word, ++at)
      if (at == end_ || *at != char16_t(*word)) return false;
    p_ = at;
    return true;
  }
  // A string as the general parser reads it: any character but the controls
  // below U+0020, surrogates only in pairs, and the JSON escapes. A string
  // without escapes is viewed in place; one with them is decoded into
  // `unescaped`. False for text the general parser refuses (an unknown escape,
  // a backslash-u without four hex digits, a surrogate escape without its
  // partner): it is left to that parser to refuse.
  bool readString(QStringView& out, QString& unescaped) {
    if (!take(u'"')) return false;
    const char16_t* start = p_;
    while (p_ < end_ && *p_ != u'"' && *p_ != u'\\') {
      // Most characters of a name sit below the surrogates.
      if (*p_ >= 0x20 && *p_ < 0xD800)
        ++p_;
      else if (!plainCharacter())
        return false;
    }
    if (p_ == end_) return false;
    if (*p_ == u'"') {
      out = QStringView(start, p_ - start);
      ++p_;
      return true;
    }
    // The string ends at the first quote no backslash escapes, and its decoding
    // is never longer than it: the decoding is written in place into room for
    // the string, and cut to its length at the end.
    const char16_t* close = p_;
    while (close < end_ && *close != u'"') close += *close == u'\\' ? 2 : 1;
    if (close >= end_) return false;
    unescaped = QString(close - start, Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(unescaped.data());
    std::memcpy(begin, start, size_t(p_ - start) * sizeof(char16_t));
    char16_t* o = begin + (p_ - start);
    while (p_ < end_ && *p_ != u'"') {
      if (*p_ != u'\\') {
        const char16_t* from = p_;
        if (!plainCharacter()) return false;
        while (from < p_) *o++ = *from++;
        continue;
      }
      if (++p_ == end_) return false;
      const char16_t letter = *p_++;
      switch (letter) {
        case u'"': *o++ = u'"'; break;
        case u'\\': *o++ = u'\\'; break;
        case u'/': *o++ = u'/'; break;
        case u'b': *o++ = u'\b'; break;
        case u'f': *o++ = u'\f'; break;
        case u'n': *o++ = u'\n'; break;
        case u'r': *o++ = u'\r'; break;
        case u't': *o++ = u'\t'; break;
        case u'u': {
          char16_t unit = 0;
          if (!readHexUnit(unit)) return false;
          if (QChar::isLowSurrogate(unit)) return false;
          if (QChar::isHighSurrogate(unit)) {
            char16_t low = 0;
            if (!take(u'\\') || !take(u'u') || !readHexUnit(low) || !QChar::isLowSurrogate(low)) return false;
            *o++ = unit;
            *o++ = low;
          } else {
            *o++ = unit;
          }
          break;
        }
        default: return false;
      }
    }
    if (p_ == end_) return false;
    ++p_;
    unescaped.truncate(o - begin);
    out = unescaped;
    return true;
  }
  // Steps over one unescaped character of a string (two units for a pair of
  // surrogates); false for a control character or a lone surrogate.
  bool plainCharacter() {
    const char16_t c = *p_;
    if (c < 0x20) return false;
    if (QChar::isHighSurrogate(c)) {
      if (p_ + 1 == end_ || !QChar::isLowSurrogate(p_[1])) return false;
      p_ += 2;
      return true;
    }
    if (QChar::isLowSurrogate(c)) return false;
    ++p_;
    return true;
  }
  bool readHexUnit(char16_t& unit) {
    if (end_ - p_ < 4) return false;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char16_t c = *p_++;
      unsigned digit = 0;
      if (c >= u'0' && c <= u'9')
        digit = unsigned(c - u'0');
      else if (c >= u'a' && c <= u'f')
        digit = unsigned(c - u'a' + 10);
      else if (c >= u'A' && c <= u'F')
        digit = unsigned(c - u'A' + 10);
      else
        return false;
      value = value * 16 + digit;
    }
    unit = char16_t(value);
    return true;
  }
  bool readValue(FlatValue& out) {
    if (p_ == end_) return false;
    if (*p_ == u'"') {
      out.kind = FlatValue::Kind::string;
      return readString(out.text, out.unescaped);
    }
    for (const bool flag : {true, false}) {
      if (takeWord(flag ? "true" : "false")) {
        out.kind = FlatValue::Kind::boolean;
        out.flag = flag;
        return true;
      }
    }
    if (takeWord("null")) {
      out.kind = FlatValue::Kind::null;
      return true;
    }
    const bool negative = take(u'-');
    const char16_t* digits = p_;
    while (p_ < end_ && *p_ >= u'0' && *p_ <= u'9') ++p_;
    const qsizetype count = p_ - digits;
    // A leading zero, a fraction or an exponent, or more digits than fit for
    // sure: the general parser decides.
    if (count == 0 || count > 18 || (digits[0] == u'0' && (count > 1 || negative))) return false;
    if (p_ < end_ && (*p_ == u'.' || *p_ == u'e' || *p_ == u'E')) return false;
    for (const char16_t* d = digits; d < p_; ++d) out.magnitude = out.magnitude * 10 + std::uint64_t(*d - u'0');
    // The general parser's types: a whole number with a sign is signed, one
    // without unsigned.
    out.kind = negative ? FlatValue::Kind::signedInt : FlatValue::Kind::unsignedInt;
    return true;
  }

  const char16_t* p_ = nullptr;
  const char16_t* end_ = nullptr;
  std::array<FlatValue, size_t(VmessKey::count)> values_{};
};

// _stringValue of a flat value.
std::optional<QString> flatStr(const FlatValue& v) {
  QString text;
  switch (v.kind) {
    case FlatValue::Kind::absent:
    case FlatValue::Kind::null: return std::nullopt;  // "null" is no text
    case FlatValue::Kind::boolean: return v.flag ? QStringLiteral("true") : QStringLiteral("false");
    case FlatValue::Kind::signedInt: return QString::number(-qint64(v.magnitude));
    case FlatValue::Kind::unsignedInt: return QString::number(v.magnitude);
    case FlatValue::Kind::string: break;
  }
  const QStringView t = import_text::trimmed(v.text);
  if (t.isEmpty() || (t.size() == 4 && t.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)) return std::nullopt;
  return t.toString();
}

std::optional<QString> flatFirstStr(const FlatVmessObject& o, std::initializer_list<VmessKey> keys) {
  for (VmessKey key : keys)
    if (auto s = flatStr(o[key])) return s;
  return std::nullopt;
}

// _intValue of a flat value.
std::optional<qint64> flatInt(const FlatValue& v) {
  switch (v.kind) {
    case FlatValue::Kind::signedInt: return -qint64(v.magnitude);
    case FlatValue::Kind::unsignedInt: return qint64(v.magnitude);
    case FlatValue::Kind::string: {
      const QStringView text = import_text::trimmed(v.text);
      bool ok = false;
      const qint64 n = text.toLongLong(&ok, 10);
      if (ok && !text.isEmpty() && (text.at(0).isDigit() || text.at(0) == u'-' || text.at(0) == u'+')) return n;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// _parseBoolObject of a flat value.
std::optional<bool> flatBool(const FlatValue& v) {
  switch (v.kind) {
    case FlatValue::Kind::absent: return std::nullopt;
    case FlatValue::Kind::boolean: return v.flag;
    case FlatValue::Kind::signedInt:
    case FlatValue::Kind::unsignedInt: return v.magnitude != 0;
    default: return VlessImport::_parseBoolLike(flatStr(v));
  }
}

}  // namespace

bool VlessImport::_parseFlatVmessJson(QStringView text, const std::optional<QString>& name, LinkNaming linkNaming,
                                      std::optional<Server>& server) {
  using K = VmessKey;
  FlatVmessObject o;
  if (!o.read(text)) return false;
  server.reset();
  // _parseVmessJson over an object of scalars, where every nested part it
  // reads is empty.
  const auto address = flatFirstStr(o, {K::add, K::server, K::address, K::host});
  const auto userId = flatFirstStr(o, {K::id, K::uuid});
  if (!address || !userId) return true;
  qint64 port = 443;
  if (auto n = flatInt(o[K::port]))
    port = *n;
  else if (auto m = flatInt(o[K::serverPort]))
    port = *m;
  if (!validPort(port)) return true;

  std::optional<QString> topSecurity = flatStr(o[K::security]);
  std::optional<QString> cipherFromSecurity;
  if (topSecurity && isVmessCipher(topSecurity->toLower())) {
    cipherFromSecurity = topSecurity;
    topSecurity.reset();
  }

  Server record = import_server::withOwnBlock();
  VlessMeta& m = record.vless.edit();
  m.userId = *userId;
  m.host = *address;
  m.port = int(port);
  m.encryption = flatStr(o[K::scy]).value_or(cipherFromSecurity.value_or(QStringLiteral("auto")));
  const auto tlsWord = flatStr(o[K::tls]);
  if (topSecurity)
    m.security = topSecurity;
  else if (lowerOr(tlsWord) == u"tls")
    m.security = QStringLiteral("tls");
  else if (flatBool(o[K::tls]).value_or(false))  // proxy lists write "tls: true"
    m.security = QStringLiteral("tls");
  m.sni = flatFirstStr(o, {K::sni, K::servername, K::host}).value_or(*address);
  m.fingerprint = flatFirstStr(o, {K::fp, K::fingerprint, K::clientFingerprint}).value_or(QStringLiteral("chrome"));
  m.network = QStringLiteral("tcp");
  for (K key : {K::net, K::network}) {
    const auto s = flatStr(o[key]);
    if (!s) continue;
    const QString lower = s->toLower();
    if (isProtocolWord(lower)) continue;
    m.network = isLayer4Names(lower) ? QStringLiteral("tcp") : _normalizeNetwork(lower);
    break;
  }
  m.path = flatStr(o[K::path]);
  m.hostHeader = flatStr(o[K::host]);
  m.serviceName = flatStr(o[K::serviceName]);
  // The common VMess share format writes a gRPC service name under "path".
  if (!m.serviceName && *m.network == u"grpc") m.serviceName = m.path;
  m.allowInsecure = false;
  for (K key : {K::allowInsecure, K::skipCertVerify}) {
    if (const auto flag = flatBool(o[key])) {
      m.allowInsecure = *flag;
      break;
    }
  }
  m.protocol = QStringLiteral("vmess");

  std::optional<QString> ownName;
  for (K key : {K::remarks, K::remark, K::ps, K::name, K::title, K::tag, K::label, K::profile, K::alias,
                K::displayName, K::serverNameKey, K::server_name})
    if ((ownName = _sanitizeName(flatStr(o[key])))) break;
  const JsonNaming naming = nameServer(ownName, name, *address, linkNaming);
  const auto first = flatStr(o[K::aid]);
  const QString id = _buildStableServerId(first, *address, m.hostHeader, QStringLiteral("vmess"), naming.display,
                                          *m.network, m.path, m.port, m.serviceName, *m.sni, m.userId);
  server = import_server::finish(std::move(record), id, naming, *address, CoreType::singBox);
  return true;
}

}  // namespace tamrik

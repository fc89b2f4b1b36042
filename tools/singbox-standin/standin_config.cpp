#include "standin_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace standin {

namespace {

// Accepts only a JSON number that is a whole value in 1..65535. 0, 65536, 80.5 and the string "80"
// all give false and leave *port untouched.
bool validPort(const QJsonValue& value, quint16* port) {
  if (!value.isDouble()) return false;
  const double number = value.toDouble();
  if (number < 1 || number > 65535 || number != static_cast<int>(number)) return false;
  *port = static_cast<quint16>(number);
  return true;
}

}  // namespace

// Linear search, so a duplicate tag resolves to the earliest outbound. The pointer is valid only
// while outbounds is not changed.
const Outbound* Config::outbound(const QString& tag) const {
  for (const Outbound& item : outbounds) {
    if (item.tag == tag) return &item;
  }
  return nullptr;
}

const Outbound* Config::firstProxyOutbound() const {
  // Types that route or drop traffic locally. Any other type, including an empty or unknown one,
  // counts as a proxy outbound.
  static const QStringList local{"direct", "block", "dns", "selector", "urltest"};
  for (const Outbound& item : outbounds) {
    if (!local.contains(item.type)) return &item;
  }
  return nullptr;
}

// Only the first inbound of type "tun" is ever returned.
const Inbound* Config::tunInbound() const {
  for (const Inbound& item : inbounds) {
    if (item.type == QStringLiteral("tun")) return &item;
  }
  return nullptr;
}

// error must point to a string, because every failure path writes its reason there.
std::optional<Config> parseConfig(const QByteArray& text, QString* error) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    *error = QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
    return std::nullopt;
  }
  // Valid JSON that is an array or a scalar is rejected with the core's unmarshal message.
  if (!document.isObject()) {
    *error = QStringLiteral("json: cannot unmarshal into Go value of type option._Options");
    return std::nullopt;
  }
  const QJsonObject root = document.object();
  Config config;

  // A missing or non-object log section reads as an empty object, so logLevel keeps its default
  // and logDisabled stays false. A present level is taken even when it is not a string, which
  // gives an empty name.
  const QJsonObject log = root.value(QStringLiteral("log")).toObject();
  if (log.contains(QStringLiteral("level"))) config.logLevel = log.value(QStringLiteral("level")).toString();
  config.logDisabled = log.value(QStringLiteral("disabled")).toBool(false);

  const QJsonArray inbounds = root.value(QStringLiteral("inbounds")).toArray();
  // An index loop rather than range-for, so errors can name the position, as in
  // "inbounds[2].listen_port".
  for (qsizetype i = 0; i < inbounds.size(); ++i) {
    const QJsonObject object = inbounds.at(i).toObject();
    Inbound inbound;
    inbound.type = object.value(QStringLiteral("type")).toString();
    inbound.tag = object.value(QStringLiteral("tag")).toString();
    inbound.listen = object.value(QStringLiteral("listen")).toString();
    inbound.sniff = object.value(QStringLiteral("sniff")).toBool(false);
    const QString where = QStringLiteral("inbounds[%1]").arg(i);
    if (inbound.type.isEmpty()) {
      *error = where + QStringLiteral(": missing inbound type");
      return std::nullopt;
    }
    if (inbound.type == QStringLiteral("tun")) {
      // toString on a non-string entry yields an empty string, and that entry still counts toward
      // the non-empty check.
      for (const QJsonValue& address : object.value(QStringLiteral("address")).toArray()) {
        inbound.addresses.append(address.toString());
      }
      if (inbound.addresses.isEmpty()) {
        *error = where + QStringLiteral(".address: missing tun address");
        return std::nullopt;
      }
      // Falls back to 9000 when mtu is absent or is not an integer.
      inbound.mtu = object.value(QStringLiteral("mtu")).toInt(9000);
      inbound.stack = object.value(QStringLiteral("stack")).toString(QStringLiteral("mixed"));
      if (!QStringList{"system", "gvisor", "mixed"}.contains(inbound.stack)) {
        *error = where + QStringLiteral(".stack: unknown stack: ") + inbound.stack;
        return std::nullopt;
      }
      inbound.interfaceName = object.value(QStringLiteral("interface_name")).toString();
    } else if (QStringList{"mixed", "socks", "http"}.contains(inbound.type)) {
      if (!validPort(object.value(QStringLiteral("listen_port")), &inbound.listenPort)) {
        *error = where + QStringLiteral(".listen_port: invalid port");
        return std::nullopt;
      }
    }
    config.inbounds.append(inbound);
  }

  for (const QJsonValue& value : root.value(QStringLiteral("outbounds")).toArray()) {
    const QJsonObject object = value.toObject();
    Outbound outbound;
    outbound.type = object.value(QStringLiteral("type")).toString();
    outbound.tag = object.value(QStringLiteral("tag")).toString();
    outbound.server = object.value(QStringLiteral("server")).toString();
    // server_port is optional here: the result is ignored, so a missing or bad port leaves
    // serverPort at 0.
    validPort(object.value(QStringLiteral("server_port")), &outbound.serverPort);
    const QJsonObject tls = object.value(QStringLiteral("tls")).toObject();
    // Both flags default to false when tls or its sub-objects are absent. They are read only for
    // strictConfigError.
    outbound.reality = tls.value(QStringLiteral("reality")).toObject().value(QStringLiteral("enabled")).toBool(false);
    outbound.utls = tls.value(QStringLiteral("utls")).toObject().value(QStringLiteral("enabled")).toBool(false);
    config.outbounds.append(outbound);
  }

  const QJsonObject experimental = root.value(QStringLiteral("experimental")).toObject();
  const QJsonObject clashApi = experimental.value(QStringLiteral("clash_api")).toObject();
  const QString controller = clashApi.value(QStringLiteral("external_controller")).toString();
  if (!controller.isEmpty()) {
    const qsizetype colon = controller.lastIndexOf(u':');
    bool ok = false;
    const int port = colon > 0 ? controller.mid(colon + 1).toInt(&ok) : 0;
    if (!ok || port < 1 || port > 65535) {
      *error = QStringLiteral("experimental.clash_api.external_controller: invalid address: ") + controller;
      return std::nullopt;
    }
    config.controllerHost = controller.left(colon);
    config.controllerPort = static_cast<quint16>(port);
  }
  // The secret is read even when no controller address is set.
  config.secret = clashApi.value(QStringLiteral("secret")).toString();
  config.cacheFile =
      experimental.value(QStringLiteral("cache_file")).toObject().value(QStringLiteral("enabled")).toBool(false);

  // A single server object with an "address" key is enough to mark the DNS section as legacy.
  for (const QJsonValue& server : root.value(QStringLiteral("dns")).toObject().value(QStringLiteral("servers")).toArray()) {
    if (server.toObject().contains(QStringLiteral("address"))) config.legacyDnsServers = true;
  }
  return config;
}

// Inbound checks run first, so a sniff inbound is reported even when an outbound would also fail.
// Only the first problem found is returned.
QString strictConfigError(const Config& config) {
  for (qsizetype i = 0; i < config.inbounds.size(); ++i) {
    if (config.inbounds[i].sniff) {
      return QStringLiteral("inbounds[%1]: legacy inbound fields are deprecated in sing-box 1.11.0 and removed in "
                            "sing-box 1.13.0, checkout documentation for migration")
          .arg(i);
    }
  }
  for (qsizetype i = 0; i < config.outbounds.size(); ++i) {
    if (config.outbounds[i].reality && !config.outbounds[i].utls) {
      return QStringLiteral("initialize outbound[%1]: uTLS is required by reality client").arg(i);
    }
  }
  return {};
}

std::optional<QHostAddress> loopbackAddress(const QString& host) {
  QString bare = host;
  if (bare.startsWith(u'[') && bare.endsWith(u']')) bare = bare.mid(1, bare.size() - 2);
  if (bare.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return QHostAddress(QHostAddress::LocalHost);
  QHostAddress address;
  if (!address.setAddress(bare)) return std::nullopt;
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  if (!isV4 || (v4 >> 24) != 127) return std::nullopt;
  return QHostAddress(v4);
}

}  // namespace standin

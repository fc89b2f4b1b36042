#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace standin {

struct Inbound {
  QString type;  // "mixed", "socks", "http", "tun"
  QString tag;
  QString listen;
  quint16 listenPort = 0;
  // tun only
  QStringList addresses;
  int mtu = 0;
  QString stack;
  QString interfaceName;
  bool sniff = false;
};

struct Outbound {
  QString type;
  QString tag;
  QString server;
  quint16 serverPort = 0;
  bool reality = false;
  bool utls = false;
};

// The parts of a sing-box configuration the stand-in acts on.
struct Config {
  QString logLevel = QStringLiteral("info");
  bool logDisabled = false;
  QList<Inbound> inbounds;
  QList<Outbound> outbounds;
  QString controllerHost;
  quint16 controllerPort = 0;
  QString secret;
  bool cacheFile = false;
  bool legacyDnsServers = false;

  const Outbound* outbound(const QString& tag) const;
  // The first outbound that carries traffic to a server (not direct, block, dns or a group).
  const Outbound* firstProxyOutbound() const;
  const Inbound* tunInbound() const;
};

// Reads the configuration; on failure gives none and the reason, worded like the
// real core's decode errors.
std::optional<Config> parseConfig(const QByteArray& text, QString* error);

// Strict checks that mimic rejections of sing-box 1.13; empty when none applies.
QString strictConfigError(const Config& config);

// Only 127.0.0.0/8 (and "localhost") counts: the stand-in never dials anywhere else.
std::optional<QHostAddress> loopbackAddress(const QString& host);

}  // namespace standin

#pragma once

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "http_head.h"
#include "standin_options.h"

namespace standin {

// A local inbound: "mixed" (HTTP proxy and SOCKS5 on one port, told apart by the
// first byte), "socks" or "http". Destinations in 127.0.0.0/8 are relayed for
// real; connectivity probes to anything else are answered here, and nothing is
// ever dialled outside loopback.
class ProxyInbound : public QObject {
  Q_OBJECT
 public:
  ProxyInbound(QString type, QString tag, const Options& options, TrafficCounters& counters,
               QObject* parent = nullptr);
  bool listen(const QHostAddress& address, quint16 port, QString* error);
  QString type() const { return m_type; }
  QString tag() const { return m_tag; }

 private:
  void onNewConnection();

  QString m_type;
  QString m_tag;
  const Options& m_options;
  TrafficCounters& m_counters;
  QTcpServer m_server;
};

// One client connection of an inbound, from its first byte to the end of the relay.
class ProxySession : public QObject {
  Q_OBJECT
 public:
  ProxySession(QTcpSocket* client, const ProxyInbound& inbound, const Options& options, TrafficCounters& counters);

 private:
  enum class Stage { first, socksGreeting, socksRequest, http, relaying, closing };

  void onClientData();
  void handleSocksGreeting();
  void handleSocksRequest();
  void handleHttp();
  void answerLocally(const HttpHead& head, const QByteArray& path);
  void openRelay(const QHostAddress& address, quint16 port, const QByteArray& firstBytes, bool socks,
                 bool httpConnect);
  void pumpToUpstream();
  void pumpToClient();
  void finish();

  QPointer<QTcpSocket> m_client;
  QPointer<QTcpSocket> m_upstream;
  const ProxyInbound& m_inbound;
  const Options& m_options;
  TrafficCounters& m_counters;
  Stage m_stage = Stage::first;
  QByteArray m_buffer;
  QByteArray m_pendingUpstream;
  bool m_upstreamReady = false;
  quint64 m_id;
};

}  // namespace standin

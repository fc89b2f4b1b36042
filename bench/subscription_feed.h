#pragma once

// A loopback HTTP server that hands out generated subscriptions: GET /sub/N
// answers a base64 body of N links. Every server of them is one loopback listener
// of the feed's own that accepts connections, so latency probes and the core's
// checks of the server get an answer without leaving this machine.

#include <QHash>
#include <QTcpServer>

namespace tamrik::bench {

class SubscriptionFeed : public QObject {
 public:
  SubscriptionFeed();
  quint16 port() const { return m_server.serverPort(); }
  QString url(int count) const;

 private:
  void answer(class QTcpSocket* socket);
  QTcpServer m_server;
  QTcpServer m_servers;
  QHash<int, QByteArray> m_bodies;
};

}  // namespace tamrik::bench

#pragma once

// A loopback HTTP server that hands out generated subscriptions: GET /sub/N
// answers a base64 body of N links, GET /subgz/N the same gzip-encoded for a
// client that accepts it. Every server of them is one loopback listener
// of the feed's own that accepts connections, so latency probes and the core's
// checks of the server get an answer without leaving this machine.

#include <QHash>
#include <QTcpServer>
#include <QThread>

namespace tamrik::bench {

class SubscriptionFeed : public QObject {
 public:
  SubscriptionFeed();
  ~SubscriptionFeed() override;
  quint16 port() const { return m_server.serverPort(); }
  // Where every generated server is.
  quint16 serversPort() const { return m_serversPort; }
  // With `gzip` the body comes gzip-encoded: 100 000 links are over the client's
  // cap for what comes over the wire, not for what it inflates to.
  QString url(int count, bool gzip = false) const;

 private:
  void answer(class QTcpSocket* socket);
  QTcpServer m_server;
  // The servers' listener (made in the constructor) stands in for many remote
  // servers, each of which accepts whatever this process is doing and has an
  // accept queue of its own. So it accepts on a thread of its own, with a long
  // queue: on the thread that made the feed (a window thread under measurement),
  // a stall there would fill the queue while the prober's thread keeps
  // connecting, and the dropped connects would come back as one-second latencies.
  static constexpr int kServersBacklog = 4096;
  QThread m_serversThread;
  quint16 m_serversPort = 0;
  QHash<int, QByteArray> m_bodies;
  QHash<int, QByteArray> m_gzipped;
};

}  // namespace tamrik::bench

#pragma once

// A loopback HTTP server that hands out generated subscriptions: GET /sub/N
// answers a base64 body of N links with names as real subscriptions have them,
// GET /ascii/N the same links with plain ASCII names; gzipped when the client
// takes gzip, as providers serve them. Every server of them is one loopback listener of the feed's own that
// accepts connections, so latency probes and the core's checks of the server get
// an answer without leaving this machine.

#include <QHash>
#include <QTcpServer>
#include <QThread>

#include "bench_links.h"

namespace tamrik::bench {

class SubscriptionFeed : public QObject {
 public:
  SubscriptionFeed();
  ~SubscriptionFeed() override;
  quint16 port() const { return m_server.serverPort(); }
  // Where every generated server is.
  quint16 serversPort() const { return m_serversPort; }
  QString url(int count, Names names = Names::realistic) const;
  // Makes the body of N links now, so that serving it later takes no time on
  // the feed's thread (a window thread under measurement).
  void prepare(int count, Names names = Names::realistic);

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
  // By count, negative for the ASCII names.
  QHash<int, QByteArray> m_bodies;
  QHash<int, QByteArray> m_gzipped;
};

}  // namespace tamrik::bench

#include "subscription_feed.h"

#include <QTcpSocket>
#include <zlib.h>

#include "bench_links.h"

namespace tamrik::bench {

namespace {

// The gzip form of a body, as servers send large subscriptions to a client
// that accepts it: a body of 100 000 links is over the client's 16 MiB cap for
// what comes over the wire, not for what it inflates to.
QByteArray gzipped(const QByteArray& body) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  QByteArray out(qsizetype(deflateBound(&z, uLong(body.size()))), Qt::Uninitialized);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
  z.avail_in = uInt(body.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.truncate(qsizetype(z.total_out));
  deflateEnd(&z);
  return done == Z_STREAM_END ? out : QByteArray();
}

}  // namespace

SubscriptionFeed::SubscriptionFeed() {
  m_server.listen(QHostAddress::LocalHost, 0);
  m_serversThread.setObjectName(QStringLiteral("feed-servers"));
  auto* const servers = new QTcpServer;
  // The prober connects a whole batch, and the next one, within a millisecond or
  // two: a queue of Qt's default 50 overflows before a thread that was not running
  // gets to accept, and a connect whose opening is dropped is retried only after a
  // second. The system caps this at its own limit.
  servers->setListenBacklogSize(kServersBacklog);
  servers->moveToThread(&m_serversThread);
  QObject::connect(&m_serversThread, &QThread::finished, servers, &QObject::deleteLater);
  QObject::connect(servers, &QTcpServer::newConnection, servers, [servers] {
    while (QTcpSocket* socket = servers->nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      socket->disconnectFromHost();
    }
  });
  m_serversThread.start();
  // Listening there, so that its socket is watched by that thread's event loop.
  QMetaObject::invokeMethod(
      servers, [this, servers] {
        if (servers->listen(QHostAddress::LocalHost, 0)) m_serversPort = servers->serverPort();
      },
      Qt::BlockingQueuedConnection);
  QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
}

SubscriptionFeed::~SubscriptionFeed() {
  // The listener and the connections it still holds go at the thread's end.
  m_serversThread.quit();
  m_serversThread.wait();
}

QString SubscriptionFeed::url(int count, bool gzip) const {
  return QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(port()).arg(gzip ? QStringLiteral("subgz") : QStringLiteral("sub")).arg(count);
}

void SubscriptionFeed::answer(QTcpSocket* socket) {
  QByteArray head = socket->property("head").toByteArray() + socket->readAll();
  socket->setProperty("head", head);
  if (!head.contains("\r\n\r\n")) return;
  // "GET /sub/N HTTP/1.1"
  const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
  const QByteArray path = words.size() >= 2 ? words.at(1) : QByteArray();
  bool ok = false;
  const bool gzipAsked = path.startsWith("/subgz/");
  const int count = path.startsWith("/sub/") ? path.mid(5).toInt(&ok) : gzipAsked ? path.mid(7).toInt(&ok) : 0;
  if (!ok || count < 1) {
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else {
    if (!m_bodies.contains(count)) m_bodies.insert(count, generatedBase64Body(count, {QStringLiteral("127.0.0.1:%1").arg(m_serversPort)}).toLatin1());
    const bool gzip = gzipAsked && head.left(head.indexOf("\r\n\r\n")).toLower().contains("accept-encoding: gzip");
    if (gzip && !m_gzipped.contains(count)) m_gzipped.insert(count, gzipped(m_bodies[count]));
    const QByteArray& body = gzip ? m_gzipped[count] : m_bodies[count];
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
                  (gzip ? "\r\nContent-Encoding: gzip" : "") + "\r\nConnection: close\r\n\r\n");
    socket->write(body);
  }
  socket->disconnectFromHost();
}

}  // namespace tamrik::bench

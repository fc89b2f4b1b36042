#include "subscription_feed.h"

#include <QTcpSocket>


namespace tamrik::bench {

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

QString SubscriptionFeed::url(int count, Names names) const {
  return QStringLiteral("http://127.0.0.1:%1/%2/%3")
      .arg(port())
      .arg(names == Names::ascii ? QStringLiteral("ascii") : QStringLiteral("sub"))
      .arg(count);
}

void SubscriptionFeed::prepare(int count, Names names) {
  const int slot = names == Names::ascii ? -count : count;
  if (m_bodies.contains(slot)) return;
  const QByteArray body =
      generatedBase64Body(count, {QStringLiteral("127.0.0.1:%1").arg(m_serversPort)}, names).toLatin1();
  m_bodies.insert(slot, body);
  m_gzipped.insert(slot, gzipped(body));
}

void SubscriptionFeed::answer(QTcpSocket* socket) {
  QByteArray head = socket->property("head").toByteArray() + socket->readAll();
  socket->setProperty("head", head);
  if (!head.contains("\r\n\r\n")) return;
  // "GET /sub/N HTTP/1.1"
  const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
  const QByteArray path = words.size() >= 2 ? words.at(1) : QByteArray();
  bool ok = false;
  const bool ascii = path.startsWith("/ascii/");
  const int count = path.startsWith("/sub/") ? path.mid(5).toInt(&ok) : ascii ? path.mid(7).toInt(&ok) : 0;
  if (!ok || count < 1) {
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else {
    prepare(count, ascii ? Names::ascii : Names::realistic);
    const int slot = ascii ? -count : count;
    QByteArray body = m_bodies[slot];
    QByteArray encoding;
    if (!m_gzipped[slot].isEmpty() && head.toLower().contains("accept-encoding: gzip")) {
      body = m_gzipped[slot];
      encoding = "Content-Encoding: gzip\r\n";
    }
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + encoding +
                  "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
    socket->write(body);
  }
  socket->disconnectFromHost();
}

}  // namespace tamrik::bench

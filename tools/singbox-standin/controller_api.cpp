/*
 * Serves an HTTP controller API on a QTcpServer: each connection buffers bytes until a request
 * head parses, is answered once, then closed. Requests pass an optional bearer-secret check, must
 * be GET, and are routed by path to fixed JSON, the /connections totals, a chunked /traffic
 * stream, or a /proxies/NAME/delay probe. The shared counters grow on each /connections request
 * and each /traffic tick, so both report from one running total. Options choose status codes,
 * fixed bodies, tick interval, one-shot traffic and a dead-outbound mode.
 */
#include "controller_api.h"

#include <QTimer>
#include <QUrl>

#include "standin_log.h"

namespace standin {

namespace {

// The message goes in without escaping, so it must hold no quote or backslash; every caller passes
// a fixed literal.
QByteArray jsonMessage(const char* message) { return QByteArray("{\"message\":\"") + message + "\"}"; }

}  // namespace

ControllerApi::ControllerApi(const Config& config, const Options& options, TrafficCounters& counters, QObject* parent)
    : QObject(parent), m_config(config), m_options(options), m_counters(counters) {
  connect(&m_server, &QTcpServer::newConnection, this, &ControllerApi::onNewConnection);
}

bool ControllerApi::listen(const QHostAddress& address, quint16 port, QString* error) {
  if (m_server.listen(address, port)) return true;
  *error = m_server.errorString();
  return false;
}

void ControllerApi::onNewConnection() {
  // Drains every pending connection. Each socket gets its own buffer and handled flag, shared
  // through the lambda, and is deleted after it disconnects.
  while (QTcpSocket* socket = m_server.nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    auto handled = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, handled] {
      // After the one answer, later bytes are read and dropped so they do not pile up.
      if (*handled) {
        socket->readAll();
        return;
      }
      *buffer += socket->readAll();
      bool bad = false;
      // Neither bad nor a head means the head is not complete yet; the buffer keeps the bytes for
      // the next read.
      const auto head = parseHttpHead(*buffer, &bad);
      if (bad) {
        *handled = true;
        reply(socket, 400, jsonMessage("Body invalid"));
      } else if (head) {
        *handled = true;
        onRequest(socket, *head);
      }
    });
  }
}

void ControllerApi::reply(QTcpSocket* socket, int status, const QByteArray& body) {
  // Every reply closes the connection after writing.
  socket->write(httpResponse(status, "application/json", body));
  socket->disconnectFromHost();
}

void ControllerApi::onRequest(QTcpSocket* socket, const HttpHead& head) {
  // Checked only when a secret is set; the header must equal "Bearer " plus the secret byte for
  // byte.
  if (!m_config.secret.isEmpty() && head.header("authorization") != "Bearer " + m_config.secret.toUtf8()) {
    reply(socket, 401, jsonMessage("Unauthorized"));
    return;
  }
  if (head.method != "GET") {
    reply(socket, 405, jsonMessage("Method not allowed"));
    return;
  }
  // Parsed as a URL so the path leaves out the query string.
  const QUrl url(QString::fromLatin1(head.target));
  const QString path = url.path();
  if (path == QStringLiteral("/")) {
    reply(socket, 200, "{\"hello\":\"clash\"}");
  } else if (path == QStringLiteral("/version")) {
    reply(socket, 200, "{\"meta\":true,\"premium\":true,\"version\":\"sing-box 1.13.0 (stand-in)\"}");
  } else if (path == QStringLiteral("/connections")) {
    // Counters advance on every request, even one answered with an error status. With a download
    // step of 100, three polls report 100, 200, 300.
    m_counters.download += m_options.statsDownloadStep;
    m_counters.upload += m_options.statsUploadStep;
    // Any status outside 2xx gets the same not-found message, whatever the code.
    if (m_options.connectionsStatus < 200 || m_options.connectionsStatus > 299) {
      reply(socket, m_options.connectionsStatus, jsonMessage("Resource not found"));
    } else if (m_options.connectionsBody) {
      reply(socket, m_options.connectionsStatus, *m_options.connectionsBody);
    } else {
      reply(socket, m_options.connectionsStatus,
            "{\"downloadTotal\":" + QByteArray::number(m_counters.download) +
                ",\"uploadTotal\":" + QByteArray::number(m_counters.upload) + ",\"connections\":[],\"memory\":0}");
    }
  } else if (path == QStringLiteral("/traffic")) {
    serveTraffic(socket);
  } else if (path.startsWith(QStringLiteral("/proxies/")) && path.endsWith(QStringLiteral("/delay"))) {
    // Drops the 9 characters of "/proxies/" and the 6 of "/delay": "/proxies/hk%201/delay" (21)
    // gives mid(9, 6), that is "hk%201".
    const QString name = path.mid(9, path.size() - 9 - 6);
    serveDelay(socket, name, QUrlQuery(url));
  } else {
    socket->write(httpResponse(404, "text/plain; charset=utf-8", "404 page not found\n"));
    socket->disconnectFromHost();
  }
}

void ControllerApi::serveTraffic(QTcpSocket* socket) {
  // No Content-Length: the body is sent as chunks, one per tick.
  socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  // Like the real endpoint: one object per tick with the bytes of that tick, and
  // the body never ends unless told to send just one.
  auto* timer = new QTimer(socket);
  // The snapshot starts at the counters' present values, so each tick reports only what was added
  // since the last one, /connections polls in between included.
  auto last = std::make_shared<TrafficCounters>(m_counters);
  // The timer is a child of the socket and dies with it; the guard catches a socket that is gone
  // or no longer connected before the timer does.
  QPointer<QTcpSocket> guard(socket);
  connect(timer, &QTimer::timeout, socket, [this, guard, timer, last] {
    if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
      timer->stop();
      return;
    }
    m_counters.download += m_options.statsDownloadStep;
    m_counters.upload += m_options.statsUploadStep;
    QByteArray line;
    if (m_options.trafficBody) {
      line = *m_options.trafficBody;
    } else {
      line = "{\"up\":" + QByteArray::number(m_counters.upload - last->upload) +
             ",\"down\":" + QByteArray::number(m_counters.download - last->download) + "}";
    }
    *last = m_counters;
    line += '\n';
    // Chunk size in hex: a 25-byte line is framed as "19\r\n", the line, then "\r\n".
    guard->write(QByteArray::number(line.size(), 16) + "\r\n" + line + "\r\n");
    if (m_options.trafficOnce) {
      timer->stop();
      // The zero-length chunk ends the body.
      guard->write("0\r\n\r\n");
      guard->disconnectFromHost();
    }
  });
  timer->start(m_options.trafficIntervalMs);
}

void ControllerApi::serveDelay(QTcpSocket* socket, const QString& name, const QUrlQuery& query) {
  const QUrl target(query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded));
  bool ok = false;
  const int timeout = query.queryItemValue(QStringLiteral("timeout")).toInt(&ok);
  // The url must have a host and the timeout must be a positive integer, or the request gets 400.
  if (!target.isValid() || target.host().isEmpty() || !ok || timeout <= 0) {
    reply(socket, 400, jsonMessage("Body invalid"));
    return;
  }
  // The name is percent-decoded before lookup, so "hk%201" finds "hk 1".
  const Outbound* outbound = m_config.outbound(QUrl::fromPercentEncoding(name.toUtf8()));
  if (!outbound) {
    reply(socket, 404, jsonMessage("Resource not found"));
    return;
  }
  QElapsedTimer started;
  started.start();
  QPointer<QTcpSocket> guard(socket);
  if (m_options.has(QStringLiteral("no-outbound"))) {
    // A dead server: the test runs into its limit (kept short here).
    QTimer::singleShot(qMin(timeout, 150), this, [this, guard, started] { finishDelay(guard, started, false, true); });
    return;
  }
  // What the test can really reach: a server on loopback must accept a connection,
  // and a loopback probe address must answer; anything else is taken as reachable,
  // since the stand-in never dials outside loopback.
  std::optional<QHostAddress> dial;
  quint16 dialPort = 0;
  bool httpProbe = false;
  // The outbound's own server is dialed when it is loopback with a port; otherwise a loopback
  // target host on its port, 443 for https and 80 for anything else. Only plain http gets a
  // request sent.
  if (const auto server = loopbackAddress(outbound->server); server && outbound->serverPort > 0) {
    dial = server;
    dialPort = outbound->serverPort;
  } else if (const auto probe = loopbackAddress(target.host())) {
    dial = probe;
    dialPort = static_cast<quint16>(target.port(target.scheme() == QStringLiteral("https") ? 443 : 80));
    httpProbe = target.scheme() == QStringLiteral("http");
  }
  if (!dial) {
    // Nothing to dial is answered as a success after 5 ms.
    QTimer::singleShot(5, this, [this, guard, started] { finishDelay(guard, started, true, false); });
    return;
  }
  // The limit timer is the probe's child, so it goes when the probe is deleted.
  auto* probe = new QTcpSocket(this);
  auto* limit = new QTimer(probe);
  limit->setSingleShot(true);
  // The first of timeout, error, connect or response settles the result; later calls are ignored.
  auto done = std::make_shared<bool>(false);
  auto complete = [this, guard, started, probe, done](bool success, bool timedOut) {
    if (*done) return;
    *done = true;
    probe->abort();
    probe->deleteLater();
    finishDelay(guard, started, success, timedOut);
  };
  connect(limit, &QTimer::timeout, this, [complete] { complete(false, true); });
  connect(probe, &QTcpSocket::errorOccurred, this, [complete](QAbstractSocket::SocketError) { complete(false, false); });
  connect(probe, &QTcpSocket::connected, this, [probe, httpProbe, target, complete] {
    if (!httpProbe) {
      complete(true, false);
      return;
    }
    QByteArray path = target.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty()) path = "/";
    // A minimal request; success then needs a first line starting with "HTTP/1.".
    probe->write("GET " + path + " HTTP/1.1\r\nHost: " + target.host().toLatin1() + "\r\nConnection: close\r\n\r\n");
  });
  connect(probe, &QTcpSocket::readyRead, this, [probe, complete] {
    // Waits until a whole line has arrived.
    if (probe->canReadLine()) complete(probe->readLine().startsWith("HTTP/1."), false);
  });
  // Started before connecting, so the limit covers the connection attempt too.
  limit->start(timeout);
  probe->connectToHost(*dial, dialPort);
}

void ControllerApi::finishDelay(QPointer<QTcpSocket> socket, const QElapsedTimer& started, bool ok, bool timedOut) {
  // The client left, so there is no one to answer.
  if (!socket) return;
  if (ok) {
    // Clamped so a probe done within the same millisecond reports 1, not 0.
    reply(socket, 200, "{\"delay\":" + QByteArray::number(qMax<qint64>(1, started.elapsed())) + "}");
  } else if (timedOut) {
    reply(socket, 504, jsonMessage("Timeout"));
  } else {
    reply(socket, 503, jsonMessage("An error occurred in the delay test"));
  }
}

}  // namespace standin

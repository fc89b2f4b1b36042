/*
 * Accepts TCP clients on one inbound and runs a small state machine for each connection. The first
 * byte picks SOCKS5 or HTTP, and the request is then parsed from a growing buffer. The session
 * either refuses the request, answers a probe itself, or opens a relay to a loopback upstream.
 * ProxyInbound creates one ProxySession per accepted socket, parented to that socket so the
 * session is deleted with it. While relaying, bytes are pumped both ways and added to the shared
 * TrafficCounters: upload toward the upstream, download toward the client. finish tears down both
 * sides.
 */
#include "proxy_inbound.h"

#include <QUrl>
#include <QtEndian>
#include <cstring>

#include "standin_config.h"
#include "standin_log.h"

namespace standin {

namespace {

quint64 nextSessionId() {
  // The counter is process-wide and starts at 1001. Each session's id tags all of its log lines.
  static quint64 counter = 1000;
  return ++counter;
}

QString destinationText(const QString& host, quint16 port) {
  return host.contains(u':') ? QStringLiteral("[%1]:%2").arg(host).arg(port) : QStringLiteral("%1:%2").arg(host).arg(port);
}

}  // namespace

ProxyInbound::ProxyInbound(QString type, QString tag, const Options& options, TrafficCounters& counters,
                           QObject* parent)
    : QObject(parent), m_type(std::move(type)), m_tag(std::move(tag)), m_options(options), m_counters(counters) {
  connect(&m_server, &QTcpServer::newConnection, this, &ProxyInbound::onNewConnection);
}

// On failure the server's error text is written to *error, so error must not be null.
bool ProxyInbound::listen(const QHostAddress& address, quint16 port, QString* error) {
  if (m_server.listen(address, port)) return true;
  *error = m_server.errorString();
  return false;
}

void ProxyInbound::onNewConnection() {
  while (QTcpSocket* client = m_server.nextPendingConnection()) {
    // The session's parent is the client socket, and finish schedules that socket's deletion,
    // which takes the session with it.
    new ProxySession(client, *this, m_options, m_counters);
  }
}

ProxySession::ProxySession(QTcpSocket* client, const ProxyInbound& inbound, const Options& options,
                           TrafficCounters& counters)
    : QObject(client), m_client(client), m_inbound(inbound), m_options(options), m_counters(counters),
      m_id(nextSessionId()) {
  connect(client, &QTcpSocket::readyRead, this, &ProxySession::onClientData);
  // Both a disconnection and any socket error end the session through finish.
  connect(client, &QTcpSocket::disconnected, this, &ProxySession::finish);
  connect(client, &QTcpSocket::errorOccurred, this, &ProxySession::finish);
}

void ProxySession::onClientData() {
  if (!m_client) return;
  if (m_stage == Stage::relaying) {
    pumpToUpstream();
    return;
  }
  // Once closing, further input is read and dropped so it does not pile up in the socket.
  if (m_stage == Stage::closing) {
    m_client->readAll();
    return;
  }
  m_buffer += m_client->readAll();
  // Only the very first byte decides. 0x05, the SOCKS5 version, means SOCKS and anything else
  // means HTTP. mixed accepts both, while socks and http close a connection of the other kind
  // without replying.
  if (m_stage == Stage::first && !m_buffer.isEmpty()) {
    const bool socks = static_cast<quint8>(m_buffer.at(0)) == 0x05;
    const QString type = m_inbound.type();
    if ((socks && type == QStringLiteral("http")) || (!socks && type == QStringLiteral("socks"))) {
      m_stage = Stage::closing;
      m_client->close();
      return;
    }
    m_stage = socks ? Stage::socksGreeting : Stage::http;
  }
  // The checks run in sequence, so a greeting and a request that arrive in one read are both
  // handled in this call.
  if (m_stage == Stage::socksGreeting) handleSocksGreeting();
  if (m_stage == Stage::socksRequest) handleSocksRequest();
  if (m_stage == Stage::http) handleHttp();
}

void ProxySession::handleSocksGreeting() {
  // Waits until the version, the method count and every listed method are buffered; for example,
  // 05 01 00 needs 3 bytes.
  if (m_buffer.size() < 2) return;
  const int methods = static_cast<quint8>(m_buffer.at(1));
  if (m_buffer.size() < 2 + methods) return;
  const QByteArray offered = m_buffer.mid(2, methods);
  m_buffer.remove(0, 2 + methods);
  // Only the no-authentication method 0 is accepted. If it is not offered, or socks-refuse is set,
  // the reply rejects all methods and the connection closes.
  if (m_options.has(QStringLiteral("socks-refuse")) || !offered.contains('\0')) {
    m_client->write(QByteArray("\x05\xff", 2));
    m_stage = Stage::closing;
    m_client->disconnectFromHost();
    return;
  }
  m_client->write(QByteArray("\x05\x00", 2));
  m_stage = Stage::socksRequest;
}

void ProxySession::handleSocksRequest() {
  // Five bytes is the least that reveals a domain's length at offset 4. Each case below then waits
  // for the full address plus two port bytes.
  if (m_buffer.size() < 5) return;
  const auto byte = [this](qsizetype i) { return static_cast<quint8>(m_buffer.at(i)); };
  const auto reply = [this](quint8 code) {
    m_client->write(QByteArray("\x05", 1) + char(code) + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
  };
  if (byte(0) != 5) {
    m_stage = Stage::closing;
    m_client->close();
    return;
  }
  qsizetype addressEnd = 0;
  QString host;
  switch (byte(3)) {
    case 1:
      addressEnd = 4 + 4;
      if (m_buffer.size() < addressEnd + 2) return;
      // An IPv4 address fills bytes 4 to 7, so the port sits at 8 and 9. A domain of length n ends
      // at 5+n, and an IPv6 address ends at 20.
      host = QHostAddress(qFromBigEndian<quint32>(m_buffer.constData() + 4)).toString();
      break;
    case 3:
      addressEnd = 5 + byte(4);
      if (m_buffer.size() < addressEnd + 2) return;
      host = QString::fromLatin1(m_buffer.mid(5, byte(4)));
      break;
    case 4: {
      addressEnd = 4 + 16;
      if (m_buffer.size() < addressEnd + 2) return;
      Q_IPV6ADDR raw;
      memcpy(raw.c, m_buffer.constData() + 4, 16);
      host = QHostAddress(raw).toString();
      break;
    }
    default:
      reply(8);  // address type not supported
      m_stage = Stage::closing;
      m_client->disconnectFromHost();
      return;
  }
  const quint16 port = qFromBigEndian<quint16>(m_buffer.constData() + addressEnd);
  const int command = byte(1);
  // The consumed request is removed. Anything after it is early payload, kept for the upstream.
  m_buffer.remove(0, addressEnd + 2);
  logInfo(QStringLiteral("[%1 0ms] inbound/%2[%3]: inbound connection to %4")
              .arg(m_id).arg(m_inbound.type(), m_inbound.tag(), destinationText(host, port)));
  // Only CONNECT (1) is supported. The log line above is written even for a refused command.
  if (command != 1) {
    reply(7);  // command not supported
    m_stage = Stage::closing;
    m_client->disconnectFromHost();
    return;
  }
  const auto loopback = loopbackAddress(host);
  if (!loopback) {
    // Connection not allowed by ruleset: nothing outside loopback is ever dialled.
    reply(2);
    m_stage = Stage::closing;
    m_client->disconnectFromHost();
    return;
  }
  // The SOCKS success reply waits until the upstream connects, so it can carry the real bound
  // address.
  openRelay(*loopback, port, m_buffer, true, false);
  m_buffer.clear();
}

void ProxySession::handleHttp() {
  bool bad = false;
  // An incomplete head just waits for more data; only a malformed or oversized head gets 400.
  const auto head = parseHttpHead(m_buffer, &bad);
  if (!head) {
    if (bad) {
      m_client->write(httpResponse(400, "text/plain", "bad request\n"));
      m_stage = Stage::closing;
      m_client->disconnectFromHost();
    }
    return;
  }
  // Bytes after the head, such as a body or tunnel payload, are kept and sent upstream first.
  const QByteArray rest = m_buffer.mid(head->length);
  m_buffer.clear();
  if (head->method == "CONNECT") {
    const QByteArray target = head->target;
    // lastIndexOf takes the port after the last colon, so [::1]:443 gives 443. A target without a
    // colon, or with a port that does not parse, leaves ok false and gets 502.
    const qsizetype colon = target.lastIndexOf(':');
    bool ok = false;
    const quint16 port = colon > 0 ? target.mid(colon + 1).toUShort(&ok) : 0;
    const QString host = QString::fromLatin1(colon > 0 ? target.left(colon) : target);
    logInfo(QStringLiteral("[%1 0ms] inbound/%2[%3]: inbound connection to %4")
                .arg(m_id).arg(m_inbound.type(), m_inbound.tag(), QString::fromLatin1(target)));
    const auto loopback = ok ? loopbackAddress(host) : std::nullopt;
    if (!loopback) {
      m_client->write(httpResponse(502, "text/plain", "outbound unavailable\n"));
      m_stage = Stage::closing;
      m_client->disconnectFromHost();
      return;
    }
    openRelay(*loopback, port, rest, false, true);
    return;
  }
  // Plain requests must be absolute-form http URLs; origin-form or https targets get 400.
  const QUrl url(QString::fromLatin1(head->target));
  if (!url.isValid() || url.scheme() != QStringLiteral("http") || url.host().isEmpty()) {
    m_client->write(httpResponse(400, "text/plain", "this is a proxy server; absolute-form requests only\n"));
    m_stage = Stage::closing;
    m_client->disconnectFromHost();
    return;
  }
  // With no explicit port, 80 is used.
  const quint16 port = static_cast<quint16>(url.port(80));
  logInfo(QStringLiteral("[%1 0ms] inbound/%2[%3]: inbound connection to %4")
              .arg(m_id).arg(m_inbound.type(), m_inbound.tag(), destinationText(url.host(), port)));
  QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
  if (path.isEmpty()) path = "/";
  if (url.hasQuery()) path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  const auto loopback = loopbackAddress(url.host());
  // Non-loopback hosts are never dialled; requests to them are answered right here.
  if (!loopback) {
    answerLocally(*head, path);
    return;
  }
  // Forward in origin form, without the proxy's own headers, one request per connection.
  QByteArray forwarded = head->method + ' ' + path + ' ' + head->version + "\r\n";
  for (const auto& [name, value] : head->headers) {
    const QByteArray lower = name.toLower();
    if (lower.startsWith("proxy-") || lower == "connection" || lower == "keep-alive") continue;
    forwarded += name + ": " + value + "\r\n";
  }
  forwarded += "Connection: close\r\n\r\n" + rest;
  openRelay(*loopback, port, forwarded, false, false);
}

void ProxySession::answerLocally(const HttpHead& head, const QByteArray& path) {
  QByteArray response;
  // The query is cut off before matching, so /generate_204?x=1 still counts as the 204 probe.
  const QByteArray bare = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
  // The branches are checked in order. block-probes answers 503 to everything, a method other than
  // GET or HEAD gets 405, and only then are paths matched. A HEAD request also receives the full
  // body.
  if (m_options.has(QStringLiteral("block-probes"))) {
    response = httpResponse(503, "text/plain", "outbound blocked\n");
  } else if (head.method != "GET" && head.method != "HEAD") {
    response = httpResponse(405, "text/plain", "method not allowed\n");
  } else if (bare.endsWith("/generate_204")) {
    response = httpResponse(204, {}, {});
  } else if (bare.endsWith("/connecttest.txt")) {
    response = httpResponse(200, "text/plain", "Microsoft Connect Test");
  } else if (bare == "/") {
    response = httpResponse(200, "text/html", "<html><body>It works.</body></html>\n");
  } else {
    response = httpResponse(404, "text/plain", "not found\n");
  }
  // A locally built response counts as download, just as relayed bytes would.
  m_counters.download += response.size();
  m_client->write(response);
  m_stage = Stage::closing;
  m_client->disconnectFromHost();
}

void ProxySession::openRelay(const QHostAddress& address, quint16 port, const QByteArray& firstBytes, bool socks,
                             bool httpConnect) {
  // The stage switches to relaying before the connect, so client data arriving meanwhile goes
  // through pumpToUpstream into m_pendingUpstream.
  m_stage = Stage::relaying;
  m_pendingUpstream = firstBytes;
  // The upstream socket is a child of the session, so it is deleted together with the session.
  auto* upstream = new QTcpSocket(this);
  m_upstream = upstream;
  connect(upstream, &QTcpSocket::connected, this, [this, socks, httpConnect, address, port] {
    logInfo(QStringLiteral("[%1 0ms] outbound/direct[direct]: outbound connection to %2")
                .arg(m_id).arg(destinationText(address.toString(), port)));
    m_upstreamReady = true;
    if (socks) {
      // The reply carries the upstream's local IPv4 address and port, high byte first. A local
      // address that is not IPv4 converts to 0.
      const quint32 ip = m_upstream->localAddress().toIPv4Address();
      QByteArray reply("\x05\x00\x00\x01", 4);
      reply.append(char(ip >> 24)).append(char(ip >> 16)).append(char(ip >> 8)).append(char(ip));
      const quint16 local = m_upstream->localPort();
      reply.append(char(local >> 8)).append(char(local & 0xff));
      m_client->write(reply);
    }
    if (httpConnect) m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
    // Queued bytes are written first, then whatever the client has sent since, which keeps their
    // order.
    if (!m_pendingUpstream.isEmpty()) {
      m_counters.upload += m_pendingUpstream.size();
      m_upstream->write(m_pendingUpstream);
      m_pendingUpstream.clear();
    }
    pumpToUpstream();
  });
  connect(upstream, &QTcpSocket::readyRead, this, &ProxySession::pumpToClient);
  connect(upstream, &QTcpSocket::disconnected, this, &ProxySession::finish);
  connect(upstream, &QTcpSocket::errorOccurred, this, [this, socks, httpConnect](QAbstractSocket::SocketError) {
    // Only a failure before the connection is made is reported to the client, as a SOCKS failure
    // reply or a 502. Later errors just end the session.
    if (!m_upstreamReady && m_client) {
      logError(QStringLiteral("[%1 0ms] connection: open outbound connection: %2").arg(m_id).arg(m_upstream->errorString()));
      if (socks) m_client->write(QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
      else if (httpConnect) m_client->write(httpResponse(502, "text/plain", "connection refused\n"));
      else m_client->write(httpResponse(502, "text/plain", "connection refused\n"));
    }
    finish();
  });
  upstream->connectToHost(address, port);
}

void ProxySession::pumpToUpstream() {
  if (!m_client) return;
  const QByteArray data = m_client->readAll();
  if (data.isEmpty()) return;
  // Data that arrives before the upstream is ready joins the queue that the connected handler
  // flushes.
  if (!m_upstreamReady || !m_upstream) {
    m_pendingUpstream += data;
    return;
  }
  m_counters.upload += data.size();
  m_upstream->write(data);
}

void ProxySession::pumpToClient() {
  if (!m_upstream || !m_client) return;
  const QByteArray data = m_upstream->readAll();
  m_counters.download += data.size();
  m_client->write(data);
}

void ProxySession::finish() {
  // Only a session that was relaying drains the upstream. The stage change makes any later call
  // skip the drain.
  if (m_stage == Stage::relaying) {
    // Hand over what is still buffered before closing both sides.
    if (m_upstream && m_client) {
      const QByteArray rest = m_upstream->readAll();
      m_counters.download += rest.size();
      m_client->write(rest);
    }
    m_stage = Stage::closing;
  }
  if (m_upstream) m_upstream->disconnectFromHost();
  if (m_client) {
    m_client->disconnectFromHost();
    // A socket that is still closing is deleted once it disconnects. UniqueConnection stops
    // repeated finish calls from adding the same connection twice.
    if (m_client->state() == QAbstractSocket::UnconnectedState) m_client->deleteLater();
    else connect(m_client, &QTcpSocket::disconnected, m_client, &QObject::deleteLater, Qt::UniqueConnection);
  }
}

}  // namespace standin

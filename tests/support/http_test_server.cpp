/*
 * Serves scripted HTTP/1.1 on a loopback port for tests. Each accepted socket gets a Connection
 * record, and its bytes are buffered until a full head and its Content-Length body have arrived.
 * The request is then recorded and answered from a route, a handler, the fallback, or a 404.
 * Responses can be delayed, dropped, stalled, trickled, chunked, or streamed at a set pace, and
 * upload sinks read request bodies at a set rate. In proxy mode, CONNECT opens a tunnel and
 * absolute-form requests can be forwarded to other loopback ports. The busy and relaying flags
 * hold back the next pipelined request until the current exchange ends, and m_paced keeps timing
 * records of paced transfers.
 */
#include "support/http_test_server.h"

#include <algorithm>
#include <limits>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <zlib.h>

namespace tamrik::test {

namespace {

// Status codes not listed here get the generic phrase; a response can also name its own reason,
// which writeHeadAndBody prefers.
QByteArray reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Header names are compared case-insensitively, as HTTP treats them.
bool hasHeaderIn(const HeaderList& headers, const QByteArray& name) {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Only literal addresses qualify: a name such as localhost fails setAddress and so counts as not
// loopback here.
bool isLoopbackHost(const QString& host) {
  QHostAddress address;
  return address.setAddress(host) && address.isLoopback();
}

// windowBits selects the zlib wrapper: 16+MAX_WBITS writes a gzip header, MAX_WBITS a zlib header
// and a negative value a raw deflate stream. The output buffer is sized from deflateBound with
// slack, so a single Z_FINISH call finishes the stream. A failed init returns an empty array.
QByteArray compress(const QByteArray& data, int windowBits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  stream.avail_in = uInt(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  deflate(&stream, Z_FINISH);
  // total_out is the compressed length, so the unused tail is trimmed.
  out.resize(qsizetype(stream.total_out));
  deflateEnd(&stream);
  return out;
}

// A pacer may end inside its own tick: released once that returns.
void stopPacer(std::unique_ptr<QTimer>& pacer) {
  if (!pacer) return;
  pacer->stop();
  // The pointer is emptied at once while the timer itself lives until control returns to the event
  // loop, so a timeout slot that ends its own pacer does not delete the object it runs in.
  pacer.release()->deleteLater();
}

}  // namespace

// For a repeated header the first occurrence wins; headerValues returns all of them.
std::optional<QByteArray> RecordedRequest::header(const QByteArray& name) const {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return std::nullopt;
}

QList<QByteArray> RecordedRequest::headerValues(const QByteArray& name) const {
  QList<QByteArray> out;
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) out.append(h.second);
  return out;
}

std::optional<QString> RecordedRequest::queryValue(const QString& name) const {
  const QUrlQuery q(query);
  if (!q.hasQueryItem(name)) return std::nullopt;
  // An absent item gives nullopt, which tells it apart from an item whose value is empty.
  return q.queryItemValue(name, QUrl::FullyDecoded);
}

ScriptedResponse ScriptedResponse::text(int status, const QByteArray& body, const QByteArray& contentType) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", contentType}};
  r.body = body;
  return r;
}

ScriptedResponse ScriptedResponse::json(const QByteArray& body, int status) {
  return text(status, body, "application/json");
}

ScriptedResponse ScriptedResponse::dohAnswer(const QStringList& data) {
  QJsonArray answers;
  for (const auto& d : data) {
    QHostAddress address;
    // A string that parses as an address becomes an A (1) or AAAA (28) record; any other string
    // becomes a CNAME (5) record carrying that text. The owner name and TTL are fixed.
    const int type = !address.setAddress(d) ? 5 : address.protocol() == QAbstractSocket::IPv6Protocol ? 28 : 1;
    answers.append(QJsonObject{{"name", "example."}, {"type", type}, {"TTL", 60}, {"data", d}});
  }
  const QJsonObject root{{"Status", 0}, {"Answer", answers}};
  return text(200, QJsonDocument(root).toJson(QJsonDocument::Compact), "application/dns-json");
}

ScriptedResponse ScriptedResponse::redirect(const QByteArray& location, int status) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Location", location}};
  return r;
}

qint64 HttpTestServer::nowNs() {
  // A single process-wide monotonic clock, started on first use, so all paced-transfer timestamps
  // share one origin.
  static QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return clock.nsecsElapsed();
}

// Per-socket state, owned through unique_ptr in m_connections until closeAll(), so the lambdas can
// hold a raw pointer to it; socket and peer are QPointers and read as null once Qt deletes them.
struct HttpTestServer::Connection {
  QPointer<QTcpSocket> socket;
  QByteArray buffer;
  bool busy = false;    // a response is being written (or stalls)
  bool relaying = false; // a tunnel or a forwarded exchange owns the socket
  QPointer<QTcpSocket> peer;
  qint64 streamLeft = 0;  // bytes of a streamed body still to make
  bool closing = false;   // this side ends the connection
  // A paced body or upload: its pace, its record in m_paced and its timer.
  qint64 pace = 0;
  // -1 while the connection has no paced record.
  qsizetype pacedIndex = -1;
  std::unique_ptr<QTimer> pacer;
  // An upload sink's body still to come, and what to answer then.
  qint64 uploadLeft = -1;
  // A chunked one: uploadLeft is what is left of the chunk at hand, and
  // chunkEnds whether its closing line is still to come.
  bool uploadChunked = false;
  bool chunkEnds = false;
  bool lastChunk = false;  // only the empty line after it is left
  // Kept until the upload body has been read in full, then sent together with uploadRequest.
  ScriptedResponse uploadAnswer;
  RecordedRequest uploadRequest;
};

HttpTestServer::HttpTestServer(QObject* parent) : HttpTestServer(QHostAddress(QHostAddress::LocalHost), parent) {}

HttpTestServer::HttpTestServer(const QHostAddress& address, QObject* parent) : QObject(parent) {
  connect(&m_server, &QTcpServer::newConnection, this, &HttpTestServer::onNewConnection);
  // Port 0 lets the system pick a free port, which port() reads back; a failed listen is not
  // reported, and port() then gives 0.
  m_server.listen(address, 0);
}

HttpTestServer::~HttpTestServer() { closeAll(); }

quint16 HttpTestServer::port() const { return m_server.serverPort(); }
QString HttpTestServer::baseUrl() const {
  return QStringLiteral("http://%1:%2").arg(m_server.serverAddress().toString()).arg(port());
}
QString HttpTestServer::url(const QString& path) const { return baseUrl() + path; }

void HttpTestServer::route(const QString& path, ScriptedResponse response) {
  // The response is copied into the handler, so every hit on the path gets the same answer.
  m_routes.insert(path, [response](const RecordedRequest&) { return response; });
}

void HttpTestServer::route(const QString& path, Handler handler) { m_routes.insert(path, std::move(handler)); }
void HttpTestServer::routeUpload(const QString& path, qint64 bytesPerSecond, ScriptedResponse answer) {
  m_uploads.insert(path, UploadSink{bytesPerSecond, std::move(answer)});
}
void HttpTestServer::setFallback(Handler handler) { m_fallback = std::move(handler); }
void HttpTestServer::enableProxyMode(ProxyMode mode) { m_proxy = std::move(mode); }

// CONNECT requests are left out, since their recorded path is always "/".
int HttpTestServer::hits(const QString& path) const {
  int n = 0;
  for (const auto& r : m_requests)
    if (!r.isConnect && r.path == path) ++n;
  return n;
}

int HttpTestServer::totalHits() const { return int(m_requests.size()); }

QList<RecordedRequest> HttpTestServer::requestsFor(const QString& path) const {
  QList<RecordedRequest> out;
  for (const auto& r : m_requests)
    if (!r.isConnect && r.path == path) out.append(r);
  return out;
}

std::optional<RecordedRequest> HttpTestServer::lastRequest() const {
  if (m_requests.isEmpty()) return std::nullopt;
  return m_requests.last();
}

void HttpTestServer::clearRecords() { m_requests.clear(); }

void HttpTestServer::closeAll() {
  // The listener closes first so no new connection arrives mid-teardown. Each socket's signals to
  // this server are cut before it is aborted, so the disconnected handler neither counts the close
  // as the client's nor runs against a record being cleared. The sockets are deleted at once
  // because their records go away here.
  m_server.close();
  for (auto& c : m_connections) {
    stopPacer(c->pacer);
    if (c->peer) {
      c->peer->disconnect(this);
      c->peer->abort();
      delete c->peer.data();
    }
    if (c->socket) {
      c->socket->disconnect(this);
      c->closing = true;
      c->socket->abort();
      delete c->socket.data();
    }
  }
  m_connections.clear();
}

QByteArray HttpTestServer::gzip(const QByteArray& data) { return compress(data, 16 + MAX_WBITS); }
QByteArray HttpTestServer::zlibDeflate(const QByteArray& data) { return compress(data, MAX_WBITS); }
QByteArray HttpTestServer::rawDeflate(const QByteArray& data) { return compress(data, -MAX_WBITS); }

quint16 HttpTestServer::closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  // The port was free a moment ago and nothing listens on it once the probe closes, though another
  // process may take it later.
  const quint16 p = probe.serverPort();
  probe.close();
  return p;
}

int HttpTestServer::openConnections() const {
  return int(std::count_if(m_connections.begin(), m_connections.end(), [](const auto& c) {
    return c->socket && c->socket->state() == QAbstractSocket::ConnectedState;
  }));
}

void HttpTestServer::onNewConnection() {
  // One newConnection signal can cover several pending sockets, so all of them are taken.
  // Unparenting keeps the server from deleting a socket that its record still points at.
  while (QTcpSocket* socket = m_server.nextPendingConnection()) {
    auto owned = std::make_unique<Connection>();
    Connection* c = owned.get();
    c->socket = socket;
    socket->setParent(nullptr);
    m_connections.push_back(std::move(owned));
    connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadyRead(c); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, c] { pumpStreamedBody(c); });
    connect(socket, &QTcpSocket::disconnected, this, [this, c] {
      // Only closes that this side did not start count as the client's.
      if (!c->closing) ++m_closedByClient;
      stopPacer(c->pacer);
      if (c->peer) c->peer->disconnectFromHost();
      if (c->socket) c->socket->deleteLater();
    });
  }
}

void HttpTestServer::onReadyRead(Connection* c) {
  if (!c->socket) return;
  // An upload sink reads at its own pace: what it does not take stays unread.
  if (c->uploadLeft >= 0) {
    drainUpload(c);
    return;
  }
  const QByteArray data = c->socket->readAll();
  // Once a tunnel or a forward owns the socket, the bytes go to the peer unparsed.
  if (c->relaying) {
    if (c->peer) c->peer->write(data);
    return;
  }
  c->buffer.append(data);
  processBuffered(c);
}


// Runs on readyRead and on each 5 ms pacer tick. With a pace, allowed is what the rate has earned
// since the start minus what was already taken. At 1000 bytes/s, 0.5 s in with 300 bytes taken,
// due is 500 and 200 more may be read. Without a pace, a fixed-length upload may take all that is
// left and a chunked one has no limit.
void HttpTestServer::drainUpload(Connection* c) {
  if (!c->socket || c->uploadLeft < 0) return;
  PacedTransfer& record = m_paced[c->pacedIndex];
  qint64 allowed = c->uploadChunked ? std::numeric_limits<qint64>::max() : c->uploadLeft;
  if (c->pace > 0) {
    const qint64 due = qint64(double(nowNs() - record.startedNs) / 1e9 * double(c->pace));
    allowed = qMin(allowed, qMax<qint64>(0, due - record.bytes));
  }
  // Take what the pace allows from what has come; the rest waits in the socket,
  // and with the socket's small buffer full, in the kernel's, which stops the client.
  if (c->uploadChunked) {
    // Chunks: a size line, its bytes and a line's end, until one of size 0
    // (no trailers are expected).
    for (;;) {
      if (c->lastChunk) {
        // The empty line after the last chunk.
        if (c->buffer.size() < 2) c->buffer.append(c->socket->read(2 - c->buffer.size()));
        if (c->buffer.size() < 2) return;
        c->buffer.remove(0, 2);
        break;
      }
      if (c->uploadLeft == 0) {
        if (c->chunkEnds) {
          // The CRLF that closes the chunk just read must be consumed before the next size line.
          if (c->buffer.size() < 2) c->buffer.append(c->socket->read(2 - c->buffer.size()));
          if (c->buffer.size() < 2) return;
          c->buffer.remove(0, 2);
          c->chunkEnds = false;
        }
        // The size line is read one byte at a time so body bytes behind it stay in the socket and
        // remain under the pace; reading stops once the buffer holds 1024 bytes.
        qsizetype lineEnd = c->buffer.indexOf("\r\n");
        while (lineEnd < 0 && c->socket->bytesAvailable() > 0 && c->buffer.size() < 1024) {
          c->buffer.append(c->socket->read(1));
          lineEnd = c->buffer.indexOf("\r\n");
        }
        if (lineEnd < 0) return;
        // Extensions after ';' are ignored and the size is hex, so "1a;x=y" gives 26; an
        // unparsable line gives 0 and is taken as the last chunk.
        const qint64 size = c->buffer.left(lineEnd).split(';').value(0).trimmed().toLongLong(nullptr, 16);
        c->buffer.remove(0, lineEnd + 2);
        if (size == 0) {
          c->lastChunk = true;
          continue;
        }
        c->uploadLeft = size;
        c->chunkEnds = true;
      }
      // room is bounded by both the pace and the chunk; bytes already buffered count before any
      // more are read from the socket.
      const qint64 room = qMin(allowed, c->uploadLeft);
      if (room <= 0) return;
      if (c->buffer.size() < room) c->buffer.append(c->socket->read(room - c->buffer.size()));
      const qint64 taken = qMin<qint64>(room, c->buffer.size());
      if (taken <= 0) return;
      c->buffer.remove(0, taken);
      c->uploadLeft -= taken;
      allowed -= taken;
      record.bytes += taken;
      record.endedNs = nowNs();
      // Part of the chunk is still unread and the pace is spent, so this waits for the next tick
      // or readyRead.
      if (c->uploadLeft > 0) return;
    }
    c->uploadLeft = 0;
    c->chunkEnds = false;
    c->lastChunk = false;
  } else {
    if (c->buffer.size() < allowed) c->buffer.append(c->socket->read(allowed - c->buffer.size()));
    const qint64 taken = qMin<qint64>(allowed, c->buffer.size());
    if (taken > 0) {
      c->buffer.remove(0, taken);
      c->uploadLeft -= taken;
      record.bytes += taken;
      record.endedNs = nowNs();
    }
    if (c->uploadLeft > 0) return;
  }
  // The body is complete, so the pacer stops and the read buffer is unlimited again (0 means no
  // limit); the stored answer then goes out with the recorded request.
  record.complete = true;
  c->uploadLeft = -1;
  stopPacer(c->pacer);
  c->socket->setReadBufferSize(0);
  const RecordedRequest request = c->uploadRequest;
  sendResponse(c, c->uploadAnswer, request);
}

void HttpTestServer::processBuffered(Connection* c) {
  // Requests are parsed one at a time and only while the connection is idle. Bytes that come in
  // while it is busy or relaying stay in the buffer, and finishResponse restarts parsing.
  while (c->socket && !c->busy && !c->relaying) {
    const qsizetype headEnd = c->buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    // Heads are split on LF and each line is trimmed, so both CRLF and bare LF line ends parse; a
    // line with no name before a colon is skipped.
    const QList<QByteArray> lines = c->buffer.left(headEnd).split('\n');
    RecordedRequest request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype contentLength = 0;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines.at(i).trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      const QByteArray name = line.left(colon).trimmed();
      const QByteArray value = line.mid(colon + 1).trimmed();
      request.headers.append({name, value});
      // Only Content-Length sizes the body read here, so a chunked request's bytes after the head
      // stay in the buffer.
      if (name.compare("content-length", Qt::CaseInsensitive) == 0) contentLength = value.toLongLong();
      if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0 && value.toLower().contains("chunked"))
        chunked = true;
    }
    {
      // An upload sink takes its body as it comes, without holding it.
      QUrl head(QStringLiteral("http://origin") + QString::fromLatin1(request.target));
      // Upload sinks match only origin-form targets, by their decoded path.
      const auto sink = request.target.startsWith('/') ? m_uploads.constFind(head.path(QUrl::FullyDecoded))
                                                        : m_uploads.constEnd();
      if (sink != m_uploads.constEnd()) {
        c->buffer.remove(0, headEnd + 4);
        request.path = head.path(QUrl::FullyDecoded);
        request.query = head.query(QUrl::FullyEncoded);
        m_requests.append(request);
        c->busy = true;
        c->uploadChunked = chunked;
        c->chunkEnds = false;
        c->lastChunk = false;
        // For a chunked upload, 0 means a size line is due next.
        c->uploadLeft = chunked ? 0 : contentLength;
        c->uploadAnswer = sink->answer;
        c->uploadRequest = request;
        c->pace = sink->bytesPerSecond;
        c->pacedIndex = m_paced.size();
        m_paced.append(PacedTransfer{request.path, 0, nowNs(), nowNs(), false});
        // A 64 KiB read buffer caps what Qt pulls from the kernel, so unread upload bytes back up
        // into TCP flow control and slow the client.
        c->socket->setReadBufferSize(64 * 1024);
        c->pacer = std::make_unique<QTimer>();
        c->pacer->setInterval(5);
        connect(c->pacer.get(), &QTimer::timeout, this, [this, c] { drainUpload(c); });
        c->pacer->start();
        drainUpload(c);
        return;
      }
    }
    // Waits until the whole announced body has arrived.
    if (c->buffer.size() < headEnd + 4 + contentLength) return;
    request.body = c->buffer.mid(headEnd + 4, contentLength);
    c->buffer.remove(0, headEnd + 4 + contentLength);

    request.isConnect = request.method == "CONNECT";
    // A CONNECT is recorded under the path "/"; any other request whose target is not origin-form
    // is parsed as a full URL and marked absolute-form for the proxy checks.
    if (request.isConnect) {
      request.path = QStringLiteral("/");
    } else {
      QUrl target;
      if (request.target.startsWith('/')) {
        target = QUrl(QStringLiteral("http://origin") + QString::fromLatin1(request.target));
      } else {
        target = QUrl(QString::fromLatin1(request.target));
        request.absoluteForm = true;
      }
      request.path = target.path(QUrl::FullyDecoded);
      if (request.path.isEmpty()) request.path = QStringLiteral("/");
      request.query = target.query(QUrl::FullyEncoded);
    }
    handleRequest(c, std::move(request));
  }
}

void HttpTestServer::handleRequest(Connection* c, RecordedRequest request) {
  // Every request is recorded before it is answered. The checks then run in order: proxy
  // authorisation, CONNECT, loopback forwarding, and finally the route, the fallback, or a 404.
  m_requests.append(request);
  c->busy = true;
  const bool proxied = request.isConnect || request.absoluteForm;
  // Once any proxied request carries the required Proxy-Authorization, m_proxyAuthorised stays set
  // for the server, so later proxied requests on any connection pass without it.
  if (m_proxy && proxied && m_proxy->requiredAuthorization &&
      request.header("proxy-authorization") == m_proxy->requiredAuthorization)
    m_proxyAuthorised = true;
  if (m_proxy && proxied && m_proxy->requiredAuthorization && !m_proxyAuthorised) {
    ScriptedResponse challenge;
    challenge.status = 407;
    challenge.headers = {{"Proxy-Authenticate", "Basic realm=\"tamrik-test\""}, {"Proxy-Connection", "close"}};
    challenge.closeAfterResponse = true;
    writeHeadAndBody(c, challenge, request);
    return;
  }
  if (request.isConnect) {
    if (!m_proxy) {
      ScriptedResponse refused = ScriptedResponse::text(405, "CONNECT not allowed");
      refused.closeAfterResponse = true;
      writeHeadAndBody(c, refused, request);
      return;
    }
    const QByteArray target = request.target;
    // Splitting at the last colon keeps an IPv6 target such as [::1]:8080 whole; the brackets are
    // removed afterwards.
    const qsizetype colon = target.lastIndexOf(':');
    const QString host = QString::fromLatin1(target.left(colon)).remove(u'[').remove(u']');
    const quint16 targetPort = quint16(target.mid(colon + 1).toUInt());
    // A configured connectTunnelPort receives every CONNECT, whatever its target.
    if (m_proxy->connectTunnelPort) {
      startTunnel(c, QStringLiteral("127.0.0.1"), *m_proxy->connectTunnelPort);
    } else if (isLoopbackHost(host)) {
      startTunnel(c, host, targetPort);
    } else {
      ScriptedResponse refused = ScriptedResponse::text(502, "no route");
      refused.closeAfterResponse = true;
      writeHeadAndBody(c, refused, request);
    }
    return;
  }
  if (m_proxy && request.absoluteForm && m_proxy->forwardToLoopback) {
    const QUrl target(QString::fromLatin1(request.target));
    // A target on this server's own port falls through to its routes instead of being forwarded
    // back into it; port(80) covers URLs without a port.
    if (isLoopbackHost(target.host()) && target.port(80) != port()) {
      forward(c, request, target);
      return;
    }
  }
  const auto it = m_routes.constFind(request.path);
  ScriptedResponse response;
  if (it != m_routes.constEnd()) {
    response = (*it)(request);
  } else if (m_fallback) {
    response = m_fallback(request);
  } else {
    response = ScriptedResponse::text(404, "not found");
  }
  sendResponse(c, response, request);
}

void HttpTestServer::sendResponse(Connection* c, const ScriptedResponse& response, const RecordedRequest& request) {
  // A dropped connection sends nothing at all.
  if (response.dropConnection) {
    dropConnection(c);
    return;
  }
  if (response.delayBeforeHead.count() > 0) {
    // The delayed write uses the socket as its context, so it is discarded if the socket goes
    // first; the response and request are copied into it.
    QTimer::singleShot(response.delayBeforeHead, c->socket.data(), [this, c, response, request] {
      if (c->socket) writeHeadAndBody(c, response, request);
    });
    return;
  }
  writeHeadAndBody(c, response, request);
}

void HttpTestServer::writeHeadAndBody(Connection* c, const ScriptedResponse& response, const RecordedRequest& request) {
  // The connection closes after the response when the script asks for it or the client sent
  // Connection: close.
  const bool close = response.closeAfterResponse ||
                     request.header("connection").value_or(QByteArray()).compare("close", Qt::CaseInsensitive) == 0;
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                    (response.reason.isEmpty() ? reasonPhrase(response.status) : response.reason) + "\r\n";
  for (const auto& h : response.headers) head += h.first + ": " + h.second + "\r\n";
  // A HEAD never streams; it still gets the Content-Length of the full body, but no body bytes are
  // sent.
  const bool streamed = response.streamedBodyBytes > 0 && request.method != "HEAD";
  if (response.chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!streamed && !hasHeaderIn(response.headers, "content-length")) {
    head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
  }
  // A streamed body has no length header, so its end is marked by closing the connection.
  if ((close || streamed) && !hasHeaderIn(response.headers, "connection")) head += "Connection: close\r\n";
  head += "\r\n";
  c->socket->write(head);
  if (streamed) {
    c->streamLeft = response.streamedBodyBytes;
    c->pace = response.pacedBytesPerSecond;
    if (c->pace > 0) {
      c->pacedIndex = m_paced.size();
      m_paced.append(PacedTransfer{request.path, 0, nowNs(), nowNs(), false});
      c->pacer = std::make_unique<QTimer>();
      c->pacer->setInterval(5);
      connect(c->pacer.get(), &QTimer::timeout, this, [this, c] { pumpStreamedBody(c); });
      c->pacer->start();
    }
    pumpStreamedBody(c);
    return;  // stays busy; the connection ends with the body
  }

  // By value: the trickle below keeps a copy after this call has returned.
  auto frame = [chunked = response.chunked](const QByteArray& piece) {
    if (!chunked) return piece;
    return QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
  };
  const QByteArray body = request.method == "HEAD" ? QByteArray() : response.body;

  if (response.stallAfterBodyBytes) {
    // After the stalled prefix the connection stays busy, so later pipelined requests on it are
    // never answered.
    c->socket->write(frame(body.left(qMin(*response.stallAfterBodyBytes, body.size()))));
    return;  // stays busy: nothing more is sent on this connection
  }
  if (response.trickleChunkBytes > 0 && !body.isEmpty()) {
    auto offset = std::make_shared<qsizetype>(0);
    // The timer is a child of the socket and dies with it. The shared offset and the copied body
    // live in the slot, and after the last piece the chunked terminator is written before the
    // response finishes.
    auto timer = new QTimer(c->socket.data());
    timer->setInterval(response.trickleDelay);
    connect(timer, &QTimer::timeout, c->socket.data(), [this, c, timer, offset, body, response, close, frame] {
      if (!c->socket) return;
      const QByteArray piece = body.mid(*offset, response.trickleChunkBytes);
      *offset += piece.size();
      c->socket->write(frame(piece));
      if (*offset >= body.size()) {
        timer->stop();
        timer->deleteLater();
        if (response.chunked) c->socket->write("0\r\n\r\n");
        finishResponse(c, close);
      }
    });
    timer->start();
    return;
  }
  if (response.chunked) {
    // Chunked bodies go out in 1 KiB pieces, each with its hex size: a 2500-byte body gives chunks
    // of 400, 400 and 1c4, then the zero chunk.
    for (qsizetype i = 0; i < body.size(); i += 1024) c->socket->write(frame(body.mid(i, 1024)));
    c->socket->write("0\r\n\r\n");
  } else {
    c->socket->write(body);
  }
  finishResponse(c, close);
}

// Runs on bytesWritten and, when paced, on each 5 ms tick. It writes filler in 64 KiB pieces while
// less than 256 KiB waits in the socket, and never more than the pace has earned. Once the full
// count is written, the connection is closed.
void HttpTestServer::pumpStreamedBody(Connection* c) {
  // A little at a time, as the client takes it: what waits here stays small.
  constexpr qint64 kPiece = 64 * 1024;
  constexpr qint64 kQueued = 256 * 1024;
  static const QByteArray piece(kPiece, 'x');
  if (!c->socket || c->streamLeft <= 0) return;
  qint64 allowed = c->streamLeft;
  // An unpaced stream has no timing record, so only m_streamedBytes counts its bytes.
  PacedTransfer* record = c->pacedIndex >= 0 ? &m_paced[c->pacedIndex] : nullptr;
  if (c->pace > 0 && record) {
    const qint64 due = qint64(double(nowNs() - record->startedNs) / 1e9 * double(c->pace));
    allowed = qMin(allowed, qMax<qint64>(0, due - record->bytes));
  }
  while (allowed > 0 && c->socket->bytesToWrite() < kQueued) {
    const qint64 n = qMin(qMin(kPiece, c->streamLeft), allowed);
    c->socket->write(piece.constData(), n);
    c->streamLeft -= n;
    allowed -= n;
    m_streamedBytes += n;
    if (record) {
      record->bytes += n;
      record->endedNs = nowNs();
    }
  }
  if (c->streamLeft == 0) {
    if (record) record->complete = true;
    stopPacer(c->pacer);
    finishResponse(c, true);
  }
}

void HttpTestServer::finishResponse(Connection* c, bool close) {
  // Clearing busy lets the next pipelined request through. Parsing resumes on a zero-delay timer,
  // outside the current write's call stack, and the timer dies with the socket.
  c->busy = false;
  if (!c->socket) return;
  if (close) {
    c->closing = true;
    c->socket->disconnectFromHost();
    return;
  }
  if (!c->buffer.isEmpty()) {
    QTimer::singleShot(0, c->socket.data(), [this, c] { processBuffered(c); });
  }
}

// The 200 line is sent only once the upstream has connected, and any bytes the client sent early
// are flushed to it then. A connect error before relaying becomes a 502, and once relaying, either
// side closing ends both.
void HttpTestServer::startTunnel(Connection* c, const QString& host, quint16 targetPort) {
  auto* peer = new QTcpSocket();
  c->peer = peer;
  connect(peer, &QTcpSocket::connected, this, [c] {
    if (!c->socket) return;
    c->relaying = true;
    c->socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
    if (!c->buffer.isEmpty()) {
      c->peer->write(c->buffer);
      c->buffer.clear();
    }
  });
  connect(peer, &QTcpSocket::readyRead, this, [c] {
    if (c->socket && c->peer) c->socket->write(c->peer->readAll());
  });
  connect(peer, &QTcpSocket::errorOccurred, this, [c](QAbstractSocket::SocketError) {
    if (c->socket && !c->relaying) {
      c->socket->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      c->closing = true;
      c->socket->disconnectFromHost();
    }
  });
  connect(peer, &QTcpSocket::disconnected, this, [c] {
    c->closing = true;
    if (c->socket) c->socket->disconnectFromHost();
    if (c->peer) c->peer->deleteLater();
  });
  peer->connectToHost(host, targetPort);
}

// Rewrites the absolute-form request into origin form for the target. The proxy and connection
// headers are dropped and Connection: close is forced, and from then on bytes are relayed both
// ways.
void HttpTestServer::forward(Connection* c, const RecordedRequest& request, const QUrl& target) {
  c->relaying = true;
  QByteArray out = request.method + ' ' + target.path(QUrl::FullyEncoded).toLatin1();
  // An empty path leaves the request line ending in a space, so "/" is appended to keep it valid.
  if (out.endsWith(' ')) out += '/';
  if (target.hasQuery()) out += '?' + target.query(QUrl::FullyEncoded).toLatin1();
  out += " HTTP/1.1\r\n";
  for (const auto& h : request.headers) {
    if (h.first.compare("proxy-authorization", Qt::CaseInsensitive) == 0 ||
        h.first.compare("proxy-connection", Qt::CaseInsensitive) == 0 ||
        h.first.compare("connection", Qt::CaseInsensitive) == 0)
      continue;
    out += h.first + ": " + h.second + "\r\n";
  }
  // What came after the head and its announced length (a chunked body) goes
  // on as the relay's first bytes.
  out += "Connection: close\r\n\r\n" + request.body + std::exchange(c->buffer, {});
  auto* peer = new QTcpSocket();
  c->peer = peer;
  connect(peer, &QTcpSocket::connected, this, [peer, out] { peer->write(out); });
  connect(peer, &QTcpSocket::readyRead, this, [c] {
    if (c->socket && c->peer) c->socket->write(c->peer->readAll());
  });
  connect(peer, &QTcpSocket::errorOccurred, this, [c](QAbstractSocket::SocketError error) {
    // A plain close by the target is a normal end and is handled by disconnected; any other error
    // answers the client with a 502.
    if (error == QAbstractSocket::RemoteHostClosedError || !c->socket) return;
    c->socket->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    c->closing = true;
    c->socket->disconnectFromHost();
  });
  connect(peer, &QTcpSocket::disconnected, this, [c] {
    c->closing = true;
    if (c->socket) c->socket->disconnectFromHost();
    if (c->peer) c->peer->deleteLater();
  });
  peer->connectToHost(target.host(), quint16(target.port(80)));
}

void HttpTestServer::dropConnection(Connection* c) {
  // closing keeps this close out of the client-closed count, and abort() resets the connection
  // without a response.
  c->closing = true;
  if (c->socket) c->socket->abort();
}

}  // namespace tamrik::test

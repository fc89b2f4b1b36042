#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace tamrik::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the server read it off the wire.
struct RecordedRequest {
  QByteArray method;
  QByteArray target;  // as sent: "/path?q", "http://host:port/path" or "host:port" for CONNECT
  QString path;       // the decoded path of the target ("/" for CONNECT)
  QString query;      // the raw query text, without "?"
  HeaderList headers; // in arrival order, names as sent
  QByteArray body;
  bool absoluteForm = false;  // the target was a full address (a request to a proxy)
  bool isConnect = false;

  // First value of a header, names compared ignoring case; none when absent.
  std::optional<QByteArray> header(const QByteArray& name) const;
  QList<QByteArray> headerValues(const QByteArray& name) const;
  bool hasHeader(const QByteArray& name) const { return header(name).has_value(); }
  // A query parameter, percent-decoded.
  std::optional<QString> queryValue(const QString& name) const;
};

// What the server does with one request.
struct ScriptedResponse {
  int status = 200;
  QByteArray reason;    // empty: a standard phrase for the status
  HeaderList headers;   // sent in this order, repeats allowed
  QByteArray body;
  // Content-Length is added unless the headers carry one or the body goes chunked.
  bool chunked = false;
  std::chrono::milliseconds delayBeforeHead{0};
  // Sends the head and this many body bytes (clamped to the body), then nothing more
  // while the connection stays open: a body that never finishes.
  std::optional<qsizetype> stallAfterBodyBytes;
  // Sends the body in pieces with a pause between them (a slow trickle).
  qsizetype trickleChunkBytes = 0;
  std::chrono::milliseconds trickleDelay{0};
  // Closes the connection at once without answering.
  bool dropConnection = false;
  // Closes the connection after answering ("Connection: close" is added).
  bool closeAfterResponse = false;
  // Instead of body: this many bytes of 'x', made as the connection drains and
  // never held whole, then the connection closes. No Content-Length is added.
  qint64 streamedBodyBytes = 0;
  // Paces a streamed body: by any moment, at most this many bytes per second
  // since its head went out have been sent (a late timer catches up, so the
  // pace holds over the whole body). 0: as fast as the client takes it.
  qint64 pacedBytesPerSecond = 0;

  static ScriptedResponse text(int status, const QByteArray& body,
                               const QByteArray& contentType = "text/plain; charset=utf-8");
  static ScriptedResponse json(const QByteArray& body, int status = 200);
  // A DNS-over-HTTPS JSON answer with one A record per entry of data (entries that
  // are no address, such as a CNAME target, are sent as type 5).
  static ScriptedResponse dohAnswer(const QStringList& data);
  static ScriptedResponse redirect(const QByteArray& location, int status = 302);
};

// A loopback HTTP/1.1 server for tests: 127.0.0.1 (or another loopback address)
// on a free port, scripted routes, hit counts, recorded requests, and an HTTP
// proxy mode.
// One paced transfer as the server saw it: the bytes it sent or took, and when
// (nanoseconds of one monotonic clock) the first was due and the last went.
struct PacedTransfer {
  QString path;
  qint64 bytes = 0;
  qint64 startedNs = 0;
  qint64 endedNs = 0;
  bool complete = false;  // every byte went (or came) before the connection ended

  double seconds() const { return double(endedNs - startedNs) / 1e9; }
  // The pace the server kept, in bits per second.
  double bitsPerSecond() const { return seconds() > 0 ? double(bytes) * 8.0 / seconds() : 0.0; }
};

class HttpTestServer : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  struct ProxyMode {
    // Answer 407 with a Basic challenge until a request carries this exact
    // Proxy-Authorization value (for example "Basic dTpw"); after that the client
    // counts as known and is not challenged again (Qt offers a proxy login only
    // once per thread, so a second challenge would fail every later request).
    std::optional<QByteArray> requiredAuthorization;
    // Absolute-form requests to a 127.0.0.0/8 address are passed on to it; requests
    // to any other host are answered from this server's own routes by their path.
    bool forwardToLoopback = true;
    // CONNECT is tunnelled to this loopback port whatever the target; without it the
    // tunnel goes to the target when that is a 127.0.0.0/8 literal, else 502.
    std::optional<quint16> connectTunnelPort;
  };

  explicit HttpTestServer(QObject* parent = nullptr);
  // Listens on another address of 127.0.0.0/8, such as 127.0.0.2.
  explicit HttpTestServer(const QHostAddress& address, QObject* parent = nullptr);
  ~HttpTestServer() override;

  // Starts listening on 127.0.0.1 at a free port (the constructor already does).
  quint16 port() const;
  QString baseUrl() const;             // "http://<address>:<port>"
  QString url(const QString& path) const;  // baseUrl() + path

  // Routes match the request's path exactly (the query is ignored); a later route
  // for the same path replaces the earlier one. Unknown paths answer 404.
  void route(const QString& path, ScriptedResponse response);
  void route(const QString& path, Handler handler);
  // An upload sink: a request to the path is taken at its head, its body
  // (Content-Length bytes) read at most bytesPerSecond (0: as it comes) and only
  // counted, and once all of it is in the answer is sent. Its record keeps the
  // head, not the body.
  void routeUpload(const QString& path, qint64 bytesPerSecond, ScriptedResponse answer);
  // Every paced download and upload sink transfer, in the order they began.
  QList<PacedTransfer> pacedTransfers() const { return m_paced; }
  // The clock of those records.
  static qint64 nowNs();
  void setFallback(Handler handler);

  void enableProxyMode(ProxyMode mode);
  void enableProxyMode() { enableProxyMode(ProxyMode{}); }

  int hits(const QString& path) const;
  int totalHits() const;  // every request, CONNECT included
  QList<RecordedRequest> requests() const { return m_requests; }
  QList<RecordedRequest> requestsFor(const QString& path) const;
  std::optional<RecordedRequest> lastRequest() const;
  void clearRecords();

  // Stops accepting and closes every open connection (stalled ones too).
  void closeAll();

  // Connections the client closed, and the body bytes of streamed responses
  // handed to the connections so far.
  int closedByClient() const { return m_closedByClient; }
  // Connections accepted so far, and those of them still open.
  int acceptedConnections() const { return int(m_connections.size()); }
  int openConnections() const;
  qint64 streamedBytes() const { return m_streamedBytes; }

  // Compressed bodies for scripted responses.
  static QByteArray gzip(const QByteArray& data);
  static QByteArray zlibDeflate(const QByteArray& data);  // zlib stream with its header
  static QByteArray rawDeflate(const QByteArray& data);   // no header

  // A port on 127.0.0.1 that nothing listens on (bound and released at once).
  static quint16 closedPort();

 private:
  struct Connection;
  void onNewConnection();
  void onReadyRead(Connection* connection);
  void processBuffered(Connection* connection);
  void handleRequest(Connection* connection, RecordedRequest request);
  void sendResponse(Connection* connection, const ScriptedResponse& response, const RecordedRequest& request);
  void writeHeadAndBody(Connection* connection, const ScriptedResponse& response, const RecordedRequest& request);
  void startTunnel(Connection* connection, const QString& host, quint16 port);
  void forward(Connection* connection, const RecordedRequest& request, const QUrl& target);
  void finishResponse(Connection* connection, bool close);
  void dropConnection(Connection* connection);
  void pumpStreamedBody(Connection* connection);
  void drainUpload(Connection* connection);

  struct UploadSink {
    qint64 bytesPerSecond = 0;
    ScriptedResponse answer;
  };
  QHash<QString, UploadSink> m_uploads;
  QList<PacedTransfer> m_paced;

  QTcpServer m_server;
  QHash<QString, Handler> m_routes;
  Handler m_fallback;
  std::optional<ProxyMode> m_proxy;
  bool m_proxyAuthorised = false;
  int m_closedByClient = 0;
  qint64 m_streamedBytes = 0;
  QList<RecordedRequest> m_requests;
  std::vector<std::unique_ptr<Connection>> m_connections;
};

}  // namespace tamrik::test

/*
 * Checks the HttpTestServer helper itself, using QNetworkAccessManager with proxies turned off
 * except where a proxy is under test. It covers scripted status, repeated headers and body,
 * request recording, compressed bodies, delayed heads, stalled and trickled bodies, and dropped
 * and refused connections. It also covers proxy mode, both for absolute-form requests with
 * required credentials and for CONNECT tunnels, and the JSON shape of dohAnswer. fetch spins the
 * event loop until the reply finishes and copies out every field the assertions use.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>
#include <memory>

#include "support/async_test.h"
#include "support/http_test_server.h"

namespace tamrik::test {
namespace {

struct Fetched {
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  int status = 0;
  QByteArray body;
  QList<QNetworkReply::RawHeaderPair> headers;
};

Fetched fetch(QNetworkAccessManager& nam, QNetworkRequest request) {
  // The unique_ptr owns the reply, so it is deleted when fetch returns, after its fields have been
  // copied.
  std::unique_ptr<QNetworkReply> reply(nam.get(request));
  EXPECT_TRUE(spinUntil([&] { return reply->isFinished(); }));
  return {reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
          reply->isOpen() ? reply->readAll() : QByteArray(),
          reply->rawHeaderPairs()};
}

Fetched fetch(QNetworkAccessManager& nam, const QString& url) {
  QNetworkRequest request{QUrl(url)};
  // A 2 s transfer timeout keeps a test from hanging if the server never answers.
  request.setTransferTimeout(2000);
  return fetch(nam, request);
}

TEST(HttpTestServer, ServesScriptedStatusRepeatedHeadersAndBodyAndRecordsTheRequest) {
  HttpTestServer server;
  ScriptedResponse response = ScriptedResponse::text(201, "hello");
  response.headers.append(qMakePair(QByteArray("X-Twice"), QByteArray("one")));
  response.headers.append(qMakePair(QByteArray("X-Twice"), QByteArray("two")));
  server.route("/a", response);

  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy::NoProxy);
  // The encoded space lets the recorded queryValue show that the server decodes it to "1 2".
  QNetworkRequest request{QUrl(server.url("/a?x=1%202"))};
  request.setRawHeader("X-Probe", "yes");
  request.setTransferTimeout(2000);
  const Fetched got = fetch(nam, request);

  EXPECT_EQ(got.status, 201);
  EXPECT_EQ(got.body, "hello");
  int twice = 0;
  for (const auto& h : got.headers) twice += h.first.compare("x-twice", Qt::CaseInsensitive) == 0 ? 1 : 0;
  EXPECT_GE(twice, 1);  // Qt may fold repeats into one "one, two" value
  EXPECT_EQ(server.hits("/a"), 1);
  const auto recorded = server.lastRequest();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->method, "GET");
  EXPECT_EQ(recorded->header("x-probe"), QByteArray("yes"));
  EXPECT_EQ(recorded->queryValue("x"), QStringLiteral("1 2"));
  // A direct request uses an origin-form target, not the absolute form.
  EXPECT_FALSE(recorded->absoluteForm);

  // An unrouted path gets 404.
  EXPECT_EQ(fetch(nam, server.url("/missing")).status, 404);
}

TEST(HttpTestServer, CompressedBodiesRoundTrip) {
  HttpTestServer server;
  const QByteArray plain = QByteArray("line of text\n").repeated(200);
  ScriptedResponse gz;
  gz.headers = {{"Content-Encoding", "gzip"}};
  gz.body = HttpTestServer::gzip(plain);
  server.route("/gz", gz);
  ScriptedResponse df;
  df.headers = {{"Content-Encoding", "deflate"}};
  df.body = HttpTestServer::zlibDeflate(plain);
  server.route("/df", df);

  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy::NoProxy);
  // The gzip body must be smaller than the repeated text, which shows it really was compressed.
  EXPECT_LT(gz.body.size(), plain.size());
  EXPECT_EQ(fetch(nam, server.url("/gz")).body, plain);  // Qt inflates when it chose the encoding
  EXPECT_EQ(fetch(nam, server.url("/df")).body, plain);
}

TEST(HttpTestServer, DelayedHeadArrivesAndStalledBodyNeverFinishes) {
  HttpTestServer server;
  ScriptedResponse delayed = ScriptedResponse::text(200, "late");
  delayed.delayBeforeHead = std::chrono::milliseconds(100);
  server.route("/late", delayed);
  ScriptedResponse stalled = ScriptedResponse::text(200, QByteArray(1000, 'x'));
  stalled.stallAfterBodyBytes = 10;
  server.route("/stall", stalled);
  ScriptedResponse trickle = ScriptedResponse::text(200, "abcdefghij");
  trickle.trickleChunkBytes = 3;
  // The 10-byte body goes out chunked in 3-byte pieces 5 ms apart: abc, def, ghi, then j.
  trickle.trickleDelay = std::chrono::milliseconds(5);
  trickle.chunked = true;
  server.route("/trickle", trickle);

  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy::NoProxy);
  EXPECT_EQ(fetch(nam, server.url("/late")).body, "late");
  EXPECT_EQ(fetch(nam, server.url("/trickle")).body, "abcdefghij");
  QNetworkRequest request{QUrl(server.url("/stall"))};
  // The 200 ms transfer timeout cancels the stalled reply, which Qt reports as
  // OperationCanceledError.
  request.setTransferTimeout(200);
  EXPECT_EQ(fetch(nam, request).error, QNetworkReply::OperationCanceledError);
}

TEST(HttpTestServer, DroppedConnectionFails) {
  HttpTestServer server;
  ScriptedResponse drop;
  drop.dropConnection = true;
  server.route("/drop", drop);
  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy::NoProxy);
  // A dropped connection must give some error, with no code fixed; a closed port gives
  // ConnectionRefusedError.
  EXPECT_NE(fetch(nam, server.url("/drop")).error, QNetworkReply::NoError);
  EXPECT_EQ(fetch(nam, QStringLiteral("http://127.0.0.1:%1/").arg(HttpTestServer::closedPort())).error,
            QNetworkReply::ConnectionRefusedError);
}

TEST(HttpTestServer, ProxyModeAnswersAbsoluteFormAndForwardsToLoopback) {
  HttpTestServer origin;
  origin.route("/o", ScriptedResponse::text(200, "from origin"));
  HttpTestServer proxy;
  proxy.enableProxyMode({.requiredAuthorization = QByteArray("Basic dTpw")});
  proxy.route("/p", ScriptedResponse::text(200, "from proxy"));

  QNetworkAccessManager nam;
  nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port(), "u", "p"));
  // A request for a host name is answered by the proxy's own /p route, while a loopback URL is
  // forwarded to the origin.
  EXPECT_EQ(fetch(nam, QStringLiteral("http://sub.example.test/p")).body, "from proxy");
  EXPECT_EQ(fetch(nam, origin.url("/o")).body, "from origin");

  // The first try of each is challenged; the retry carries the credentials.
  const auto seen = proxy.requestsFor("/p");
  ASSERT_FALSE(seen.isEmpty());
  EXPECT_TRUE(seen.last().absoluteForm);
  // The recorded target is the full URL as the client sent it.
  EXPECT_EQ(seen.last().target, "http://sub.example.test/p");
  EXPECT_EQ(seen.last().header("proxy-authorization"), QByteArray("Basic dTpw"));
  ASSERT_EQ(origin.requestsFor("/o").size(), 1);
  // The origin never sees the credentials meant for the proxy.
  EXPECT_FALSE(origin.requestsFor("/o").first().hasHeader("proxy-authorization"));
}

TEST(HttpTestServer, ProxyModeTunnelsConnect) {
  HttpTestServer origin;
  origin.route("/t", ScriptedResponse::text(200, "tunnelled"));
  HttpTestServer proxy;
  // A CONNECT to any host is tunnelled to the origin's port.
  proxy.enableProxyMode({.connectTunnelPort = origin.port()});

  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", proxy.port());
  ASSERT_TRUE(spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  socket.write("CONNECT api.example.test:443 HTTP/1.1\r\nHost: api.example.test:443\r\n\r\n");
  QByteArray got;
  ASSERT_TRUE(spinUntil([&] {
    got += socket.readAll();
    return got.contains("\r\n\r\n");
  }));
  // The proxy's 200 reply ends at the blank line; after that the socket carries plain HTTP to the
  // origin.
  EXPECT_TRUE(got.startsWith("HTTP/1.1 200"));
  socket.write("GET /t HTTP/1.1\r\nHost: api.example.test\r\nConnection: close\r\n\r\n");
  got.clear();
  ASSERT_TRUE(spinUntil([&] {
    got += socket.readAll();
    return got.contains("tunnelled");
  }));
  // The proxy records only the CONNECT; the GET inside the tunnel reaches the origin alone.
  ASSERT_EQ(proxy.requests().size(), 1);
  EXPECT_TRUE(proxy.requests().first().isConnect);
  EXPECT_EQ(proxy.requests().first().target, "api.example.test:443");
  EXPECT_EQ(origin.hits("/t"), 1);
}

TEST(HttpTestServer, DohAnswerIsDnsJson) {
  const ScriptedResponse answer = ScriptedResponse::dohAnswer({"alias.example.", "10.0.0.1", "::1"});
  const QJsonObject root = QJsonDocument::fromJson(answer.body).object();
  const auto list = root.value("Answer").toArray();
  ASSERT_EQ(list.size(), 3);
  // Entries keep the order given, and each gets a type chosen from the kind of data it holds.
  EXPECT_EQ(list.at(0).toObject().value("type").toInt(), 5);
  EXPECT_EQ(list.at(1).toObject().value("data").toString(), "10.0.0.1");
  EXPECT_EQ(list.at(2).toObject().value("type").toInt(), 28);
}

}  // namespace
}  // namespace tamrik::test

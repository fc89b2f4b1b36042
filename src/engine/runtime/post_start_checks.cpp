/*
 * Runs the reachability checks made after the core starts: HTTP probes of connectivity URLs,
 * either direct or through the local HTTP proxy, raw TCP connects, a SOCKS5 greeting, and GETs to
 * the core's loopback controller API. Each check is a coroutine that waits on Qt signals through a
 * detail::Latch with a time limit, so a silent peer ends the wait instead of stalling it. The HTTP
 * checks make their own QNetworkAccessManager and hold the reply in a QPointer. They test that
 * pointer again after every suspension, since the reply may be gone by then. outboundDelay and
 * controllerJson build on controllerGet and hand its body to controllerObject for parsing.
 */
#include "engine/runtime/post_start_checks.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <limits>
#include <memory>

#include "common/async.h"
#include "engine/runtime/runtime_stats.h"

namespace tamrik {

namespace {

using namespace std::chrono_literals;

// The time still left of limit since the clock started, never negative. With a 4000 ms limit and
// 4300 ms elapsed it gives 0, which controllerGet treats as out of time.
std::chrono::milliseconds leftOf(const QElapsedTimer& clock, std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(qMax<qint64>(0, limit.count() - clock.elapsed()));
}

// Waits for the socket to connect or fail, whichever comes first, within the limit.
QCoro::Task<bool> connectSocket(QTcpSocket& socket, const QString& host, quint16 port,
                                std::chrono::milliseconds limit) {
  detail::Latch latch;
  // Both connected and errorOccurred fire the same latch, so one wait covers success and failure.
  // Because the latch is the receiver, Qt drops these connections when it is destroyed at the end
  // of the coroutine.
  QObject::connect(&socket, &QTcpSocket::connected, &latch, &detail::Latch::fired);
  QObject::connect(&socket, &QTcpSocket::errorOccurred, &latch, [&latch] { emit latch.fired(); });
  socket.connectToHost(host, port);
  // The socket may already be connected or unconnected again by the time connectToHost returns.
  // Its signal would then have fired before the wait, so waiting would only run out the limit.
  if (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState) {
    co_await qCoro(&latch, &detail::Latch::fired, limit);
  }
  // The answer comes from the socket state, not from the latch, so a timeout and an error both
  // give false.
  co_return socket.state() == QAbstractSocket::ConnectedState;
}

// Waits for more bytes, the reply's end or the limit.
QCoro::Task<> waitForReplyProgress(QNetworkReply* reply, std::chrono::milliseconds limit) {
  detail::Latch latch;
  QObject::connect(reply, &QNetworkReply::readyRead, &latch, &detail::Latch::fired);
  QObject::connect(reply, &QNetworkReply::finished, &latch, &detail::Latch::fired);
  // Returns at once when the reply is finished or already holds unread bytes, because the signal
  // for either would have come before the connections existed.
  if (!reply->isFinished() && reply->bytesAvailable() == 0) co_await qCoro(&latch, &detail::Latch::fired, limit);
}

QCoro::Task<> waitForReplyHead(QNetworkReply* reply, std::chrono::milliseconds limit) {
  detail::Latch latch;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &latch, &detail::Latch::fired);
  QObject::connect(reply, &QNetworkReply::readyRead, &latch, &detail::Latch::fired);
  QObject::connect(reply, &QNetworkReply::finished, &latch, &detail::Latch::fired);
  // The head counts as arrived once the HTTP status code attribute is set.
  const auto hasHead = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); };
  if (!reply->isFinished() && !hasHead()) co_await qCoro(&latch, &detail::Latch::fired, limit);
}

}  // namespace

// Seven URLs, the https ones first, then http, ending with a plain http page. Three raw targets.
// The outbound test URL repeats the first URL.
ConnectivityTargets ConnectivityTargets::publicDefaults() {
  return {
      .urls = {QStringLiteral("https://cp.cloudflare.com/generate_204"),
               QStringLiteral("https://connectivitycheck.gstatic.com/generate_204"),
               QStringLiteral("https://www.msftconnecttest.com/connecttest.txt"),
               QStringLiteral("http://cp.cloudflare.com/generate_204"),
               QStringLiteral("http://connectivitycheck.gstatic.com/generate_204"),
               QStringLiteral("http://www.msftconnecttest.com/connecttest.txt"),
               QStringLiteral("http://neverssl.com/")},
      .rawTargets = {{QStringLiteral("1.1.1.1"), 443}, {QStringLiteral("8.8.8.8"), 53}, {QStringLiteral("9.9.9.9"), 53}},
      .outboundTestUrl = QStringLiteral("https://cp.cloudflare.com/generate_204"),
  };
}

QCoro::Task<bool> tcpConnects(QString host, quint16 port, std::chrono::milliseconds limit) {
  // The socket lives on the coroutine frame, so it survives the suspension inside connectSocket.
  QTcpSocket socket;
  const bool connected = co_await connectSocket(socket, host, port, limit);
  // abort drops the connection at once rather than closing it gracefully; only the connect result
  // matters.
  socket.abort();
  co_return connected;
}

QCoro::Task<bool> probeInternetUrl(QString url, std::optional<int> proxyPort) {
  try {
    // A client of its own per probe, dropped (with its connections) at the end.
    auto manager = std::make_unique<QNetworkAccessManager>();
    // With a proxy port the probe goes through the local HTTP proxy on loopback; without one it is
    // sent direct, ignoring any system proxy.
    manager->setProxy(proxyPort ? QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                static_cast<quint16>(*proxyPort))
                                : QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("user-agent", "tamrik-desktop-probe");
    request.setTransferTimeout(3000);  // idle limit
    // The reply belongs to the manager; the QPointer turns null if the reply is deleted while the
    // coroutine is suspended.
    QPointer<QNetworkReply> reply = manager->get(request);
    QElapsedTimer clock;
    clock.start();
    // 2 s to connect plus 3 s for the answer's head.
    co_await waitForReplyHead(reply, 5s);
    // No reply, or no status within 5 s, means unreachable.
    const QVariant status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    if (!status.isValid()) {
      if (reply) reply->abort();
      co_return false;
    }
    // Read and drop the body, each wait bounded by the idle limit.
    while (reply && !reply->isFinished() && clock.elapsed() < 8000) {
      // Draining the buffer sets bytesAvailable back to 0, so the next wait really waits. The loop
      // stops when the reply finishes, disappears, or 8 s have passed since the request was sent.
      reply->readAll();
      co_await waitForReplyProgress(reply, 3s);
    }
    if (reply) reply->abort();
    const int code = status.toInt();
    // The status was taken from the head, so a body cut off by the 8 s bound still counts. 4xx
    // counts as reachable because a server answered; codes outside 200..499, such as 503, do not.
    co_return code >= 200 && code <= 499;
  } catch (...) {
    // Unreachable is the check's answer; the runtime reports the failed check.
    co_return false;
  }
}

// Every probe is created before any is awaited, so they run concurrently (QCoro tasks start
// eagerly). Each is then awaited in turn without stopping at the first success, so the result
// arrives only after the slowest probe ends. An empty list gives false.
QCoro::Task<bool> probeInternet(QStringList urls, std::optional<int> proxyPort) {
  std::vector<QCoro::Task<bool>> probes;
  probes.reserve(urls.size());
  for (const QString& url : urls) probes.push_back(probeInternetUrl(url, proxyPort));
  bool any = false;
  for (auto& probe : probes) {
    if (co_await std::move(probe)) any = true;
  }
  co_return any;
}

QCoro::Task<bool> probeRawInternetSocket(QList<RawProbeTarget> targets) {
  for (const RawProbeTarget& target : targets) {
    // Targets are tried one after another, so the three defaults take at most about 3.6 s when
    // none connects. An empty list gives false.
    if (co_await tcpConnects(target.host, target.port, 1200ms)) co_return true;
  }
  co_return false;
}

QCoro::Task<bool> probeSocks5(int port) {
  QTcpSocket socket;
  bool ok = false;
  const QString loopback = QStringLiteral("127.0.0.1");
  // The proxy must accept a loopback connect within 1 s, or the check fails without sending
  // anything.
  if (co_await connectSocket(socket, loopback, static_cast<quint16>(port), 1s)) {
    socket.write(QByteArray("\x05\x01\x00", 3));
    socket.flush();
    QByteArray reply;
    // Collects exactly two reply bytes across partial reads, reading only the bytes still missing.
    // It gives up if the peer disconnects or 1 s passes with nothing to read.
    while (reply.size() < 2) {
      if (socket.bytesAvailable() == 0) {
        if (socket.state() != QAbstractSocket::ConnectedState) break;
        auto device = qCoro(socket);
        if (!co_await device.waitForReadyRead(1s)) break;
      }
      reply += socket.read(2 - reply.size());
    }
    // Fewer than two bytes, as after a timeout, also gives false.
    ok = reply.size() == 2 && static_cast<quint8>(reply.at(0)) == 5 && static_cast<quint8>(reply.at(1)) != 255;
  }
  socket.abort();
  co_return ok;
}

QCoro::Task<ControllerReply> controllerGet(int apiPort, QString path, QString secret, bool firstLineOnly,
                                           std::chrono::milliseconds connectLimit, std::chrono::milliseconds idleLimit,
                                           std::chrono::milliseconds totalLimit) {
  // A default result has status 0, which callers read as no answer.
  ControllerReply result;
  try {
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // path is appended as given, so it must begin with "/" and already be encoded.
    QNetworkRequest request{QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(apiPort).arg(path))};
    request.setRawHeader("accept", "application/json");
    // An empty secret sends no authorization header at all.
    if (!secret.isEmpty()) request.setRawHeader("authorization", "Bearer " + secret.toUtf8());
    request.setTransferTimeout(static_cast<int>(idleLimit.count()));
    QPointer<QNetworkReply> reply = manager->get(request);
    QElapsedTimer clock;
    clock.start();
    co_await waitForReplyHead(reply, connectLimit);
    const QVariant status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    if (!status.isValid()) {
      if (reply) reply->abort();
      co_return result;
    }
    result.status = status.toInt();
    while (reply) {
      result.body += reply->readAll();
      // For firstLineOnly everything from the first newline on is dropped; a body of
      // {"up":1}\n{"up":2 becomes {"up":1}.
      if (firstLineOnly && result.body.contains('\n')) {
        result.body.truncate(result.body.indexOf('\n'));
        break;
      }
      if (reply->isFinished()) break;
      // The next wait is the idle limit or the rest of the total, whichever is shorter. With the
      // defaults (2 s idle, 4 s total) and 3.5 s elapsed, it waits 500 ms.
      const auto left = std::min(idleLimit, leftOf(clock, totalLimit));
      // When the total time is spent, a full-body request is emptied to status 0, so a partial
      // body is never returned as complete. A firstLineOnly request keeps its status and whatever
      // arrived.
      if (left.count() <= 0) {
        // Out of time: what arrived is all there is.
        if (!firstLineOnly) result = {};
        break;
      }
      co_await waitForReplyProgress(reply, left);
      // The wait can end by timeout with nothing new. If the total is spent at that point, the
      // request is given up the same way as above.
      if (reply && !reply->isFinished() && reply->bytesAvailable() == 0 && clock.elapsed() >= totalLimit.count()) {
        if (!firstLineOnly) result = {};
        break;
      }
    }
    // A 2xx reply that finished with a network error other than cancellation is emptied, since its
    // body may be incomplete. Non-2xx answers keep their status.
    if (reply && reply->error() != QNetworkReply::NoError && reply->error() != QNetworkReply::OperationCanceledError &&
        !firstLineOnly && reply->isFinished() && result.status >= 200 && result.status <= 299) {
      result = {};
    }
    // The abort closes the request, which ends a streaming endpoint after its first line.
    if (reply) reply->abort();
  } catch (...) {
    // No answer is the result; the runtime reports the failed check.
    result = {};
  }
  co_return result;
}

QCoro::Task<std::optional<Json>> controllerJson(int apiPort, QString path, QString secret, bool firstLineOnly) {
  // Uses the default limits: 2 s for the head, 2 s idle, 4 s in total.
  const ControllerReply reply = co_await controllerGet(apiPort, path, secret, firstLineOnly);
  if (reply.status < 200 || reply.status > 299) co_return std::nullopt;
  co_return controllerObject(reply.body);
}

QCoro::Task<std::optional<int>> outboundDelay(int apiPort, QString secret, QString outboundTag, QString url,
                                              std::chrono::milliseconds limit) {
  QUrlQuery query;
  // The test URL is percent-encoded before it goes into the query, so its own separators cannot
  // split the query.
  query.addQueryItem(QStringLiteral("url"), QString::fromLatin1(QUrl::toPercentEncoding(url)));
  query.addQueryItem(QStringLiteral("timeout"), QString::number(limit.count()));
  // The tag is percent-encoded, so a "/" in it cannot add a path segment.
  const QString path = QStringLiteral("/proxies/%1/delay?%2")
                           .arg(QString::fromLatin1(QUrl::toPercentEncoding(outboundTag)),
                                query.toString(QUrl::FullyEncoded));
  // The core answers only when its own test has ended, so wait past its limit.
  const ControllerReply reply =
      co_await controllerGet(apiPort, path, secret, false, limit + 2s, 2s, limit + 4s);
  // Any non-2xx answer, including status 0 for no answer, gives no delay.
  if (reply.status < 200 || reply.status > 299) co_return std::nullopt;
  const auto object = controllerObject(reply.body);
  // A missing, unparseable, zero or negative delay is treated as none. extractInt also accepts a
  // rounded float or numeric text.
  const qint64 delay = object ? extractInt(*object, {"delay"}).value_or(0) : 0;
  if (delay <= 0) co_return std::nullopt;
  // Very large delays are capped at the int maximum instead of wrapping.
  co_return int(std::min<qint64>(delay, std::numeric_limits<int>::max()));
}

QCoro::Task<bool> testOutboundDelay(int apiPort, QString secret, QString outboundTag, QString url,
                                    std::chrono::milliseconds limit) {
  const std::optional<int> delay = co_await outboundDelay(apiPort, secret, outboundTag, url, limit);
  co_return delay.has_value();
}

}  // namespace tamrik

#include "servers/network/http_transport.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "common/async.h"
#include "common/log.h"
#include "servers/network/http_errors.h"

namespace tamrik {

void setHeader(HeaderList& headers, const QByteArray& name, const QByteArray& value) {
  for (auto& h : headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
      h.second = value;
      return;
    }
  }
  headers.append({name, value});
}

std::optional<QByteArray> findHeader(const HeaderList& headers, const QByteArray& name) {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return std::nullopt;
}

namespace {

QString networkErrorText(QNetworkReply::NetworkError code) {
  switch (code) {
    case QNetworkReply::ConnectionRefusedError: return QStringLiteral("Connection refused");
    case QNetworkReply::RemoteHostClosedError: return QStringLiteral("Connection closed by the server");
    case QNetworkReply::HostNotFoundError: return QStringLiteral("Host not found");
    case QNetworkReply::TimeoutError: return QStringLiteral("Timed out");
    case QNetworkReply::OperationCanceledError: return QStringLiteral("Request cancelled");
    case QNetworkReply::SslHandshakeFailedError: return QStringLiteral("TLS handshake failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return QStringLiteral("Network unavailable");
    case QNetworkReply::TooManyRedirectsError: return QStringLiteral("Too many redirects");
    case QNetworkReply::InsecureRedirectError: return QStringLiteral("Redirect to a less safe address refused");
    case QNetworkReply::ProxyConnectionRefusedError: return QStringLiteral("Proxy connection refused");
    case QNetworkReply::ProxyConnectionClosedError: return QStringLiteral("Proxy connection closed");
    case QNetworkReply::ProxyNotFoundError: return QStringLiteral("Proxy not found");
    case QNetworkReply::ProxyTimeoutError: return QStringLiteral("Proxy timed out");
    case QNetworkReply::ProxyAuthenticationRequiredError: return QStringLiteral("Proxy authentication required");
    case QNetworkReply::ProtocolUnknownError: return QStringLiteral("Unsupported address scheme");
    case QNetworkReply::ProtocolFailure: return QStringLiteral("Broken HTTP answer");
    default: return QStringLiteral("Network error %1").arg(int(code));
  }
}

bool followsRedirects(const QNetworkAccessManager& manager, const QNetworkRequest& request) {
  return request.attribute(QNetworkRequest::RedirectPolicyAttribute, int(manager.redirectPolicy())).toInt() !=
         int(QNetworkRequest::ManualRedirectPolicy);
}

struct Exchange {
  detail::Latch latch;
  QTimer phase;
  QTimer overall;
  QPointer<QNetworkReply> reply;
  HttpLimits limits;
  TransferHooks hooks;
  QString redacted;
  HttpResponse response;
  std::exception_ptr error;
  bool done = false;
  bool headSeen = false;
  bool layerFollows = false;  // the network layer follows redirects inside this reply

  ~Exchange() {
    if (reply && !done) {
      reply->disconnect(&latch);
      reply->abort();
      reply->deleteLater();
    }
  }

  void finish(std::exception_ptr e) {
    if (done) return;
    done = true;
    error = e;
    phase.stop();
    overall.stop();
    if (reply) {
      reply->disconnect(&latch);
      if (e && reply->isRunning()) reply->abort();
      reply->deleteLater();
    }
    emit latch.fired();
  }
  void timeout(std::chrono::milliseconds limit, const QString& what) {
    finish(std::make_exception_ptr(TimeoutError(limit, what + QStringLiteral(" (") + redacted + u')')));
  }
  void arm(std::chrono::milliseconds limit, const QString& what) {
    phase.disconnect();
    QObject::connect(&phase, &QTimer::timeout, &latch, [this, limit, what] { timeout(limit, what); });
    phase.start(limit);
  }
  void fail(const QString& what) {
    finish(std::make_exception_ptr(NetworkError(what + QStringLiteral(" (") + redacted + u')')));
  }
  void failTooLarge() {
    finish(std::make_exception_ptr(FormatError(
        QStringLiteral("Response body is larger than %1 bytes (%2)").arg(limits.maxBodyBytes).arg(redacted))));
  }
  void takeHead() {
    if (headSeen || !reply || done) return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect the network layer follows has no say about the answer's head.
    if (layerFollows && status >= 300 && status < 400 && reply->hasRawHeader("location")) return;
    headSeen = true;
    // Past its limits the network layer drops every field of a head and reads
    // what follows as a body of unknown length, waiting for the server to close.
    // Every real answer has fields, so a status without any means that happened.
    const bool http2 = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    if (status > 0 && !http2 && reply->rawHeaderPairs().isEmpty()) {
      fail(QString::fromLatin1(kResponseHeaderTooLarge));
      return;
    }
    bool known = false;
    const qlonglong declared = reply->rawHeader("content-length").trimmed().toLongLong(&known);
    if (known && declared > limits.maxBodyBytes) {
      failTooLarge();
      return;
    }
    // One buffer for the whole body when its length is known: a subscription
    // can be megabytes, and growing into it piece by piece costs copies.
    if (known && declared > 0 && response.body.isEmpty()) response.body.reserve(declared);
    arm(limits.inactivity, QStringLiteral("Response body stalled"));
  }
  void takeBody() {
    if (!reply || done) return;
    takeHead();
    if (done) return;
    // What waits unread is at most one read buffer; past the cap none of it is taken.
    if (response.body.size() + reply->bytesAvailable() > limits.maxBodyBytes) {
      failTooLarge();
      return;
    }
    // Read straight into the body, without a buffer of its own per piece.
    const qint64 available = reply->bytesAvailable();
    if (available > 0) {
      const qsizetype before = response.body.size();
      response.body.resize(before + available);
      const qint64 got = reply->read(response.body.data() + before, available);
      response.body.resize(before + std::max<qint64>(got, 0));
    }
    phase.start(limits.inactivity);
  }
  void takeFinished() {
    if (!reply || done) return;
    takeBody();
    if (done) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto code = reply->error();
    // HTTP-level outcomes (4xx, 5xx) arrive as reply errors from 200 up; they are
    // answers all the same, and the caller judges the status.
    if (status.isValid() && (code == QNetworkReply::NoError || int(code) >= 200)) {
      response.status = status.toInt();
      response.url = reply->url();
      for (const auto& [name, value] : reply->rawHeaderPairs()) {
        response.headers[QString::fromLatin1(name).toLower()].append(QString::fromLatin1(value));
      }
      finish(nullptr);
      return;
    }
    finish(std::make_exception_ptr(NetworkError(networkErrorText(code) + QStringLiteral(" (") + redacted + u')')));
  }
};

// One request and its answer; `overallLeft` is what remains of the whole
// exchange's limit.
QCoro::Task<HttpResponse> exchangeOnce(QNetworkAccessManager* manager, QNetworkRequest request, HttpLimits limits,
                                       TransferHooks hooks, std::chrono::milliseconds overallLeft) {
  auto x = std::make_shared<Exchange>();
  x->limits = limits;
  x->hooks = std::move(hooks);
  x->redacted = redactUrl(request.url().toString(QUrl::FullyEncoded));
  x->phase.setSingleShot(true);
  x->overall.setSingleShot(true);
  if (!request.url().isValid() || request.url().host().isEmpty()) {
    throw FormatError(QStringLiteral("Invalid address (%1)").arg(x->redacted));
  }
  // Our own timers decide; Qt's transfer timeout would only blur the texts.
  request.setTransferTimeout(0);
  x->layerFollows = followsRedirects(*manager, request);

  QNetworkReply* reply = manager->get(request);
  reply->setReadBufferSize(kHttpReadBufferBytes);
  x->reply = reply;
  Exchange* raw = x.get();
  QObject::connect(&x->overall, &QTimer::timeout, &x->latch,
                   [raw] { raw->timeout(raw->limits.overall, QStringLiteral("Request took too long")); });
  x->overall.start(overallLeft);
  x->arm(limits.connect, QStringLiteral("Connecting timed out"));
  QObject::connect(reply, &QNetworkReply::requestSent, &x->latch, [raw] {
    if (!raw->headSeen) raw->arm(raw->limits.head, QStringLiteral("No response head"));
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &x->latch, [raw] { raw->takeHead(); });
  QObject::connect(reply, &QNetworkReply::readyRead, &x->latch, [raw] { raw->takeBody(); });
  QObject::connect(reply, &QNetworkReply::finished, &x->latch, [raw] { raw->takeFinished(); });
  QObject::connect(reply, &QObject::destroyed, &x->latch, [raw] {
    raw->finish(std::make_exception_ptr(NetworkError(QStringLiteral("Client closed (") + raw->redacted + u')')));
  });
  if (x->hooks.acceptCertificate) {
    const QString host = request.url().host().toLower();
    QObject::connect(reply, &QNetworkReply::sslErrors, &x->latch, [raw, host](const QList<QSslError>&) {
      // Only a pinned host whose pin matches may overrule the platform's verdict.
      if (raw->reply && raw->hooks.acceptCertificate(raw->reply->sslConfiguration().peerCertificate(), host))
        raw->reply->ignoreSslErrors();
    });
    if (x->hooks.checkEveryCertificate) {
      QObject::connect(reply, &QNetworkReply::encrypted, &x->latch, [raw, host] {
        if (raw->reply && !raw->hooks.acceptCertificate(raw->reply->sslConfiguration().peerCertificate(), host))
          raw->finish(std::make_exception_ptr(
              NetworkError(QStringLiteral("Certificate pin mismatch (") + raw->redacted + u')')));
      });
    }
  }

  if (!x->done) co_await qCoro(&x->latch, &detail::Latch::fired, overallLeft + std::chrono::seconds(1));
  if (!x->done) x->timeout(limits.overall, QStringLiteral("Request took too long"));
  if (x->error) std::rethrow_exception(x->error);
  co_return std::move(x->response);
}

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

QCoro::Task<HttpResponse> performGet(QNetworkAccessManager* manager, QNetworkRequest request, HttpLimits limits,
                                     TransferHooks hooks) {
  if (!limits.addressGuard || !followsRedirects(*manager, request)) {
    co_return co_await exchangeOnce(manager, request, limits, hooks, limits.overall);
  }
  // Each redirect is judged before it is followed, so this side follows them one
  // request at a time (the network layer's own verified policy is unreliable
  // past two hops: it ends the reply with an empty head of status 100).
  const QPointer<QNetworkAccessManager> alive(manager);
  const QString redacted = redactUrl(request.url().toString(QUrl::FullyEncoded));
  const int maxRedirects = request.maximumRedirectsAllowed();
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  const QDeadlineTimer overall(limits.overall);
  for (int hop = 0;; ++hop) {
    const auto left = std::chrono::milliseconds(std::max<qint64>(overall.remainingTime(), 0));
    HttpResponse response = co_await exchangeOnce(manager, request, limits, hooks, left);
    const auto location = response.header(QStringLiteral("location"));
    if (!isFollowedRedirect(response.status) || !location) co_return response;
    const QUrl from = request.url();
    const QUrl next = from.resolved(QUrl(*location));
    const QString scheme = next.scheme().toLower();
    // Another scheme is not followed: the caller sees the redirect itself.
    if (scheme != u"http" && scheme != u"https") co_return response;
    if (hop >= maxRedirects) {
      throw NetworkError(networkErrorText(QNetworkReply::TooManyRedirectsError) + QStringLiteral(" (") + redacted + u')');
    }
    if (from.scheme().compare(u"https", Qt::CaseInsensitive) == 0 && scheme == u"http") {
      throw NetworkError(networkErrorText(QNetworkReply::InsecureRedirectError) + QStringLiteral(" (") + redacted + u')');
    }
    const bool allowed = co_await limits.addressGuard->allowsStep(from, next, limits.guardMayLookUp);
    if (!allowed) throw NetworkError(QStringLiteral("Redirect to an internal address refused (") + redacted + u')');
    if (!alive) throw NetworkError(QStringLiteral("Client closed (") + redacted + u')');
    if (overall.hasExpired()) throw TimeoutError(limits.overall, QStringLiteral("Request took too long (") + redacted + u')');
    request.setUrl(next);
  }
}

}  // namespace tamrik

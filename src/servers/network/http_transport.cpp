#include "servers/network/http_transport.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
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
  void takeHead() {
    if (headSeen) return;
    headSeen = true;
    arm(limits.inactivity, QStringLiteral("Response body stalled"));
  }
  void takeBody() {
    if (!reply || done) return;
    takeHead();
    response.body.append(reply->readAll());
    if (response.body.size() > limits.maxBodyBytes) {
      finish(std::make_exception_ptr(FormatError(
          QStringLiteral("Response body is larger than %1 bytes (%2)").arg(limits.maxBodyBytes).arg(redacted))));
      return;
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

}  // namespace

QCoro::Task<HttpResponse> performGet(QNetworkAccessManager* manager, QNetworkRequest request, HttpLimits limits,
                                     TransferHooks hooks) {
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

  QNetworkReply* reply = manager->get(request);
  x->reply = reply;
  Exchange* raw = x.get();
  QObject::connect(&x->overall, &QTimer::timeout, &x->latch,
                   [raw] { raw->timeout(raw->limits.overall, QStringLiteral("Request took too long")); });
  x->overall.start(limits.overall);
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

  if (!x->done) co_await qCoro(&x->latch, &detail::Latch::fired, limits.overall + std::chrono::seconds(1));
  if (!x->done) x->timeout(limits.overall, QStringLiteral("Request took too long"));
  if (x->error) std::rethrow_exception(x->error);
  co_return std::move(x->response);
}

}  // namespace tamrik

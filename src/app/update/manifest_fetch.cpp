#include "app/update/manifest_fetch.h"

#include <QCoro/QCoroSignal>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "common/async.h"
#include "common/errors.h"

namespace tamrik {

namespace {

enum class Stop { none, connectLimit, receiveLimit, tooLarge };

QString transportFailureText(QNetworkReply::NetworkError error, const QUrl& url) {
  const QString host = url.host();
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
      return QStringLiteral("Failed to connect to %1: connection refused").arg(host);
    case QNetworkReply::HostNotFoundError:
      return QStringLiteral("Unable to resolve host %1").arg(host);
    case QNetworkReply::TimeoutError:
      return QStringLiteral("Connection timed out (%1)").arg(host);
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
      return QStringLiteral("Network is unreachable");
    case QNetworkReply::RemoteHostClosedError:
      return QStringLiteral("Connection closed by %1 before the answer was complete").arg(host);
    case QNetworkReply::InsecureRedirectError:
      return QStringLiteral("Redirect to a less secure address refused");
    case QNetworkReply::TooManyRedirectsError:
      return QStringLiteral("Too many redirects");
    case QNetworkReply::SslHandshakeFailedError:
      return QStringLiteral("TLS handshake with %1 failed").arg(host);
    default: {
      // Qt's own error texts carry the whole address; the kind of error is enough.
      const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
      return QStringLiteral("Request to %1 failed (%2)").arg(host, QString::fromLatin1(name ? name : "unknown"));
    }
  }
}

}  // namespace

QCoro::Task<QByteArray> fetchManifestBody(QNetworkAccessManager& http, QUrl url, ManifestFetchLimits limits) {
  QNetworkRequest request(url);
  request.setRawHeader("Cache-Control", "no-cache");
  request.setRawHeader("Pragma", "no-cache");
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setMaximumRedirectsAllowed(10);

  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(http.get(request),
                                                                 [](QNetworkReply* r) { r->deleteLater(); });
  QNetworkReply* raw = reply.get();
  auto stop = std::make_shared<Stop>(Stop::none);

  // Aborts are queued: an abort finishes the reply at once, which resumes this
  // coroutine and ends the timers, and a timer must not be destroyed from inside
  // its own signal.
  const auto abortLater = [raw, stop](Stop why) {
    if (*stop != Stop::none) return;
    *stop = why;
    QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
  };
  QTimer connectTimer;
  connectTimer.setSingleShot(true);
  QTimer receiveTimer;
  receiveTimer.setSingleShot(true);
  QObject::connect(&connectTimer, &QTimer::timeout, raw, [abortLater] { abortLater(Stop::connectLimit); });
  QObject::connect(&receiveTimer, &QTimer::timeout, raw, [abortLater] { abortLater(Stop::receiveLimit); });
  // The connect limit runs until the request is written; from then on the receive
  // limit covers the rest of the exchange. A redirect starts a new request, which
  // gets its own connect limit. The timers are the connections' context, so nothing
  // reaches them once this coroutine has ended.
  QObject::connect(raw, &QNetworkReply::requestSent, &receiveTimer, [&connectTimer, &receiveTimer, limits] {
    if (receiveTimer.isActive()) return;
    connectTimer.stop();
    receiveTimer.start(limits.receive);
  });
  QObject::connect(raw, &QNetworkReply::redirected, &receiveTimer, [&connectTimer, &receiveTimer, limits] {
    receiveTimer.stop();
    connectTimer.start(limits.connect);
  });
  QObject::connect(raw, &QNetworkReply::readyRead, &receiveTimer, [raw, abortLater, limits] {
    if (raw->bytesAvailable() > limits.maxBodyBytes) abortLater(Stop::tooLarge);
  });
  connectTimer.start(limits.connect);

  if (!raw->isFinished()) {
    // The timers above end every exchange; this limit only guards against a reply
    // that never reports its end at all.
    const auto backstop = limits.connect * 10 + limits.receive * 2 + std::chrono::seconds(1);
    const bool finished = co_await waitForSignal(raw, &QNetworkReply::finished, backstop);
    if (!finished && !raw->isFinished()) {
      *stop = Stop::receiveLimit;
      QObject::disconnect(raw, nullptr, &receiveTimer, nullptr);
      raw->abort();
    }
  }
  connectTimer.stop();
  receiveTimer.stop();

  switch (*stop) {
    case Stop::connectLimit:
      throw AppError(QStringLiteral("Connection timed out after %1").arg(formatDurationClock(limits.connect)));
    case Stop::receiveLimit:
      throw AppError(QStringLiteral("Receive timed out after %1").arg(formatDurationClock(limits.receive)));
    case Stop::tooLarge:
      throw AppError(QStringLiteral("Update manifest is larger than %1 bytes").arg(limits.maxBodyBytes));
    case Stop::none: break;
  }

  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid()) {
    const int code = status.toInt();
    if (code < 200 || code > 299) throw AppError(QStringLiteral("HTTP %1").arg(code));
  }
  if (raw->error() != QNetworkReply::NoError) throw AppError(transportFailureText(raw->error(), raw->url()));
  const QByteArray body = raw->readAll();
  if (body.size() > limits.maxBodyBytes) {
    throw AppError(QStringLiteral("Update manifest is larger than %1 bytes").arg(limits.maxBodyBytes));
  }
  co_return body;
}

}  // namespace tamrik

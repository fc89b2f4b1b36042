#include "engine/speedtest/speed_test_service.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <algorithm>
#include <array>
#include <vector>

#include "common/async.h"
#include "common/cancellation.h"
#include "engine/latency/batched_ping_manager.h"

namespace tamrik {

namespace {

using namespace std::chrono_literals;

SpeedTestEndpoints& defaultEndpoints() {
  static SpeedTestEndpoints endpoints;
  return endpoints;
}

double mbps(qint64 bytes, double seconds) { return seconds > 0 ? double(bytes) * 8.0 / seconds / 1e6 : 0.0; }

// The upload's body: `size` bytes made as the network layer reads them, never
// held whole. A fixed pseudo-random block repeated, so nothing on the way can
// squeeze it.
class GeneratedBytes final : public QIODevice {
 public:
  explicit GeneratedBytes(qint64 size) : m_size(size) {
    quint32 x = 0x9e3779b9u;
    for (char& c : block()) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = char(x & 0xff);
    }
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return false; }
  qint64 size() const override { return m_size; }
  bool atEnd() const override { return pos() >= m_size; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 at = pos();
    const qint64 n = std::min(maxSize, m_size - at);
    if (n <= 0) return n == 0 ? 0 : -1;
    const auto& bytes = block();
    for (qint64 done = 0; done < n;) {
      const qint64 offset = (at + done) % qint64(bytes.size());
      const qint64 piece = std::min(n - done, qint64(bytes.size()) - offset);
      std::copy_n(bytes.data() + offset, piece, data + done);
      done += piece;
    }
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  static std::array<char, 64 * 1024>& block() {
    static std::array<char, 64 * 1024> bytes{};
    return bytes;
  }
  qint64 m_size;
};

}  // namespace

QUrl SpeedTestEndpoints::downloadUrl(qint64 bytes) const {
  QUrl url(base + QStringLiteral("/__down"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("bytes"), QString::number(bytes));
  url.setQuery(query);
  return url;
}

QUrl SpeedTestEndpoints::uploadUrl() const { return QUrl(base + QStringLiteral("/__up")); }

SpeedTestEndpoints SpeedTestEndpoints::defaults() { return defaultEndpoints(); }

void SpeedTestEndpoints::setDefaults(SpeedTestEndpoints endpoints) {
  while (endpoints.base.endsWith(u'/')) endpoints.base.chop(1);
  defaultEndpoints() = std::move(endpoints);
}

// ---- the run -------------------------------------------------------------------

struct SpeedTestRun::Prepared {
  std::optional<SpeedTestCore::Proxy> proxy;
  std::optional<int> pingMs;  // none: not measured (a UDP-only server)
  SpeedTestFailure failure = SpeedTestFailure::none;
  QString detail;
};

struct SpeedTestRun::Transfer {
  SpeedTestStage stage = SpeedTestStage::idle;
  QNetworkAccessManager* manager = nullptr;  // owned; released with deleteLater
  QPointer<QNetworkReply> reply;
  QElapsedTimer clock;
  qint64 target = 0;  // bytes asked for (download) or to send (upload)
  qint64 bytes = 0;   // received; for the upload, confirmed plus what the POST in flight handed over
  qint64 lastMovedMs = 0;
  qint64 tickBytes = 0;
  double tickSeconds = 0;
  // The upload goes as a chain of POSTs, each counted once the server has
  // answered it: what the network layer reports as sent only went into the
  // buffers on the way (megabytes of them on loopback), so it runs ahead of the
  // far side by seconds on a slow link.
  qint64 confirmed = 0;
  double confirmedSeconds = 0;  // when the last POST was answered
  qint64 inflightSize = 0;
  qint64 inflightSent = 0;

  double uploadMbps(double now) const {
    return confirmed > 0 ? mbps(confirmed, confirmedSeconds) : mbps(bytes, now);
  }
};

SpeedTestRun::SpeedTestRun(SpeedTestSettings settings, SpeedTestRequest request, std::shared_ptr<SpeedTestCore> core,
                           std::shared_ptr<TcpConnector> connector)
    : m_settings(std::move(settings)),
      m_request(std::move(request)),
      m_core(std::move(core)),
      m_connector(std::move(connector)),
      m_cancel(std::make_shared<CancellationToken>()) {
  if (!m_connector) m_connector = std::make_shared<QtTcpConnector>(m_cancel);
  m_tick.setInterval(m_settings.reportInterval);
  connect(&m_tick, &QTimer::timeout, this, &SpeedTestRun::onTick);
  m_stageLimit.setSingleShot(true);
  connect(&m_stageLimit, &QTimer::timeout, this, [this] {
    fail(SpeedTestFailure::timedOut,
         QStringLiteral("The stage took longer than %1 ms").arg(m_settings.stageLimit.count()));
  });
  m_publish.setSingleShot(true);
  connect(&m_publish, &QTimer::timeout, this, &SpeedTestRun::emitReport);
}

SpeedTestRun::~SpeedTestRun() {
  m_cancel->cancel();
  dropTransfer();
}

double SpeedTestRun::elapsedSeconds() const {
  return m_transfer ? double(m_transfer->clock.nsecsElapsed()) / 1e9 : 0.0;
}

void SpeedTestRun::begin() {
  enterStage(SpeedTestStage::ping);
  // The route and the ping need the core and the prober, both asynchronous;
  // what comes back once this run is gone is dropped.
  QPointer<SpeedTestRun> self(this);
  auto prepare = [](SpeedTestRequest request, SpeedTestSettings settings, std::shared_ptr<SpeedTestCore> core,
                    std::shared_ptr<TcpConnector> connector) -> QCoro::Task<Prepared> {
    Prepared prepared;
    if (request.connected && core) {
      auto asked = core->localProxy();
      prepared.proxy = co_await withTimeout(std::move(asked), settings.stageLimit);
    }
    std::vector<int> samples;
    if (request.connectedToServer && core) {
      for (int i = 0; i < settings.pingSamples; ++i) {
        auto test = core->delayTest(settings.pingAttemptLimit);
        samples.push_back(co_await std::move(test));
      }
    } else if (request.udpOnly) {
      co_return prepared;
    } else {
      const std::vector<ProbeTarget> targets{ProbeTarget{request.host, request.port}};
      if (!targets.front().probed()) {
        prepared.failure = SpeedTestFailure::noPing;
        prepared.detail = QStringLiteral("The server has no address to test");
        co_return prepared;
      }
      // One target, its samples one after another, as the latency prober takes them.
      auto sweep = connector->probeSweep(targets, settings.pingSamples, settings.pingAttemptLimit, 1);
      const std::vector<int> median = co_await std::move(sweep);
      samples = median;
    }
    const int ping = request.connectedToServer ? medianLatency(samples) : (samples.empty() ? -1 : samples.front());
    if (ping <= 0) {
      prepared.failure = SpeedTestFailure::noPing;
      prepared.detail = QStringLiteral("No delay test of the server answered");
    } else {
      prepared.pingMs = ping;
    }
    co_return prepared;
  };
  auto task = prepare(m_request, m_settings, m_core, m_connector);
  fireAndForget([](QCoro::Task<Prepared> work, QPointer<SpeedTestRun> run) -> QCoro::Task<> {
    Prepared prepared;
    try {
      prepared = co_await std::move(work);
    } catch (...) {
      prepared.failure = SpeedTestFailure::unreachable;
      prepared.detail = errorTextForm(std::current_exception());
    }
    if (run) run->onPrepared(prepared);
  }(std::move(task), self));
}

void SpeedTestRun::onPrepared(const Prepared& prepared) {
  if (m_finished || m_report.stage != SpeedTestStage::ping) return;
  m_proxy = prepared.proxy;
  m_report.throughCore = m_proxy.has_value();
  if (prepared.failure != SpeedTestFailure::none) {
    fail(prepared.failure, prepared.detail);
    return;
  }
  m_report.pingMs = prepared.pingMs;
  startTransfer(SpeedTestStage::warmup);
}

void SpeedTestRun::enterStage(SpeedTestStage stage) {
  m_report.stage = stage;
  m_stageLimit.stop();
  if (stage != SpeedTestStage::complete && stage != SpeedTestStage::error) m_stageLimit.start(m_settings.stageLimit);
  // A new stage is told at once; only the figures within a stage wait their turn.
  publish(true);
}

void SpeedTestRun::startTransfer(SpeedTestStage stage) {
  dropTransfer();
  enterStage(stage);
  if (m_finished) return;
  auto transfer = std::make_unique<Transfer>();
  transfer->stage = stage;
  transfer->manager = new QNetworkAccessManager();
  // Through the core's local proxy with its login, or straight out. A manager of
  // its own per request: one remembers a proxy login it used and does not offer
  // it again after the next challenge.
  transfer->manager->setProxy(m_proxy ? QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                      m_proxy->port, m_proxy->user, m_proxy->password)
                                      : QNetworkProxy(QNetworkProxy::NoProxy));
  transfer->target = stage == SpeedTestStage::warmup ? m_settings.warmupBytes : m_settings.maxBytes;
  transfer->clock.start();
  m_transfer = std::move(transfer);
  m_tick.start();
  if (stage == SpeedTestStage::upload) {
    postNext();
    return;
  }
  QNetworkRequest request(m_settings.endpoints.downloadUrl(m_transfer->target));
  request.setRawHeader("User-Agent", "Tamrik/1.0");
  // Our own timers decide about stalls and limits.
  request.setTransferTimeout(0);
  QNetworkReply* reply = m_transfer->manager->get(request);
  // What waits unread stays small; the network layer holds back the rest.
  reply->setReadBufferSize(1024 * 1024);
  connect(reply, &QNetworkReply::readyRead, this, &SpeedTestRun::onTransferData);
  connect(reply, &QNetworkReply::finished, this, &SpeedTestRun::onTransferFinished);
  m_transfer->reply = reply;
}

void SpeedTestRun::postNext() {
  Transfer& t = *m_transfer;
  // The first POST is small, so a slow link answers it soon; each next one
  // carries about half a second at the rate found so far.
  constexpr qint64 kFirstPost = 64 * 1024;
  const qint64 left = t.target - t.confirmed;
  const qint64 halfSecond = t.confirmed > 0 ? qint64(double(t.confirmed) / t.confirmedSeconds / 2) : kFirstPost;
  const qint64 size = std::min(left, std::max(kFirstPost, halfSecond));
  QNetworkRequest request(m_settings.endpoints.uploadUrl());
  request.setRawHeader("User-Agent", "Tamrik/1.0");
  request.setTransferTimeout(0);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
  request.setHeader(QNetworkRequest::ContentLengthHeader, size);
  request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
  auto* body = new GeneratedBytes(size);
  QNetworkReply* reply = t.manager->post(request, body);
  // Released after the reply that reads it.
  body->setParent(reply);
  t.inflightSize = size;
  t.inflightSent = 0;
  connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
    if (!m_transfer || sent <= m_transfer->inflightSent) return;
    m_transfer->inflightSent = std::min(sent, m_transfer->inflightSize);
    m_transfer->bytes = m_transfer->confirmed + m_transfer->inflightSent;
    m_transfer->lastMovedMs = m_transfer->clock.elapsed();
  });
  connect(reply, &QNetworkReply::finished, this, &SpeedTestRun::onTransferFinished);
  t.reply = reply;
}

void SpeedTestRun::onTransferData() {
  if (!m_transfer || !m_transfer->reply) return;
  QNetworkReply* reply = m_transfer->reply;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
    fail(SpeedTestFailure::badStatus, QStringLiteral("HTTP %1").arg(status.toInt()), status.toInt());
    return;
  }
  static thread_local std::vector<char> sink(256 * 1024);
  qint64 got = 0;
  while (reply->bytesAvailable() > 0) {
    const qint64 n = reply->read(sink.data(), qint64(sink.size()));
    if (n <= 0) break;
    got += n;
  }
  if (got == 0) return;
  m_transfer->bytes += got;
  m_transfer->lastMovedMs = m_transfer->clock.elapsed();
  if (m_transfer->stage == SpeedTestStage::download && m_transfer->bytes >= m_transfer->target) endTransfer();
}

void SpeedTestRun::onTransferFinished() {
  if (!m_transfer || !m_transfer->reply) return;
  QNetworkReply* reply = m_transfer->reply;
  if (m_transfer->stage != SpeedTestStage::upload) onTransferData();
  if (!m_transfer || m_transfer->reply != reply) return;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    fail(SpeedTestFailure::unreachable, reply->errorString());
    return;
  }
  const int code = status.toInt();
  if (code < 200 || code > 299) {
    fail(SpeedTestFailure::badStatus, QStringLiteral("HTTP %1").arg(code), code);
    return;
  }
  if (reply->error() != QNetworkReply::NoError) {
    // The answer began well and broke off.
    fail(SpeedTestFailure::unreachable, reply->errorString());
    return;
  }
  if (m_transfer->stage == SpeedTestStage::upload) {
    // The server answers once it has every byte of the POST.
    Transfer& t = *m_transfer;
    t.confirmed += t.inflightSize;
    t.confirmedSeconds = elapsedSeconds();
    t.inflightSize = t.inflightSent = 0;
    t.bytes = t.confirmed;
    t.lastMovedMs = t.clock.elapsed();
    reply->disconnect(this);
    reply->deleteLater();  // inside its own signal
    t.reply = nullptr;
    if (t.confirmed >= t.target) {
      endTransfer();
    } else if (t.confirmedSeconds >= double(m_settings.stageDuration.count()) / 1000.0) {
      endTransfer();
    } else {
      postNext();
    }
    return;
  } else if (m_transfer->bytes == 0) {
    fail(SpeedTestFailure::stalled, QStringLiteral("The answer had no body"));
    return;
  }
  endTransfer();
}

void SpeedTestRun::onTick() {
  if (!m_transfer) return;
  Transfer& t = *m_transfer;
  const double seconds = elapsedSeconds();
  if (t.clock.elapsed() - t.lastMovedMs >= m_settings.stallLimit.count()) {
    fail(SpeedTestFailure::stalled,
         QStringLiteral("Nothing moved for %1 ms").arg(t.clock.elapsed() - t.lastMovedMs));
    return;
  }
  if (t.stage == SpeedTestStage::warmup) return;
  const double duration = double(m_settings.stageDuration.count()) / 1000.0;
  const SpeedTestPoint point{seconds, mbps(t.bytes - t.tickBytes, seconds - t.tickSeconds)};
  t.tickBytes = t.bytes;
  t.tickSeconds = seconds;
  const double fraction = std::clamp(seconds / duration, 0.0, 1.0);
  if (t.stage == SpeedTestStage::download) {
    m_report.downloadPoints.append(point);
    m_report.downloadFraction = fraction;
    m_report.downloadMbps = mbps(t.bytes, seconds);
  } else {
    m_report.uploadPoints.append(point);
    m_report.uploadFraction = fraction;
    m_report.uploadMbps = t.uploadMbps(seconds);
  }
  if (seconds >= duration) {
    endTransfer();
    return;
  }
  publish();
}

void SpeedTestRun::endTransfer() {
  if (!m_transfer) return;
  const SpeedTestStage stage = m_transfer->stage;
  if (stage == SpeedTestStage::warmup) {
    startTransfer(SpeedTestStage::download);
    return;
  }
  Transfer& t = *m_transfer;
  const double seconds = elapsedSeconds();
  const double figure = stage == SpeedTestStage::upload ? t.uploadMbps(seconds) : mbps(t.bytes, seconds);
  QList<SpeedTestPoint>& points = stage == SpeedTestStage::download ? m_report.downloadPoints : m_report.uploadPoints;
  // The last stretch gets a point of its own unless it is too short to say much.
  const double stretch = seconds - t.tickSeconds;
  if (stretch * 2000.0 >= double(m_settings.reportInterval.count()) || points.isEmpty()) {
    if (stretch > 0) points.append({seconds, mbps(t.bytes - t.tickBytes, stretch)});
  }
  if (stage == SpeedTestStage::download) {
    m_report.downloadMbps = figure;
    m_report.downloadFraction = 1.0;
    startTransfer(SpeedTestStage::upload);
    return;
  }
  m_report.uploadMbps = figure;
  m_report.uploadFraction = 1.0;
  dropTransfer();
  m_finished = true;
  enterStage(SpeedTestStage::complete);
}

void SpeedTestRun::fail(SpeedTestFailure failure, QString detail, int status) {
  if (m_finished) return;
  m_report.failedStage = m_report.stage;
  m_report.failure = failure;
  m_report.status = status;
  m_report.detail = std::move(detail);
  m_cancel->cancel();
  dropTransfer();
  m_finished = true;
  enterStage(SpeedTestStage::error);
}

void SpeedTestRun::dropTransfer() {
  m_tick.stop();
  if (!m_transfer) return;
  std::unique_ptr<Transfer> transfer = std::move(m_transfer);
  if (transfer->reply) {
    transfer->reply->disconnect(this);
    // Closes the connection now, so the server sees the end at once.
    transfer->reply->abort();
  }
  // Possibly inside one of its replies' signals: released once that returns.
  transfer->manager->deleteLater();
}

void SpeedTestRun::publish(bool now) {
  const qint64 interval = m_settings.reportInterval.count();
  if (now || !m_published || m_sincePublished.elapsed() >= interval) {
    m_publish.stop();
    emitReport();
    return;
  }
  if (!m_publish.isActive()) m_publish.start(int(std::max<qint64>(1, interval - m_sincePublished.elapsed())));
}

void SpeedTestRun::emitReport() {
  m_published = true;
  m_sincePublished.start();
  const SpeedTestReport report = m_report;
  const bool last = m_finished;
  QPointer<SpeedTestRun> self(this);
  emit reported(report);
  if (last && self) emit finished(report);
}

// ---- the service ---------------------------------------------------------------

SpeedTestService::SpeedTestService(SpeedTestSettings settings, std::shared_ptr<SpeedTestCore> core,
                                   std::shared_ptr<TcpConnector> connector, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_core(std::move(core)), m_connector(std::move(connector)) {}

SpeedTestService::~SpeedTestService() = default;

std::unique_ptr<SpeedTestRun> SpeedTestService::start(SpeedTestRequest request) const {
  std::unique_ptr<SpeedTestRun> run(new SpeedTestRun(m_settings, std::move(request), m_core, m_connector));
  run->begin();
  return run;
}

}  // namespace tamrik

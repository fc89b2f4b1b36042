#pragma once

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QThread;

namespace tamrik {

class CancellationToken;
class TcpConnector;

enum class SpeedTestStage { idle, ping, warmup, download, upload, complete, error };

// Why a run ended at the error stage.
enum class SpeedTestFailure {
  none,
  unreachable,  // no connection, or the exchange broke off
  badStatus,    // an answer outside 200..299
  timedOut,     // the stage ran past its limit
  stalled,      // the transfer stopped moving
  noPing,       // no delay test of the server answered
};

// One point of the throughput chart: seconds into its stage, and the rate over
// the interval that ended there.
struct SpeedTestPoint {
  double seconds = 0;
  double mbps = 0;
  bool operator==(const SpeedTestPoint&) const = default;
};

// What a run has found so far. Each report carries the whole picture, so a
// reader that missed one loses nothing.
struct SpeedTestReport {
  SpeedTestStage stage = SpeedTestStage::idle;
  std::optional<int> pingMs;
  std::optional<double> downloadMbps;
  std::optional<double> uploadMbps;
  double downloadFraction = 0;
  double uploadFraction = 0;
  QList<SpeedTestPoint> downloadPoints;
  QList<SpeedTestPoint> uploadPoints;
  // At the error stage: why, in which stage, and the status of a bad answer.
  SpeedTestFailure failure = SpeedTestFailure::none;
  SpeedTestStage failedStage = SpeedTestStage::idle;
  int status = 0;
  QString detail;  // English, for the log: the network layer's own words
  // Whether the transfers went through the core's local proxy.
  bool throughCore = false;
};

// The speed-test endpoint pair: downloads of a requested byte count and
// uploads by POST, both under one base address.
struct SpeedTestEndpoints {
  static inline const QString kPublicBase = QStringLiteral("https://speed.cloudflare.com");

  QString base = kPublicBase;

  QUrl downloadUrl(qint64 bytes) const;  // <base>/__down?bytes=<n>
  QUrl uploadUrl() const;                // <base>/__up

  // What new services start with: the public pair, unless the process was told
  // otherwise at start (the environment's TAMRIK_SPEEDTEST_URL, a base address).
  static SpeedTestEndpoints defaults();
  static void setDefaults(SpeedTestEndpoints endpoints);
};

// The figures of a run. The defaults are the product's; tests shorten them.
struct SpeedTestSettings {
  SpeedTestEndpoints endpoints = SpeedTestEndpoints::defaults();
  int pingSamples = 5;
  // One connect of the delay test; the latency prober's own limit.
  std::chrono::milliseconds pingAttemptLimit{1800};
  // The warm-up opens the connections the transfers then use: these bytes
  // spread over them, or this long, whichever comes first.
  qint64 warmupBytes = 1'000'000;
  std::chrono::milliseconds warmupLimit{2'000};
  // Each transfer runs over this many connections started together.
  int connections = 4;
  // A transfer ends after stageDuration or maxBytes, whichever comes first.
  qint64 maxBytes = 250'000'000;
  std::chrono::milliseconds stageDuration{10'000};
  // The upload sends no more than the download carried in stageDuration,
  // times this.
  double uploadBudget = 1.5;
  // The figure leaves out this first stretch of a transfer (the connections'
  // slow start).
  std::chrono::milliseconds slowStart{1'000};
  // No stage may take longer than this...
  std::chrono::milliseconds stageLimit{15'000};
  // ...except that once an upload's bodies have ended, the server's answers
  // get this long: what the buffers on the way acknowledged still has to
  // cross the link (in TUN mode the core's own TCP stack takes tens of
  // megabytes, 10 s and more of a slow link).
  std::chrono::milliseconds answerLimit{30'000};
  // A transfer that moves no byte for this long has stopped.
  std::chrono::milliseconds stallLimit{5'000};
  // How often the page hears of a run, and the chart's step.
  std::chrono::milliseconds reportInterval{250};
};

// The running core as a run sees it.
class SpeedTestCore {
 public:
  struct Proxy {
    quint16 port = 0;
    QString user;
    QString password;
  };
  virtual ~SpeedTestCore() = default;
  // The core's local proxy and the login it takes; none when no core runs or
  // it runs without one (TUN mode routes every connection already).
  virtual QCoro::Task<std::optional<Proxy>> localProxy() = 0;
  // One delay test of the connected server by the core itself, in whole
  // milliseconds; -1 when it failed.
  virtual QCoro::Task<int> delayTest(std::chrono::milliseconds limit) = 0;
};

// What one run measures.
struct SpeedTestRequest {
  QString host;  // of the server, for the connect-time ping
  int port = 443;
  // A server reached over UDP only: a TCP connect says nothing about it.
  bool udpOnly = false;
  // The app is connected: every request goes through the core's local proxy.
  bool connected = false;
  // ...to this very server: the ping is the core's own delay test.
  bool connectedToServer = false;
};

class SpeedTestService;

// One run, from its ping to its end. Destroying it ends whatever still runs:
// its requests are aborted at once and its late results dropped.
class SpeedTestRun : public QObject {
  Q_OBJECT
 public:
  ~SpeedTestRun() override;

  const SpeedTestReport& report() const { return m_report; }
  bool isFinished() const { return m_finished; }

 signals:
  // At each new stage, and within a stage at most once per report interval;
  // the last one (Complete or Error) is followed by finished().
  void reported(const tamrik::SpeedTestReport& report);
  void finished(const tamrik::SpeedTestReport& report);

 private:
  friend class SpeedTestService;
  struct Prepared;
  class Worker;
  struct Progress;

  SpeedTestRun(SpeedTestSettings settings, SpeedTestRequest request, std::shared_ptr<SpeedTestCore> core,
               std::shared_ptr<TcpConnector> connector);
  void begin();
  void onPrepared(const Prepared& prepared);
  void startTransfer(SpeedTestStage stage);
  void onProgress(const Progress& progress);
  void fail(SpeedTestFailure failure, QString detail, int status = 0);
  void enterStage(SpeedTestStage stage);
  void publish(bool now = false);
  void emitReport();
  void stopWorker();

  SpeedTestSettings m_settings;
  SpeedTestRequest m_request;
  std::shared_ptr<SpeedTestCore> m_core;
  std::shared_ptr<TcpConnector> m_connector;
  std::shared_ptr<CancellationToken> m_cancel;
  std::optional<SpeedTestCore::Proxy> m_proxy;
  SpeedTestReport m_report;
  bool m_finished = false;

  // The transfers, their counting and their bytes live on a thread of their
  // own; this side only hears of them.
  QThread* m_thread = nullptr;
  Worker* m_worker = nullptr;
  int m_job = 0;  // which transfer the worker's reports belong to
  QTimer m_stageLimit;  // the stage's limit
  QTimer m_publish;     // holds back a report that comes too soon after the last
  QElapsedTimer m_sincePublished;
  bool m_published = false;
  bool m_awaiting = false;  // the upload's answers are awaited
};

// Measures one server: ping, a warm-up download, download, upload, each
// transfer over parallel connections on a worker thread of the run. While the app is connected every request goes through the
// core's local proxy with its login; otherwise it goes direct.
class SpeedTestService : public QObject {
  Q_OBJECT
 public:
  SpeedTestService(SpeedTestSettings settings, std::shared_ptr<SpeedTestCore> core,
                   std::shared_ptr<TcpConnector> connector = {}, QObject* parent = nullptr);
  ~SpeedTestService() override;

  // Starts a run at once; it reports until it finishes or is destroyed.
  std::unique_ptr<SpeedTestRun> start(SpeedTestRequest request) const;

  const SpeedTestSettings& settings() const { return m_settings; }

 private:
  SpeedTestSettings m_settings;
  std::shared_ptr<SpeedTestCore> m_core;
  std::shared_ptr<TcpConnector> m_connector;
};

}  // namespace tamrik

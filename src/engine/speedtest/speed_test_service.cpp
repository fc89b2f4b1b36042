#include "engine/speedtest/speed_test_service.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QSslSocket>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrlQuery>
#include <functional>
#include <algorithm>
#include <array>
#include <deque>
#include <vector>

#include "common/async.h"
#include "common/cancellation.h"
#include "engine/latency/batched_ping_manager.h"
#include "platform/host.h"

namespace tamrik {

namespace {

using namespace std::chrono_literals;

SpeedTestEndpoints& defaultEndpoints() {
  static SpeedTestEndpoints endpoints;
  return endpoints;
}

double mbps(qint64 bytes, double seconds) { return seconds > 0 ? double(bytes) * 8.0 / seconds / 1e6 : 0.0; }

// The upload's bytes: a fixed pseudo-random block, repeated as the socket
// drains and never held whole, so nothing on the way can squeeze it.
const std::array<char, 64 * 1024>& generatedBlock() {
  static const std::array<char, 64 * 1024> bytes = [] {
    std::array<char, 64 * 1024> made{};
    quint32 x = 0x9e3779b9u;
    for (char& c : made) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = char(x & 0xff);
    }
    return made;
  }();
  return bytes;
}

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

// ---- the transfers, on the run's worker thread -----------------------------------

// What the worker tells the run: the figures so far, then once its end.
struct SpeedTestRun::Progress {
  int job = 0;
  double fraction = 0;
  std::optional<double> mbps;
  QList<SpeedTestPoint> points;  // new since the last report
  bool ended = false;
  // An upload's bodies have ended: from now its answers are awaited.
  bool awaiting = false;
  SpeedTestFailure failure = SpeedTestFailure::none;
  QString detail;
  int status = 0;
};

namespace {

// One transfer as the worker runs it.
struct TransferJob {
  int id = 0;
  SpeedTestStage stage = SpeedTestStage::idle;
  qint64 bytes = 0;  // over every connection together
  std::chrono::milliseconds duration{0};
  std::chrono::milliseconds slowStart{0};
};

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == QStringLiteral("https") ? 443 : 80) ==
             b.port(b.scheme() == QStringLiteral("https") ? 443 : 80);
}

}  // namespace

// One upload connection: a POST whose body is made as the socket drains, on a
// socket of its own, so what counts is what the far end has acknowledged. The
// network manager only tells what went into the socket, and on loopback (the
// core's local proxy) megabytes fit into the buffers on the way: such a count
// runs seconds ahead of the link and moves in leaps. The body goes in chunks,
// so it can end whenever the measurement has what it needs; the server's
// answer then says every byte arrived.
class UploadLeg final : public QObject {
 public:
  struct Target {
    QUrl url;
    std::optional<SpeedTestCore::Proxy> proxy;
  };
  // `ended`: the answer's status, or 0 with the reason when the exchange failed.
  using Ended = std::function<void(int status, QString reason, QUrl location)>;

  UploadLeg(Target target, qint64 bytes, Ended ended, QObject* parent)
      : QObject(parent), m_target(std::move(target)), m_bytes(bytes), m_ended(std::move(ended)) {
    const QUrl& url = m_target.url;
    m_tls = url.scheme() == QStringLiteral("https");
    m_socket = new QSslSocket(this);
    connect(m_socket, &QSslSocket::bytesWritten, this, [this] { pump(); });
    connect(m_socket, &QSslSocket::readyRead, this, [this] { onData(); });
    connect(m_socket, &QSslSocket::encrypted, this, [this] { sendHead(); });
    connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
      finish(0, m_socket->errorString());
    });
    const quint16 port = quint16(url.port(m_tls ? 443 : 80));
    if (m_target.proxy) {
      connect(m_socket, &QSslSocket::connected, this, [this] {
        if (m_tls) {
          const QByteArray authority = hostPort();
          m_socket->write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" + proxyLogin() +
                          "\r\n");
          m_stage = Stage::tunnel;
        } else {
          sendHead();
        }
      });
      m_socket->connectToHost(QStringLiteral("127.0.0.1"), m_target.proxy->port);
    } else if (m_tls) {
      m_socket->connectToHostEncrypted(url.host(), port);
    } else {
      connect(m_socket, &QSslSocket::connected, this, [this] { sendHead(); });
      m_socket->connectToHost(url.host(), port);
    }
  }

  // The body's bytes the far end has acknowledged so far.
  qint64 acknowledged() const {
    if (m_stage == Stage::answered) return m_bytes;
    if (m_stage != Stage::body && m_stage != Stage::waiting) return 0;
    // What left this side of the socket, less what waits in its kernel queue
    // unacknowledged.
    qint64 inKernel = m_handed - m_framing - m_socket->bytesToWrite() - m_socket->encryptedBytesToWrite();
    inKernel -= unacknowledgedInKernel();
    return std::clamp<qint64>(inKernel, 0, m_written);
  }

  // No more bytes are made: the body ends with what went so far, and the
  // answer is awaited.
  void endBody() {
    if (m_stage == Stage::answered || m_stage == Stage::failed) return;
    m_bytes = m_written;
    pump();
  }

  // Every byte of the body is in the socket.
  bool bodyEnded() const { return m_stage == Stage::waiting || m_stage == Stage::answered; }

  void abort() {
    m_ended = nullptr;
    m_socket->disconnect(this);
    m_socket->abort();
  }

 private:
  enum class Stage { connecting, tunnel, body, waiting, answered, failed };

  QByteArray hostPort() const {
    const QUrl& url = m_target.url;
    return url.host(QUrl::FullyEncoded).toLatin1() + ':' + QByteArray::number(url.port(m_tls ? 443 : 80));
  }
  QByteArray proxyLogin() const {
    if (!m_target.proxy || (m_target.proxy->user.isEmpty() && m_target.proxy->password.isEmpty())) return {};
    return "Proxy-Authorization: Basic " +
           (m_target.proxy->user + u':' + m_target.proxy->password).toUtf8().toBase64() + "\r\n";
  }

  void sendHead() {
    const QUrl& url = m_target.url;
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty()) path = "/";
    if (url.hasQuery()) path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // Plain HTTP through the proxy goes in absolute form; through a tunnel or
    // straight to the server in origin form.
    const bool absolute = m_target.proxy && !m_tls;
    QByteArray head = "POST " + (absolute ? "http://" + hostPort() + path : path) + " HTTP/1.1\r\n";
    head += "Host: " + hostPort() + "\r\n";
    head += "User-Agent: Tamrik/1.0\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    head += "Transfer-Encoding: chunked\r\n";
    if (absolute) head += proxyLogin();
    head += "\r\n";
    m_stage = Stage::body;
    m_socket->write(head);
    m_handed = -qint64(head.size());  // the head is no body byte
    pump();
  }

  void pump() {
    if (m_stage != Stage::body) return;
    const auto& block = generatedBlock();
    // A little at a time: what waits in this process stays small.
    while (m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < kQueued && sent() < m_bytes) {
      const qint64 offset = sent() % qint64(block.size());
      const qint64 n = std::min({m_bytes - sent(), qint64(block.size()) - offset, kPiece});
      // One chunk per piece; the socket buffers whatever it does not send at once.
      const QByteArray size = QByteArray::number(n, 16) + "\r\n";
      m_socket->write(size);
      m_socket->write(block.data() + offset, n);
      m_socket->write("\r\n", 2);
      m_written += n;
      m_handed += n + size.size() + 2;
      m_framing += size.size() + 2;
    }
    if (sent() >= m_bytes) {
      m_socket->write("0\r\n\r\n");
      m_handed += 5;
      m_framing += 5;
      m_stage = Stage::waiting;
    }
  }
  qint64 sent() const { return m_written; }

  void onData() {
    m_answer += m_socket->readAll();
    const qsizetype headEnd = m_answer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    const QList<QByteArray> lines = m_answer.left(headEnd).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    const int code = status.value(1).toInt();
    if (m_stage == Stage::tunnel) {
      m_answer.remove(0, headEnd + 4);
      if (code != 200) {
        finish(0, QStringLiteral("The proxy refused the tunnel: %1").arg(QString::fromLatin1(lines.value(0).trimmed())));
        return;
      }
      m_socket->startClientEncryption();  // sendHead follows once encrypted
      return;
    }
    QUrl location;
    for (const QByteArray& line : lines) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().compare("location", Qt::CaseInsensitive) == 0) {
        location = m_target.url.resolved(QUrl(QString::fromLatin1(line.mid(colon + 1).trimmed())));
      }
    }
    finish(code, QString::fromLatin1(lines.value(0).trimmed()), location);
  }

  void finish(int status, QString reason, QUrl location = {}) {
    if (m_stage == Stage::answered || m_stage == Stage::failed) return;
    m_stage = status >= 200 && status <= 299 && m_written >= m_bytes ? Stage::answered : Stage::failed;
    Ended ended = std::exchange(m_ended, nullptr);
    m_socket->disconnect(this);
    if (ended) ended(status, std::move(reason), std::move(location));
  }

  // What the kernel holds of this socket's sent bytes that the far end has
  // not acknowledged yet.
  qint64 unacknowledgedInKernel() const { return unacknowledgedSentBytes(m_socket->socketDescriptor()); }

  static constexpr qint64 kPiece = 64 * 1024;
  static constexpr qint64 kQueued = 128 * 1024;

  Target m_target;
  qint64 m_bytes = 0;
  Ended m_ended;
  bool m_tls = false;
  QSslSocket* m_socket = nullptr;
  Stage m_stage = Stage::connecting;
  qint64 m_written = 0;  // body bytes handed to the socket
  qint64 m_handed = 0;   // everything handed to the socket, less the head
  qint64 m_framing = 0;  // of that, the chunks' own lines
  QByteArray m_answer;
};

// Owns the network manager (made on the worker thread, kept for the whole run
// so the measurement reuses the warm-up's connections), the requests of one
// transfer at a time and their counting. Everything here runs on the worker
// thread; the run hears of it through `report`.
class SpeedTestRun::Worker final : public QObject {
 public:
  using Report = std::function<void(Progress)>;

  Worker(SpeedTestSettings settings, std::optional<SpeedTestCore::Proxy> proxy, Report report)
      : m_settings(std::move(settings)), m_proxy(std::move(proxy)), m_report(std::move(report)) {}
  ~Worker() override { stop(); }

  void start(TransferJob job) {
    stop();
    if (!m_manager) {
      m_manager = new QNetworkAccessManager(this);
      m_manager->setAutoDeleteReplies(false);
      // Through the core's local proxy with its login, or straight out.
      m_manager->setProxy(m_proxy ? QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                                  m_proxy->port, m_proxy->user, m_proxy->password)
                                  : QNetworkProxy(QNetworkProxy::NoProxy));
    }
    m_job = job;
    m_total = 0;
    m_lastMovedMs = 0;
    m_tickSeconds = 0;
    m_mark.reset();
    m_history.assign(1, {0.0, 0});
    m_pending.clear();
    m_clock.start();
    timer(m_tick, false, [this] { onTick(); })->start(int(m_settings.reportInterval.count()));
    m_closing = false;
    m_durationOver = false;
    m_answered = false;
    timer(m_deadline, true, [this] { onDuration(); })->start(int(job.duration.count()));
    timer(m_slowStartEnd, true, [this] {
      refresh();
      m_mark = std::make_pair(elapsed(), m_total);
      m_history.assign(1, *m_mark);
    });
    if (job.stage != SpeedTestStage::warmup) m_slowStartEnd->start(int(job.slowStart.count()));
    const int count = std::max(1, m_settings.connections);
    for (int i = 0; i < count; ++i) {
      // The bytes shared out; the first connections take what does not divide.
      const qint64 share = job.bytes / count + (i < job.bytes % count ? 1 : 0);
      if (share > 0) open(share);
    }
  }

  // One of the transfer's timers, made on first use (on this thread).
  QTimer* timer(QTimer*& slot, bool singleShot, std::function<void()> fire) {
    if (!slot) {
      slot = new QTimer(this);
      slot->setSingleShot(singleShot);
      slot->setTimerType(Qt::PreciseTimer);
      connect(slot, &QTimer::timeout, this, std::move(fire));
    }
    return slot;
  }

  // Aborts every request at once (their connections close) and reports nothing more.
  void stop() {
    if (m_tick) m_tick->stop();
    if (m_deadline) m_deadline->stop();
    if (m_slowStartEnd) m_slowStartEnd->stop();
    for (Leg& leg : m_legs) {
      if (leg.upload) {
        leg.upload->abort();
        leg.upload->deleteLater();
      }
      if (!leg.reply) continue;
      leg.reply->disconnect(this);
      leg.reply->abort();
      leg.reply->deleteLater();
    }
    m_legs.clear();
  }

  // The run is over: the connections go too.
  void close() {
    stop();
    if (!m_manager) return;
    drain();
    delete m_manager;
    m_manager = nullptr;
  }

 private:
  struct Leg {
    QPointer<QNetworkReply> reply;
    QPointer<UploadLeg> upload;
    int redirects = 0;
    int redirectStatus = 0;  // of the last redirect followed
    qint64 requested = 0;
    qint64 moved = 0;
    bool done = false;
  };

  // The network manager runs its requests on a thread of its own and hears of
  // an abort as a queued call there. Deleting the manager stops that thread
  // without running what is still queued: a request aborted just before would
  // keep its connection and never be freed. The thread takes its calls in
  // order, so a request it can only refuse (nothing listens on port 0, and it
  // goes to no proxy) comes back once every abort before it has been handled.
  void drain() {
    m_manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:0/")));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply* flush = m_manager->get(request);
    if (!flush->isFinished()) {
      QEventLoop loop;
      connect(flush, &QNetworkReply::finished, &loop, &QEventLoop::quit);
      // The refusal is immediate; the limit only stands behind it, as the
      // manager's own wait for its thread does.
      QTimer::singleShot(kDrainLimit, &loop, &QEventLoop::quit);
      loop.exec();
    }
    delete flush;
  }

  void open(qint64 bytes) {
    if (m_job.stage == SpeedTestStage::upload) {
      m_legs.push_back(Leg{});
      m_legs.back().requested = bytes;
      openUpload(m_legs.size() - 1, m_settings.endpoints.uploadUrl());
      return;
    }
    QNetworkRequest request(m_settings.endpoints.downloadUrl(bytes));
    request.setRawHeader("User-Agent", "Tamrik/1.0");
    // Our own timers decide about stalls and limits.
    request.setTransferTimeout(0);
    // One connection per request: over HTTP/2 they would share one.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // The count is ours (see redirected); the network layer's own limit only
    // stands behind it.
    request.setMaximumRedirectsAllowed(kMaxRedirects + 1);
    QNetworkReply* reply = m_manager->get(request);
    // No cap on what the reply holds unread: with one, the network layer's
    // thread hands over a piece, then waits to hear it was read before it
    // reads the socket again, a round of both threads per piece. This side
    // takes every piece as it comes, so nothing piles up.
    reply->setReadBufferSize(0);
    const size_t index = m_legs.size();
    m_legs.push_back(Leg{});
    m_legs.back().reply = reply;
    m_legs.back().requested = bytes;
    const QUrl origin = request.url();
    connect(reply, &QNetworkReply::redirected, this, [this, reply, origin](const QUrl& to) {
      // Only to the same scheme, host and port: a speed figure of another
      // server would be a figure of nothing the user asked for.
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (!sameOrigin(origin, to)) {
        refuseRedirect(to, status);
        return;
      }
      for (Leg& leg : m_legs) {
        if (leg.reply != reply) continue;
        leg.redirectStatus = status;
        if (++leg.redirects > kMaxRedirects) {
          end(SpeedTestFailure::badStatus, QStringLiteral("Too many redirects"), status);
          return;
        }
      }
      emit reply->redirectAllowed();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, index] { read(index); });
    connect(reply, &QNetworkReply::finished, this, [this, index] { onFinished(index); });
  }

  void refuseRedirect(const QUrl& to, int status) {
    end(SpeedTestFailure::badStatus, QStringLiteral("Redirect to another server refused: %1").arg(to.host()), status);
  }

  void openUpload(size_t index, const QUrl& url) {
    auto ended = [this, index, url](int status, QString reason, QUrl location) {
      if (index >= m_legs.size()) return;
      Leg& leg = m_legs[index];
      if (status == 0) {
        end(SpeedTestFailure::unreachable, std::move(reason));
      } else if (status >= 300 && status <= 399 && location.isValid()) {
        if (!sameOrigin(url, location)) {
          refuseRedirect(location, status);
        } else if (++leg.redirects > kMaxRedirects) {
          end(SpeedTestFailure::badStatus, QStringLiteral("Too many redirects"), status);
        } else {
          // The body starts again at the new address: what the old one took
          // was not measured by anyone.
          if (leg.upload) leg.upload->deleteLater();
          openUpload(index, location);
        }
      } else if (status < 200 || status > 299) {
        end(SpeedTestFailure::badStatus, QStringLiteral("HTTP %1").arg(status), status);
      } else {
        leg.done = true;
        if (std::all_of(m_legs.begin(), m_legs.end(), [](const Leg& l) { return l.done; })) end();
      }
    };
    m_legs[index].upload = new UploadLeg({url, m_proxy}, m_legs[index].requested, std::move(ended), this);
  }

  // The upload's count: what the far ends have acknowledged.
  void refresh() {
    if (m_job.stage != SpeedTestStage::upload) return;
    qint64 total = 0;
    bool sent = !m_legs.empty();
    for (const Leg& leg : m_legs) {
      if (leg.upload) total += leg.upload->acknowledged();
      if (!leg.done && !(leg.upload && leg.upload->bodyEnded())) sent = false;
    }
    // Bodies sent whole before the duration: their answers are awaited as
    // when the duration ends them.
    m_closing = m_closing || sent;
    if (total > m_total) m_lastMovedMs = m_clock.elapsed();
    m_total = std::max(m_total, total);
  }

  void read(size_t index) {
    if (index >= m_legs.size()) return;
    Leg& leg = m_legs[index];
    QNetworkReply* reply = leg.reply;
    if (!reply) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) return;  // judged when it ends
    // Counted and dropped where they lie: skipping frees the reply's pieces
    // without copying them anywhere.
    qint64 got = 0;
    while (reply->bytesAvailable() > 0) {
      const qint64 n = reply->skip(reply->bytesAvailable());
      if (n <= 0) break;
      got += n;
    }
    if (got == 0) return;
    leg.moved += got;
    m_total += got;
    m_lastMovedMs = m_clock.elapsed();
  }

  void onFinished(size_t index) {
    if (index >= m_legs.size()) return;
    Leg& leg = m_legs[index];
    QNetworkReply* reply = leg.reply;
    if (!reply || leg.done) return;
    read(index);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
      end(SpeedTestFailure::unreachable, reply->errorString());
      return;
    }
    const int code = status.toInt();
    if (leg.redirects > 0 && (code < 200 || (code >= 300 && code <= 399))) {
      // A chain of redirects the network layer gave up on: the status of the
      // last one followed is what the server said.
      end(SpeedTestFailure::badStatus, QStringLiteral("The redirects did not end"), leg.redirectStatus);
      return;
    }
    if (code < 200 || code > 299) {
      end(SpeedTestFailure::badStatus, QStringLiteral("HTTP %1").arg(code), code);
      return;
    }
    {
      // A body shorter than asked or announced is no figure: the bytes missing
      // never crossed the link.
      const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
      const qint64 expected = std::max(leg.requested, announced.isValid() ? announced.toLongLong() : 0);
      if (leg.moved < expected) {
        end(SpeedTestFailure::stalled,
            QStringLiteral("The answer ended after %1 of %2 bytes").arg(leg.moved).arg(expected));
        return;
      }
    }
    if (reply->error() != QNetworkReply::NoError) {
      end(SpeedTestFailure::unreachable, reply->errorString());
      return;
    }
    leg.done = true;
    if (std::all_of(m_legs.begin(), m_legs.end(), [](const Leg& l) { return l.done; })) end();
  }

  // The transfer's time is up. A download ends here. An upload's bodies end
  // with what went so far, and its window lasts until the server has answered
  // for each: until then its bytes may still be on their way, held by buffers
  // that acknowledged them (the core's own TCP stack in TUN mode takes tens of
  // megabytes), and a figure that stopped here would count them as carried.
  void onDuration() {
    if (m_job.stage != SpeedTestStage::upload) {
      end();
      return;
    }
    refresh();
    m_closing = true;
    m_durationOver = true;
    for (Leg& leg : m_legs)
      if (leg.upload && !leg.done) leg.upload->endBody();
    send(false);
  }

  void onTick() {
    refresh();
    const double seconds = elapsed();
    // While the answers are awaited nothing need move here: the run's limit
    // for them holds.
    if (!m_closing && m_clock.elapsed() - m_lastMovedMs >= m_settings.stallLimit.count()) {
      end(SpeedTestFailure::stalled,
          QStringLiteral("Nothing moved for %1 ms").arg(m_clock.elapsed() - m_lastMovedMs));
      return;
    }
    note(seconds);
    send(false);
  }

  // One step of the chart, and the start of the measured window once the slow
  // start is behind.
  void note(double seconds) {
    // The chart shows the measured window: during the slow start the buffers on
    // the way fill at loopback speed (the core's local proxy takes megabytes at
    // once), which says nothing about the link.
    if (m_job.stage == SpeedTestStage::warmup || !m_mark) return;
    // The chart covers the stage's duration, the figure runs to the last answer.
    if (m_durationOver) return;
    if (seconds > m_tickSeconds) {
      m_pending.append(point(seconds));
      m_tickSeconds = seconds;
    }
  }

  // A chart point: the rate over the last second (its steps so far at the
  // window's start). The far ends acknowledge in bursts of their own rhythm; over a
  // second they even out, so a steady link draws a steady line.
  SpeedTestPoint point(double seconds) {
    m_history.push_back({seconds, m_total});
    while (m_history.size() > 1 && seconds - m_history[1].first >= kChartSpan - 1e-6) m_history.pop_front();
    const auto& [since, bytes] = m_history.front();
    return {seconds, mbps(m_total - bytes, seconds - since)};
  }

  double figure(double seconds) const {
    // Bytes in the window after the slow start over its length; a transfer
    // over before the window had a chart step's length counts whole.
    const double window = m_mark ? seconds - m_mark->first : 0.0;
    const double whole = mbps(m_total, seconds);
    if (window * 1000.0 < double(m_settings.reportInterval.count())) return whole;
    const double inWindow = mbps(m_total - m_mark->second, window);
    // An upload's count at the window's start is what this side's peer had
    // acknowledged, and that peer may be a buffer on the way (the core's TCP
    // stack in TUN mode takes tens of megabytes in the first second). What
    // had crossed the link by then is no more than that, and no more than the
    // link carries in that time: taking the smaller, the figure is the whole
    // transfer's rate whenever that is the higher one. Neither can exceed what
    // the link carried once the server has answered.
    if (m_job.stage == SpeedTestStage::upload && m_answered) return std::max(inWindow, whole);
    return inWindow;
  }

  void send(bool ended, SpeedTestFailure failure = SpeedTestFailure::none, QString detail = {}, int status = 0) {
    Progress p;
    p.job = m_job.id;
    const double seconds = elapsed();
    p.fraction = ended ? 1.0 : std::clamp(seconds * 1000.0 / double(m_job.duration.count()), 0.0, 1.0);
    // While the answers are awaited the figure waits too: the page keeps the
    // one it has.
    if (m_job.stage != SpeedTestStage::warmup && (m_total > 0 || ended) && (!m_closing || ended))
      p.mbps = figure(seconds);
    p.awaiting = m_closing && !ended;
    p.points = std::exchange(m_pending, {});
    p.ended = ended;
    p.failure = failure;
    p.detail = std::move(detail);
    p.status = status;
    m_report(std::move(p));
  }

  void end(SpeedTestFailure failure = SpeedTestFailure::none, QString detail = {}, int status = 0) {
    refresh();
    m_answered = failure == SpeedTestFailure::none;
    const double seconds = elapsed();
    if (failure == SpeedTestFailure::none) {
      // The last stretch gets a point of its own unless it is too short to say
      // much; a transfer over before its window began gets one for the whole.
      const double stretch = seconds - m_tickSeconds;
      if (m_job.stage != SpeedTestStage::warmup && seconds > 0) {
        if (m_tickSeconds == 0) {
          m_pending.append({seconds, figure(seconds)});
        } else if (!m_durationOver && stretch * 2000.0 >= double(m_settings.reportInterval.count())) {
          m_pending.append(point(seconds));
        }
      }
    }
    // Closes what still runs (a warm-up cut at its limit, a transfer at its
    // duration) before the run hears of the end.
    stop();
    send(true, failure, std::move(detail), status);
  }

  double elapsed() const { return double(m_clock.nsecsElapsed()) / 1e9; }

  static constexpr int kMaxRedirects = 3;
  static constexpr std::chrono::milliseconds kDrainLimit{5'000};
  static constexpr double kChartSpan = 1.0;

  SpeedTestSettings m_settings;
  std::optional<SpeedTestCore::Proxy> m_proxy;
  Report m_report;
  QNetworkAccessManager* m_manager = nullptr;
  QTimer* m_tick = nullptr;      // the chart's step
  QTimer* m_deadline = nullptr;  // the transfer's duration
  QTimer* m_slowStartEnd = nullptr;  // where the measured window begins
  TransferJob m_job;
  std::vector<Leg> m_legs;
  QElapsedTimer m_clock;
  qint64 m_total = 0;
  qint64 m_lastMovedMs = 0;
  double m_tickSeconds = 0;
  bool m_closing = false;  // an upload's bodies have ended; their answers are awaited
  bool m_durationOver = false;  // an upload's chart is complete
  bool m_answered = false;  // every leg has its answer: the count is what the server took
  std::optional<std::pair<double, qint64>> m_mark;
  std::deque<std::pair<double, qint64>> m_history;  // (seconds, bytes) of the chart's last second
  QList<SpeedTestPoint> m_pending;
};

// ---- the run -------------------------------------------------------------------

struct SpeedTestRun::Prepared {
  std::optional<SpeedTestCore::Proxy> proxy;
  std::optional<int> pingMs;  // none: not measured (a UDP-only server)
  SpeedTestFailure failure = SpeedTestFailure::none;
  QString detail;
};

SpeedTestRun::SpeedTestRun(SpeedTestSettings settings, SpeedTestRequest request, std::shared_ptr<SpeedTestCore> core,
                           std::shared_ptr<TcpConnector> connector)
    : m_settings(std::move(settings)),
      m_request(std::move(request)),
      m_core(std::move(core)),
      m_connector(std::move(connector)),
      m_cancel(std::make_shared<CancellationToken>()) {
  if (!m_connector) m_connector = std::make_shared<QtTcpConnector>(m_cancel);
  m_stageLimit.setSingleShot(true);
  connect(&m_stageLimit, &QTimer::timeout, this, [this] {
    if (m_awaiting) {
      fail(SpeedTestFailure::timedOut,
           QStringLiteral("No answer for the upload within %1 ms of its end").arg(m_settings.answerLimit.count()));
      return;
    }
    fail(SpeedTestFailure::timedOut,
         QStringLiteral("The stage took longer than %1 ms").arg(m_settings.stageLimit.count()));
  });
  m_publish.setSingleShot(true);
  connect(&m_publish, &QTimer::timeout, this, &SpeedTestRun::emitReport);
}

SpeedTestRun::~SpeedTestRun() {
  m_cancel->cancel();
  stopWorker();
}

void SpeedTestRun::stopWorker() {
  if (!m_thread) return;
  // The worker closes its connections on its own thread before this returns,
  // so a page that is left has none open.
  Worker* worker = m_worker;
  QMetaObject::invokeMethod(worker, [worker] { worker->close(); }, Qt::BlockingQueuedConnection);
  m_thread->quit();
  m_thread->wait();
  delete m_worker;
  delete m_thread;
  m_worker = nullptr;
  m_thread = nullptr;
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
  // The reports come back as queued calls on this object: once it is gone,
  // what was still on its way is dropped with it.
  m_worker = new Worker(m_settings, m_proxy, [this](Progress progress) {
    QMetaObject::invokeMethod(this, [this, progress = std::move(progress)] { onProgress(progress); },
                              Qt::QueuedConnection);
  });
  m_thread = new QThread();
  m_thread->setObjectName(QStringLiteral("speed-test"));
  m_worker->moveToThread(m_thread);
  m_thread->start();
  startTransfer(SpeedTestStage::warmup);
}

void SpeedTestRun::enterStage(SpeedTestStage stage) {
  m_report.stage = stage;
  m_awaiting = false;
  m_stageLimit.stop();
  if (stage != SpeedTestStage::complete && stage != SpeedTestStage::error) m_stageLimit.start(m_settings.stageLimit);
  // A new stage is told at once; only the figures within a stage wait their turn.
  publish(true);
}

void SpeedTestRun::startTransfer(SpeedTestStage stage) {
  enterStage(stage);
  TransferJob job;
  job.id = ++m_job;
  job.stage = stage;
  const bool warmup = stage == SpeedTestStage::warmup;
  job.bytes = warmup ? std::min(m_settings.warmupBytes, m_settings.maxBytes) : m_settings.maxBytes;
  if (stage == SpeedTestStage::upload && m_report.downloadMbps && *m_report.downloadMbps > 0) {
    // Buffers on the way may acknowledge far more than the link carries (the
    // core's TCP stack in TUN mode takes a hundred megabytes at once), and the
    // figure waits until the server has all of it. What the download carried
    // in the stage's time, with room for a faster upload, keeps that wait
    // near the stage's length.
    const double seconds = std::chrono::duration<double>(m_settings.stageDuration).count();
    const double budget = *m_report.downloadMbps * 1e6 / 8.0 * seconds * m_settings.uploadBudget;
    job.bytes = std::clamp(qint64(budget), std::min(m_settings.warmupBytes, m_settings.maxBytes), m_settings.maxBytes);
  }
  job.duration = warmup ? m_settings.warmupLimit : m_settings.stageDuration;
  job.slowStart = m_settings.slowStart;
  Worker* worker = m_worker;
  QMetaObject::invokeMethod(worker, [worker, job] { worker->start(job); }, Qt::QueuedConnection);
}

void SpeedTestRun::onProgress(const Progress& progress) {
  if (m_finished || progress.job != m_job) return;
  const SpeedTestStage stage = m_report.stage;
  if (progress.failure != SpeedTestFailure::none) {
    fail(progress.failure, progress.detail, progress.status);
    return;
  }
  if (stage == SpeedTestStage::download || stage == SpeedTestStage::upload) {
    const bool down = stage == SpeedTestStage::download;
    (down ? m_report.downloadPoints : m_report.uploadPoints).append(progress.points);
    (down ? m_report.downloadFraction : m_report.uploadFraction) = progress.fraction;
    if (progress.mbps) (down ? m_report.downloadMbps : m_report.uploadMbps) = progress.mbps;
  }
  if (progress.awaiting && !m_awaiting) {
    // The upload's bytes are all sent; its answers get a limit of their own,
    // as long as the buffers on the way may take to hand them to the server.
    m_awaiting = true;
    m_stageLimit.start(m_settings.answerLimit);
  }
  if (!progress.ended) {
    publish();
    return;
  }
  switch (stage) {
    case SpeedTestStage::warmup: startTransfer(SpeedTestStage::download); break;
    case SpeedTestStage::download: startTransfer(SpeedTestStage::upload); break;
    default:
      m_finished = true;
      stopWorker();
      enterStage(SpeedTestStage::complete);
      break;
  }
}

void SpeedTestRun::fail(SpeedTestFailure failure, QString detail, int status) {
  if (m_finished) return;
  m_report.failedStage = m_report.stage;
  m_report.failure = failure;
  m_report.status = status;
  m_report.detail = std::move(detail);
  m_cancel->cancel();
  m_finished = true;
  stopWorker();
  enterStage(SpeedTestStage::error);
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

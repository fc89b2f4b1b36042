// The speed test's figures against the link they measure, side by side with
// curl on the same endpoint. A loopback speed server (as fast as loopback
// goes) sits behind a relay of our own that holds each direction to a rate and
// adds half the round trip each way; for each link the app's speed test (the
// product's figures: 4 connections, 10 s each way after a warm-up) and curl
// with 4 parallel transfers of about 10 s each way run one after the other,
// and the table shows both figures, their ratio, and the processor time per
// gigabyte moved of each (user + system time of the child process).
//
//   tamrik-bench-speed-link                     the whole table
//   tamrik-bench-speed-link --links 20/0,100/150,0/0
//                                               chosen links: Mbit/s / round trip ms
//                                               (0/0: loopback, no relay)
//   tamrik-bench-speed-link --rounds 5          each link 5 times, app and curl in turn;
//                                               each figure the median of its rounds
//   tamrik-bench-speed-link relay LISTEN_PORT TARGET_HOST:PORT MBIT RTT_MS [LISTEN_ADDRESS]
//                                               the relay alone, for other uses (on
//                                               127.0.0.1 unless given an address)
//   tamrik-bench-speed-link serve ADDRESS       the speed server alone (a free port)
//
// The child mode "app BASE_URL HOST PORT" runs one speed test and prints its
// figures; the table starts it as a child so its processor time is its own.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/speedtest/speed_test_service.h"
#include "support/http_test_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

qint64 nowNs() { return tamrik::test::HttpTestServer::nowNs(); }

// One direction of a relayed connection: bytes leave `from` at the link's rate,
// then wait out the one-way delay before they go into `to`. What the link has
// not sent yet is bounded (a bottleneck queue), so a sender faster than the
// link is held back by its own socket, as on a real path.
// One direction of the link, shared by every connection over it.
struct LinkState {
  qint64 freeNs = 0;  // when the link has sent everything handed to it
  qint64 carried = 0;  // bytes that crossed it
};

class ShapedPipe : public QObject {
 public:
  ShapedPipe(QTcpSocket* from, QTcpSocket* to, double bytesPerSecond, qint64 oneWayNs, LinkState& link,
             QObject* parent)
      : QObject(parent), m_from(from), m_to(to), m_rate(bytesPerSecond), m_delayNs(oneWayNs), m_link(link) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { release(); });
    connect(m_from, &QTcpSocket::readyRead, this, [this] { take(); });
    connect(m_to, &QTcpSocket::bytesWritten, this, [this] { take(); });
  }
  void take() {
    const qint64 now = nowNs();
    // The queue at the bottleneck: a quarter second at the rate, at least 64 kB.
    const qint64 queueLimit = m_rate > 0 ? std::max<qint64>(64 * 1024, qint64(m_rate / 4)) : 4 * 1024 * 1024;
    while (m_from->bytesAvailable() > 0 && m_to->bytesToWrite() < 1024 * 1024) {
      const qint64 unsent = m_rate > 0 ? qint64(double(std::max<qint64>(0, m_link.freeNs - now)) * m_rate / 1e9) : 0;
      if (unsent >= queueLimit) break;
      QByteArray data = m_from->read(16 * 1024);
      if (data.isEmpty()) break;
      qint64 leaves = now;
      if (m_rate > 0) {
        const qint64 start = std::max(now, m_link.freeNs);
        m_link.freeNs = start + qint64(double(data.size()) / m_rate * 1e9);
        leaves = m_link.freeNs;
      }
      m_line.push_back({std::move(data), leaves + m_delayNs});
    }
    release();
  }
  void release() {
    const qint64 now = nowNs();
    while (!m_line.empty() && m_line.front().dueNs <= now) {
      m_to->write(m_line.front().data);
      m_link.carried += m_line.front().data.size();
      m_line.pop_front();
    }
    if (m_line.empty()) {
      if (m_fromClosed) m_to->disconnectFromHost();
    } else {
      m_timer.start(int(std::max<qint64>(0, (m_line.front().dueNs - now) / 1'000'000)));
    }
    // Room again: read on (the timer may be late, the socket's data waits).
    if (m_from->bytesAvailable() > 0 && !m_taking) {
      m_taking = true;
      QTimer::singleShot(1, this, [this] {
        m_taking = false;
        take();
      });
    }
  }
  void fromClosed() {
    m_fromClosed = true;
    take();
  }

 private:
  struct Piece {
    QByteArray data;
    qint64 dueNs = 0;
  };
  QTcpSocket* m_from;
  QTcpSocket* m_to;
  double m_rate;  // bytes per second; 0: no limit
  qint64 m_delayNs;
  LinkState& m_link;
  std::deque<Piece> m_line;
  QTimer m_timer;
  bool m_fromClosed = false;
  bool m_taking = false;
};

// A TCP relay on 127.0.0.1 to one target, each direction shaped alike.
class ShapedRelay : public QObject {
 public:
  ShapedRelay(QString host, quint16 port, double mbit, int rttMs)
      : m_host(std::move(host)), m_port(port), m_rate(mbit * 1e6 / 8), m_oneWayNs(qint64(rttMs) * 1'000'000 / 2) {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* client = m_server.nextPendingConnection()) open(client);
    });
  }
  bool listen(quint16 port = 0, const QHostAddress& address = QHostAddress::LocalHost) {
    return m_server.listen(address, port);
  }
  quint16 port() const { return m_server.serverPort(); }
  qint64 carriedUp() const { return m_up.carried; }
  qint64 carriedDown() const { return m_down.carried; }

 private:
  void open(QTcpSocket* client) {
    auto* upstream = new QTcpSocket(client);
    client->setReadBufferSize(64 * 1024);
    upstream->setReadBufferSize(64 * 1024);
    auto* up = new ShapedPipe(client, upstream, m_rate, m_oneWayNs, m_up, client);
    auto* down = new ShapedPipe(upstream, client, m_rate, m_oneWayNs, m_down, client);
    connect(client, &QTcpSocket::disconnected, up, [up] { up->fromClosed(); });
    connect(upstream, &QTcpSocket::disconnected, down, [down] { down->fromClosed(); });
    connect(upstream, &QTcpSocket::connected, up, [up] { up->take(); });
    connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
      if (upstream->state() == QAbstractSocket::UnconnectedState) client->deleteLater();
    });
    connect(upstream, &QTcpSocket::disconnected, client, [client] {
      if (client->state() == QAbstractSocket::UnconnectedState) client->deleteLater();
    });
    upstream->connectToHost(m_host, m_port);
  }

  QTcpServer m_server;
  QString m_host;
  quint16 m_port;
  double m_rate;
  qint64 m_oneWayNs;
  LinkState m_up;
  LinkState m_down;
};

void routeSpeed(tamrik::test::HttpTestServer& server) {
  server.route(QStringLiteral("/__down"), [](const tamrik::test::RecordedRequest& r) {
    tamrik::test::ScriptedResponse response;
    response.streamedBodyBytes = r.queryValue(QStringLiteral("bytes")).value_or(QString()).toLongLong();
    response.headers.append({"Content-Length", QByteArray::number(response.streamedBodyBytes)});
    return response;
  });
  server.routeUpload(QStringLiteral("/__up"), 0, tamrik::test::ScriptedResponse::json("{}"));
}

// A child's output and processor time.
struct ChildRun {
  QByteArray output;
  double cpuSeconds = 0;
  double wallSeconds = 0;
  int exitCode = -1;
};

ChildRun runChild(const QStringList& argv) {
  ChildRun run;
  QTemporaryFile out;
  out.open();
  std::vector<QByteArray> args;
  for (const QString& a : argv) args.push_back(a.toLocal8Bit());
  std::vector<char*> raw;
  for (QByteArray& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.handle(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  QElapsedTimer wall;
  wall.start();
  if (posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
  run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.seek(0);
  run.output = out.readAll();
  return run;
}

// Parallel curl transfers: their bytes over the longest one's time, in Mbit/s.
double curlFigure(const QByteArray& output, bool upload) {
  qint64 bytes = 0;
  double seconds = 0;
  for (const QByteArray& line : output.split('\n')) {
    const QList<QByteArray> f = line.trimmed().split(' ');
    if (f.size() < 3) continue;
    bytes += (upload ? f[1] : f[0]).toLongLong();
    seconds = std::max(seconds, f[2].toDouble());
  }
  return seconds > 0 ? double(bytes) * 8 / seconds / 1e6 : 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Link {
  double mbit = 0;  // 0: loopback without the relay
  int rttMs = 0;
  QString name() const {
    return mbit > 0 ? QStringLiteral("%1 Mbit/s, %2 ms").arg(mbit).arg(rttMs) : QStringLiteral("loopback");
  }
};

// Runs something on a thread of its own for as long as this lives.
struct OwnThread {
  QThread thread;
  QObject anchor;
  OwnThread() {
    thread.start();
    anchor.moveToThread(&thread);
  }
  template <typename F>
  void run(F f) {
    QMetaObject::invokeMethod(&anchor, f, Qt::BlockingQueuedConnection);
  }
  ~OwnThread() {
    run([this] { anchor.moveToThread(QCoreApplication::instance()->thread()); });
    thread.quit();
    thread.wait();
  }
};

int runApp(const QStringList& args) {
  tamrik::SpeedTestSettings settings;  // the product's figures
  settings.endpoints.base = args.value(0);
  tamrik::SpeedTestService service(settings, nullptr);
  tamrik::SpeedTestRequest request;
  request.host = args.value(1);
  request.port = args.value(2).toInt();
  std::unique_ptr<tamrik::SpeedTestRun> run = service.start(request);
  std::optional<tamrik::SpeedTestReport> end;
  // The window's own event loop, as in the app: it sleeps until something
  // happens (a loop that polls would count its own wake-ups as the test's).
  QEventLoop loop;
  QObject::connect(run.get(), &tamrik::SpeedTestRun::finished, &loop, [&](const tamrik::SpeedTestReport& r) {
    end = r;
    loop.quit();
  });
  QTimer::singleShot(120s, &loop, &QEventLoop::quit);
  if (!run->isFinished()) loop.exec();
  QTextStream out(stdout);
  if (!end || end->stage != tamrik::SpeedTestStage::complete) {
    out << "error " << (end ? end->detail : QStringLiteral("no end")) << "\n";
    return 1;
  }
  out << end->downloadMbps.value_or(0) << ' ' << end->uploadMbps.value_or(0) << "\n";
  return 0;
}

int runTable(const QStringList& args) {
  QTextStream out(stdout);
  std::vector<Link> links = {{20, 0}, {20, 50}, {20, 150}, {100, 0}, {100, 50}, {100, 150}, {0, 0}};
  int rounds = 1;
  if (const qsizetype at = args.indexOf(QStringLiteral("--rounds")); at >= 0) rounds = std::max(1, args.value(at + 1).toInt());
  if (const qsizetype at = args.indexOf(QStringLiteral("--links")); at >= 0) {
    links.clear();
    for (const QString& l : args.value(at + 1).split(u',')) links.push_back({l.section(u'/', 0, 0).toDouble(),
                                                                             l.section(u'/', 1, 1).toInt()});
  }
  OwnThread serverThread;
  tamrik::test::HttpTestServer* server = nullptr;
  serverThread.run([&] {
    server = new tamrik::test::HttpTestServer();
    routeSpeed(*server);
  });
  const auto moved = [&] {
    qint64 bytes = 0;
    serverThread.run([&] {
      bytes = server->streamedBytes();
      for (const auto& t : server->pacedTransfers())
        if (t.path == QStringLiteral("/__up")) bytes += t.bytes;
    });
    return bytes;
  };
  const QString self = QCoreApplication::applicationFilePath();
  out << "link | app down | curl down | ratio | app up | curl up | ratio | app CPU s/GB | curl CPU s/GB | ratio\n";
  out.flush();
  for (const Link& link : links) {
    OwnThread relayThread;
    ShapedRelay* relay = nullptr;
    quint16 port = server->port();
    if (link.mbit > 0) {
      relayThread.run([&] {
        relay = new ShapedRelay(QStringLiteral("127.0.0.1"), server->port(), link.mbit, link.rttMs);
        relay->listen();
        port = relay->port();
      });
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    // About ten seconds of the link each way for curl, over 4 transfers (the
    // app's cap of 250 MB on loopback).
    const qint64 share = link.mbit > 0 ? qint64(link.mbit * 1e6 / 8 * 10 / 4) : 250'000'000 / 4;
    QTemporaryFile body;
    body.open();
    body.resize(share);
    body.close();
    QStringList down = {QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-Z"),
                        QStringLiteral("--parallel-immediate"), QStringLiteral("--parallel-max"),
                        QStringLiteral("4"), QStringLiteral("-w"),
                        QStringLiteral("%{size_download} %{size_upload} %{time_total}\\n")};
    QStringList up = down;
    for (int i = 0; i < 4; ++i) {
      down << QStringLiteral("-o") << QStringLiteral("/dev/null")
           << QStringLiteral("%1/__down?bytes=%2").arg(base).arg(share);
      up << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-X") << QStringLiteral("POST")
         << QStringLiteral("-H") << QStringLiteral("Content-Type: application/octet-stream") << QStringLiteral("-T")
         << body.fileName() << QStringLiteral("%1/__up").arg(base);
    }

    // Each round: the app, then curl; each figure is the median over the rounds.
    std::vector<double> appDown, appUp, cDown, cUp, appCpu, curlCpu;
    QString appError;
    for (int round = 0; round < rounds; ++round) {
      qint64 before = moved();
      const ChildRun app = runChild({self, QStringLiteral("app"), base, QStringLiteral("127.0.0.1"),
                                     QString::number(port)});
      const qint64 appBytes = moved() - before;
      const QList<QByteArray> figures = app.output.trimmed().split(' ');
      if (app.exitCode != 0) appError = QString::fromLocal8Bit(app.output.trimmed());

      before = moved();
      const ChildRun curlDown = runChild(down);
      const ChildRun curlUp = runChild(up);
      const qint64 curlBytes = moved() - before;

      appDown.push_back(figures.value(0).toDouble());
      appUp.push_back(figures.value(1).toDouble());
      cDown.push_back(curlFigure(curlDown.output, false));
      cUp.push_back(curlFigure(curlUp.output, true));
      appCpu.push_back(appBytes > 0 ? app.cpuSeconds / (double(appBytes) / 1e9) : 0);
      curlCpu.push_back(curlBytes > 0 ? (curlDown.cpuSeconds + curlUp.cpuSeconds) / (double(curlBytes) / 1e9) : 0);
    }
    const auto ratio = [](double a, double b) { return b > 0 ? QString::number(a / b, 'f', 2) : QStringLiteral("-"); };
    const double aD = median(appDown), cD = median(cDown), aU = median(appUp), cU = median(cUp);
    const double aC = median(appCpu), cC = median(curlCpu);
    out << link.name() << " | " << QString::number(aD, 'f', 1) << " | " << QString::number(cD, 'f', 1) << " | "
        << ratio(aD, cD) << " | " << QString::number(aU, 'f', 1) << " | " << QString::number(cU, 'f', 1) << " | "
        << ratio(aU, cU) << " | " << QString::number(aC, 'f', 2) << " | " << QString::number(cC, 'f', 2) << " | "
        << ratio(aC, cC);
    if (!appError.isEmpty()) out << " (app: " << appError << ")";
    out << "\n";
    out.flush();
    if (relay) relayThread.run([&] { delete relay; });
  }
  serverThread.run([&] { delete server; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const QString mode = args.value(0);
  if (mode == QStringLiteral("app")) return runApp(args.mid(1));
  if (mode == QStringLiteral("relay")) {
    const QString target = args.value(2);
    ShapedRelay relay(target.section(u':', 0, 0), quint16(target.section(u':', 1).toUInt()), args.value(3).toDouble(),
                      args.value(4).toInt());
    const QHostAddress address(args.value(5, QStringLiteral("127.0.0.1")));
    if (!relay.listen(quint16(args.value(1).toUInt()), address)) return 1;
    QTextStream(stdout) << "relay on " << address.toString() << ":" << relay.port() << Qt::endl;
    // What crossed the link each second, each way, in Mbit/s (a line only when
    // something did).
    QTimer meter;
    qint64 up = 0;
    qint64 down = 0;
    QObject::connect(&meter, &QTimer::timeout, [&] {
      const qint64 u = relay.carriedUp() - up;
      const qint64 d = relay.carriedDown() - down;
      up += u;
      down += d;
      if (u > 0 || d > 0) {
        QTextStream(stdout) << "carried " << QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss"))
                            << " up " << double(u) * 8 / 1e6 << " down " << double(d) * 8 / 1e6 << Qt::endl;
      }
    });
    meter.start(1000);
    return app.exec();
  }
  if (mode == QStringLiteral("serve")) {
    tamrik::test::HttpTestServer server{QHostAddress(args.value(1))};
    routeSpeed(server);
    QTextStream(stdout) << "speed server on " << server.baseUrl() << "\n";
    return app.exec();
  }
  return runTable(args);
}

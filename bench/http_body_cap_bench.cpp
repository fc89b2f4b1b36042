/*
 * Measures how the HTTP GET transport holds up against a loopback server that streams a 1 GiB
 * body. EndlessServer listens on a kernel-chosen port and serves one connection on its own thread.
 * It reads the request head, sends headers with or without Content-Length, then writes 64 KiB
 * pieces until the body is done or the client stops reading. The benchmark awaits performGet on a
 * local event loop. It reports the growth in peak resident memory, how much the server sent, and
 * the outcome message as the label.
 */
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <atomic>
#include <thread>

#include "common/errors.h"
#include "servers/network/http_transport.h"

namespace {

using namespace tamrik;

// Reuses a QCoreApplication that already exists, otherwise makes one once.
QCoreApplication& application() {
  if (auto* existing = QCoreApplication::instance()) return *existing;
  static int argc = 1;
  static char name[] = "tamrik-bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

// ru_maxrss is the process's peak, in KiB on Linux. A difference of two peaks stays at 0 if an
// earlier run already went higher.
qint64 peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A hostile server on its own thread: answers one request with a 1 GiB body as
// fast as the connection takes it, with or without declaring its length.
class EndlessServer {
 public:
  // The zeroed address asks for port 0, so the kernel picks a free port, and getsockname reads it
  // back.
  explicit EndlessServer(bool declareLength) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(m_listen, 1);
    socklen_t length = sizeof(address);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // The thread starts last, so serve sees m_listen and m_port already set.
    m_thread = std::thread([this, declareLength] { serve(declareLength); });
  }
  // Join waits for serve to end: the body is sent in full, or a send fails once the client closes.
  ~EndlessServer() {
    m_thread.join();
    ::close(m_listen);
  }
  quint16 port() const { return m_port; }
  qint64 sent() const { return m_sent.load(); }

 private:
  void serve(bool declareLength) {
    constexpr qint64 kBody = 1024LL * 1024 * 1024;
    const int connection = ::accept(m_listen, nullptr, nullptr);
    if (connection < 0) return;
    QByteArray request;
    char buffer[4096];
    // Reads only up to the blank line that ends the head; what comes after it is ignored.
    while (!request.contains("\r\n\r\n")) {
      const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      request.append(buffer, n);
    }
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    if (declareLength) head += "Content-Length: " + QByteArray::number(kBody) + "\r\n";
    head += "\r\n";
    ::send(connection, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
    const QByteArray piece(64 * 1024, 'x');
    qint64 left = kBody;
    while (left > 0) {
      const ssize_t n = ::send(connection, piece.constData(), size_t(std::min<qint64>(left, piece.size())), MSG_NOSIGNAL);
      if (n <= 0) break;  // the client gave up
      left -= n;
      m_sent += n;
    }
    ::close(connection);
  }

  int m_listen = -1;
  quint16 m_port = 0;
  std::thread m_thread;
  // Atomic because the serving thread adds to it while the benchmark thread reads it.
  std::atomic<qint64> m_sent{0};
};

// Reads a 1 GiB body against the 16 MiB cap and reports how far the peak
// memory of the process grew and how much the server got to send.
void BM_EndlessBodyAgainstTheCap(benchmark::State& state) {
  application();
  const bool declareLength = state.range(0) != 0;
  for (auto _ : state) {
    const qint64 before = peakRssKiB();
    EndlessServer server(declareLength);
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QString outcome;
    bool done = false;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<> {
      try {
        const QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.port())));
        // Default limits: the cap under test is whatever HttpLimits holds by default.
        const HttpLimits limits;
        co_await performGet(&manager, request, limits);
        outcome = QStringLiteral("read to the end");
      } catch (const AppError& e) {
        outcome = e.message();
      }
      done = true;
      loop.quit();
    };
    auto task = run();
    // Skips the loop if the task has already finished.
    if (!done) loop.exec();
    state.counters["peak_rss_growth_MiB"] = double(peakRssKiB() - before) / 1024.0;
    state.counters["server_sent_MiB"] = double(server.sent()) / (1024.0 * 1024.0);
    state.SetLabel(outcome.left(48).toStdString());
  }
}
// Arg 0 sends no Content-Length; 1 declares the full 1 GiB.
BENCHMARK(BM_EndlessBodyAgainstTheCap)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

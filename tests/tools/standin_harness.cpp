#include "standin_harness.h"

#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroIODevice>
#include <QElapsedTimer>
#include <QTcpSocket>

#include "support/async_test.h"

namespace tamrik::test {

// An unset or empty TAMRIK_BINARY_DIR falls back to the compile-time TAMRIK_STANDIN_CORE path;
// otherwise the path is built under that folder, with .exe added on Windows.
QString standinBinary() {
  const QString buildDir = qEnvironmentVariable("TAMRIK_BINARY_DIR");
  if (buildDir.isEmpty()) return QStringLiteral(TAMRIK_STANDIN_CORE);
  QString path = buildDir + QStringLiteral("/tools/singbox-standin/sing-box");
#ifdef Q_OS_WIN
  path += QStringLiteral(".exe");
#endif
  return path;
}

// Port 0 lets the system pick a free port. The probe server is destroyed on return, which closes
// the listener so the caller can bind that port.
quint16 freeLoopbackPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// setEnv and removeEnv edit this copy, and start applies it, so changes made after start do not
// reach the running process.
StandinProcess::StandinProcess() : m_env(QProcessEnvironment::systemEnvironment()) {
  m_env.insert(QStringLiteral("ENABLE_DEPRECATED_LEGACY_DNS_SERVERS"), QStringLiteral("true"));
  m_env.insert(QStringLiteral("ENABLE_DEPRECATED_MISSING_DOMAIN_RESOLVER"), QStringLiteral("true"));
  m_process.setProcessChannelMode(QProcess::MergedChannels);
  // Complete lines move to m_lines and the rest waits in m_partial. For example "a\nb" yields line
  // "a" and keeps "b" until its newline arrives, so a last line with no newline never appears in
  // lines() or output().
  QObject::connect(&m_process, &QProcess::readyRead, [this] {
    m_partial += m_process.readAll();
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
      m_lines.append(QString::fromUtf8(m_partial.left(end)));
      m_partial.remove(0, end + 1);
    }
  });
}

// Kills and waits up to 3 s so the child does not outlive the test object.
StandinProcess::~StandinProcess() {
  if (m_process.state() != QProcess::NotRunning) {
    m_process.kill();
    m_process.waitForFinished(3000);
  }
}

void StandinProcess::writeConfig(const QByteArray& json) { writeAll(configPath(), json); }

// The environment and working folder must be set before QProcess::start. The waitForStarted result
// is not checked, so a failed start shows up through running().
void StandinProcess::start(const QStringList& arguments) {
  m_process.setProcessEnvironment(m_env);
  m_process.setWorkingDirectory(m_dir.path());
  m_process.start(standinBinary(), arguments);
  m_process.waitForStarted(tamrik::test::kHangLimitMs);
}

// Returns nullopt when the limit passes, -1 for a crash or kill, and otherwise the exit code. The
// short spin lets queued readyRead signals append the final output.
std::optional<int> StandinProcess::waitForExit(std::chrono::milliseconds limit) {
  if (!spinUntil([this] { return m_process.state() == QProcess::NotRunning; }, limit)) return std::nullopt;
  spinFor(std::chrono::milliseconds(20));  // the last output lines
  return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

// The match runs on the joined output, so part may lie inside one complete line or span two of
// them through the joining newline.
bool StandinProcess::waitForLine(const QString& part, std::chrono::milliseconds limit) {
  return spinUntil([&] { return output().contains(part); }, limit);
}

// The arg(secret, server) call fills %3 and %4 in one pass, so text inside secret is not
// substituted again. Every value goes into the JSON as it is, so values must need no escaping.
QByteArray proxyModeConfig(quint16 mixedPort, quint16 apiPort, const QString& secret, const QString& server,
                           int serverPort) {
  return QStringLiteral(R"({
  "log": {"level": "info", "timestamp": false},
  "dns": {"servers": [{"tag": "dns-remote", "address": "tls://1.1.1.1", "detour": "proxy"}]},
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": %1}],
  "outbounds": [
    {"type": "vless", "tag": "proxy", "server": "%4", "server_port": %5, "uuid": "x"},
    {"type": "direct", "tag": "direct"}
  ],
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:%2", "secret": "%3"},
                   "cache_file": {"enabled": true}}
})")
      .arg(mixedPort)
      .arg(apiPort)
      .arg(secret, server)
      .arg(serverPort)
      .toUtf8();
}

QByteArray tunModeConfig(quint16 apiPort, const QString& stack, const QString& interfaceName) {
  // An empty name leaves %1 blank and omits the key. Otherwise the key comes with a trailing comma
  // so it can precede "address".
  const QString name = interfaceName.isEmpty() ? QString() : QStringLiteral("\"interface_name\": \"%1\", ").arg(interfaceName);
  return QStringLiteral(R"({
  "log": {"level": "warn"},
  "inbounds": [{"type": "tun", "tag": "tun-in", %1"address": ["100.64.20.1/24", "fd52:1:2::1/120"],
                "mtu": 1400, "auto_route": true, "stack": "%2"}],
  "outbounds": [{"type": "vless", "tag": "proxy", "server": "203.0.113.10", "server_port": 443},
                {"type": "direct", "tag": "direct"}],
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:%3"}}
})")
      .arg(name, stack)
      .arg(apiPort)
      .toUtf8();
}

// Returns an empty array when the connection is refused or is not made within limit. The same
// clock covers both the connect and the read, so the limit bounds the whole exchange.
QCoro::Task<QByteArray> exchange(quint16 port, QByteArray request, std::function<bool(const QByteArray&)> enough,
                                 std::chrono::milliseconds limit) {
  QTcpSocket socket;
  QElapsedTimer clock;
  clock.start();
  // Polled, so a refused connection ends the wait at once.
  socket.connectToHost(QHostAddress::LocalHost, port);
  // An UnconnectedState after connectToHost means the attempt failed, which is checked every 2 ms.
  while (socket.state() != QAbstractSocket::ConnectedState) {
    if (socket.state() == QAbstractSocket::UnconnectedState || clock.elapsed() >= limit.count()) co_return {};
    co_await sleepFor(std::chrono::milliseconds(2));
  }
  socket.write(request);
  QByteArray received;
  // The loop stops when enough holds, when the peer has closed and nothing is buffered, or when no
  // data arrives within the remaining time.
  while (clock.elapsed() < limit.count()) {
    if (enough && enough(received)) break;
    if (socket.bytesAvailable() == 0) {
      if (socket.state() != QAbstractSocket::ConnectedState) break;
      // At least 1 ms, so the wait never gets a zero or negative timeout.
      const auto left = std::chrono::milliseconds(qMax<qint64>(1, limit.count() - clock.elapsed()));
      auto device = qCoro(socket);
      if (!co_await device.waitForReadyRead(left)) {
        received += socket.readAll();
        break;
      }
    }
    received += socket.readAll();
  }
  socket.abort();
  co_return received;
}

QCoro::Task<QByteArray> apiGet(quint16 port, const QByteArray& path, const QByteArray& secret) {
  // No enough predicate is passed, so the reply is complete only when the server closes or the
  // default 3 s limit of exchange runs out.
  QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/json\r\n";
  if (!secret.isEmpty()) request += "Authorization: Bearer " + secret + "\r\n";
  request += "\r\n";
  co_return co_await exchange(port, request);
}

// From "HTTP/1.1 200 OK" the second space-separated field gives 200. Empty input splits into one
// part and yields 0.
int statusOf(const QByteArray& response) {
  const QList<QByteArray> parts = response.left(response.indexOf("\r\n")).split(' ');
  return parts.size() >= 2 ? parts[1].toInt() : 0;
}

// Everything after the first blank line is returned as it is. The result is empty when no header
// end was received.
QByteArray bodyOf(const QByteArray& response) {
  const qsizetype end = response.indexOf("\r\n\r\n");
  return end < 0 ? QByteArray() : response.mid(end + 4);
}

// Each connection has its own buffer, kept alive by the handler's copy of the shared pointer. A
// request is answered once its header end arrives, and the connection is then closed, so any
// request body is only counted. Each socket deletes itself on disconnect.
LoopbackHttpServer::LoopbackHttpServer(QByteArray body) : m_body(std::move(body)) {
  m_server.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        const QByteArray data = socket->readAll();
        *m_received += data.size();
        *buffer += data;
        if (buffer->contains("\r\n\r\n")) {
          buffer->clear();
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                        QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
          socket->disconnectFromHost();
        }
      });
    }
  });
}

}  // namespace tamrik::test

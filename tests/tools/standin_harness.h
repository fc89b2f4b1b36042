#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <optional>

#include "support/temp_dir.h"

namespace tamrik::test {

// The built stand-in core.
QString standinBinary();

// A loopback port nothing listens on right now.
quint16 freeLoopbackPort();

// Runs the stand-in core on a configuration of the test's making, in a
// temporary working folder, and gathers its output lines.
class StandinProcess {
 public:
  StandinProcess();
  ~StandinProcess();

  QString workDir() const { return m_dir.path(); }
  QString configPath() const { return m_dir.file(QStringLiteral("sing-box-config.json")); }
  void writeConfig(const QByteArray& json);
  void setEnv(const QString& name, const QString& value) { m_env.insert(name, value); }
  void removeEnv(const QString& name) { m_env.remove(name); }
  void start(const QStringList& arguments);
  void startWithConfig() { start({QStringLiteral("run"), QStringLiteral("-c"), configPath()}); }

  // Waits (spinning the event loop) until the process has ended; its exit code.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool waitForLine(const QString& part, std::chrono::milliseconds limit = std::chrono::seconds(5));
  bool running() const { return m_process.state() != QProcess::NotRunning; }
  qint64 pid() const { return m_process.processId(); }
  QStringList lines() const { return m_lines; }
  QString output() const { return m_lines.join(u'\n'); }
  QProcess& process() { return m_process; }

 private:
  TempDir m_dir;
  QProcessEnvironment m_env;
  QProcess m_process;
  QByteArray m_partial;
  QStringList m_lines;
};

// A minimal configuration of the shape the runtime writes: one mixed inbound, the
// controller API with a secret, a proxy outbound and direct.
QByteArray proxyModeConfig(quint16 mixedPort, quint16 apiPort, const QString& secret,
                           const QString& server = QStringLiteral("203.0.113.10"), int serverPort = 443);
QByteArray tunModeConfig(quint16 apiPort, const QString& stack, const QString& interfaceName);

// Connects to 127.0.0.1:port, sends the bytes and reads until the peer closes,
// until `enough` holds for what arrived, or until the limit.
QCoro::Task<QByteArray> exchange(quint16 port, QByteArray request,
                                 std::function<bool(const QByteArray&)> enough = {},
                                 std::chrono::milliseconds limit = std::chrono::seconds(3));

// GET to the controller API, with the bearer secret when one is given.
QCoro::Task<QByteArray> apiGet(quint16 port, const QByteArray& path, const QByteArray& secret = {});

int statusOf(const QByteArray& response);
QByteArray bodyOf(const QByteArray& response);

// An HTTP server on loopback answering every request with the same body; counts
// the bytes it received.
class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(QByteArray body);
  quint16 port() const { return m_server.serverPort(); }
  qint64 bytesReceived() const { return *m_received; }

 private:
  QTcpServer m_server;
  QByteArray m_body;
  std::shared_ptr<qint64> m_received = std::make_shared<qint64>(0);
};

}  // namespace tamrik::test

#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>

namespace tamrik {

// One timed TCP connection attempt, name resolution included. The stopwatch
// starts right before the connect and stops in the socket's own `connected`
// handler, so the figure holds only the work of the thread the probe lives in:
// run it on a thread that does nothing else and a busy window cannot add to it.
//
// The socket connects directly: a latency probe measures the path to the server
// itself, and asking the platform for a proxy per socket costs more than many a
// connect (while connected in proxy mode the system proxy points at our own core
// anyway).
class TcpProbe : public QObject {
  Q_OBJECT
 public:
  // How long closing a connected socket may take before it is dropped.
  static constexpr std::chrono::milliseconds kCloseAllowance{300};

  TcpProbe(QString host, quint16 port, std::chrono::milliseconds timeout, QObject* parent = nullptr);
  // A probe destroyed before its end (with the thread that runs it) reports none.
  ~TcpProbe() override;

  // Starts the attempt; `finished` follows once, possibly from within this call.
  void start();
  // Ends an attempt still running with -1.
  void abort();

  const QTcpSocket& socket() const { return m_socket; }

 signals:
  // The whole milliseconds until connected (at least 1), given once the socket is
  // closed again; -1 for any failure, time-out or abort.
  void finished(int latencyMs);

 private:
  void onConnected();
  void finish(int latencyMs);

  QString m_host;
  quint16 m_port;
  std::chrono::milliseconds m_timeout;
  QTcpSocket m_socket;
  QTimer m_limit;
  QElapsedTimer m_stopwatch;
  int m_elapsed = -1;  // set once connected
  bool m_finished = false;
};

}  // namespace tamrik

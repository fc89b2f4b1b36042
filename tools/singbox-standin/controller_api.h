#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include "http_head.h"
#include "standin_config.h"
#include "standin_options.h"

namespace standin {

// The controller API of the real core, as far as the runtime uses it:
// GET /connections (totals), the endless GET /traffic stream (rates) and
// GET /proxies/{name}/delay (a test of one outbound). A configured secret is
// required as "Authorization: Bearer <secret>" on every request.
class ControllerApi : public QObject {
  Q_OBJECT
 public:
  ControllerApi(const Config& config, const Options& options, TrafficCounters& counters, QObject* parent = nullptr);
  bool listen(const QHostAddress& address, quint16 port, QString* error);

 private:
  void onNewConnection();
  void onRequest(QTcpSocket* socket, const HttpHead& head);
  void reply(QTcpSocket* socket, int status, const QByteArray& body);
  void serveTraffic(QTcpSocket* socket);
  void serveDelay(QTcpSocket* socket, const QString& name, const QUrlQuery& query);
  void finishDelay(QPointer<QTcpSocket> socket, const QElapsedTimer& started, bool ok, bool timedOut);

  const Config& m_config;
  const Options& m_options;
  TrafficCounters& m_counters;
  QTcpServer m_server;
};

}  // namespace standin

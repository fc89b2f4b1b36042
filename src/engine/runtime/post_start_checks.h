#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "common/json.h"

namespace tamrik {

struct RawProbeTarget {
  QString host;
  quint16 port = 0;
};

// Where the post-start checks look for the internet. The defaults are public
// hosts; tests point every one of them at loopback.
struct ConnectivityTargets {
  // The seven connectivity endpoints, probed in parallel.
  QStringList urls;
  // Raw TCP targets, tried in order (TUN mode only).
  QList<RawProbeTarget> rawTargets;
  // The address the core itself fetches through the proxy outbound to prove the
  // server answers (controller API delay test).
  QString outboundTestUrl;

  static ConnectivityTargets publicDefaults();
};

// A TCP connect to host:port within the limit; the socket is dropped at once.
QCoro::Task<bool> tcpConnects(QString host, quint16 port, std::chrono::milliseconds limit);

// One connectivity endpoint: a GET with "user-agent: tamrik-desktop-probe" through
// the HTTP proxy 127.0.0.1:proxyPort, or direct without one. Any status from 200
// to 499 counts as reachable. Redirects follow Qt's default policy (no downgrade
// from https to http).
QCoro::Task<bool> probeInternetUrl(QString url, std::optional<int> proxyPort);
// All endpoints at once; true when any of them answered.
QCoro::Task<bool> probeInternet(QStringList urls, std::optional<int> proxyPort);
// The raw targets in order, 1200 ms each; true on the first connect.
QCoro::Task<bool> probeRawInternetSocket(QList<RawProbeTarget> targets);
// A SOCKS5 greeting offering "no authentication": true when the reply is 5 and
// anything but 255.
QCoro::Task<bool> probeSocks5(int port);

// One controller API answer.
struct ControllerReply {
  int status = 0;  // 0: no answer
  QByteArray body;
};

// GET http://127.0.0.1:<apiPort><path> with "accept: application/json" and the
// per-run bearer secret. With firstLineOnly the body is cut after its first
// complete line and the request closed: the traffic endpoint streams forever.
// connectLimit bounds the wait for the answer's head, idleLimit every wait for
// more of the body, totalLimit the whole request.
QCoro::Task<ControllerReply> controllerGet(int apiPort, QString path, QString secret, bool firstLineOnly,
                                           std::chrono::milliseconds connectLimit = std::chrono::seconds(2),
                                           std::chrono::milliseconds idleLimit = std::chrono::seconds(2),
                                           std::chrono::milliseconds totalLimit = std::chrono::seconds(4));

// _controllerJson: a 2xx answer whose body is a JSON object.
QCoro::Task<std::optional<Json>> controllerJson(int apiPort, QString path, QString secret, bool firstLineOnly);

// The core's own test of one outbound: GET /proxies/<tag>/delay?url=..&timeout=..;
// the delay in milliseconds of a 2xx answer carrying one, else none.
QCoro::Task<std::optional<int>> outboundDelay(int apiPort, QString secret, QString outboundTag, QString url,
                                              std::chrono::milliseconds limit);
// True when outboundDelay gives a delay.
QCoro::Task<bool> testOutboundDelay(int apiPort, QString secret, QString outboundTag, QString url,
                                    std::chrono::milliseconds limit);

}  // namespace tamrik

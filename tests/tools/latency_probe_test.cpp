// The controller's published latencies, read through the developer probe right
// after its controller starts, name the same servers reachable as the probe's
// own ping does, also while the probe's event loop is kept busy.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <memory>
#include <vector>

#include "probe_runner.h"
#include "support/app_home.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {

using tamrik::test::HttpTestServer;
using tamrik::test::ProbeRun;
using tamrik::test::runProbe;
using tamrik::test::ScriptedResponse;

// "NAME" to "N ms" or "failed (no TCP connection)", one line each.
QMap<QString, QString> latencyLines(const QString& output) {
  QMap<QString, QString> lines;
  for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
    const qsizetype gap = line.indexOf(QStringLiteral("  "));
    if (gap > 0) lines.insert(line.left(gap), line.mid(gap + 2));
  }
  return lines;
}

bool isFigure(const QString& answer) {
  return answer.endsWith(QStringLiteral(" ms")) && answer.split(u' ')[0].toInt() >= 1;
}

TEST(LatencyProbe, TheControllersFiguresCoverTheSameServersAsThePing) {
  std::vector<std::unique_ptr<QTcpServer>> listeners;
  QStringList targets;
  for (int i = 0; i < 3; ++i) {
    listeners.push_back(std::make_unique<QTcpServer>());
    ASSERT_TRUE(listeners.back()->listen(QHostAddress::LocalHost, 0));
    targets << QStringLiteral("127.0.0.1:%1").arg(listeners.back()->serverPort());
  }
  const QString closed = QStringLiteral("127.0.0.1:%1").arg(HttpTestServer::closedPort());
  targets << closed;
  QByteArray body;
  for (int i = 0; i < targets.size(); ++i) {
    // Each server is named by its target, as the ping names them.
    body +=
        QStringLiteral("vless://1111111%1-2222-3333-4444-555555555555@%2?encryption=none&security=none&type=tcp#%2\n")
            .arg(i)
            .arg(targets[i])
            .toUtf8();
  }
  HttpTestServer subs;
  subs.route(QStringLiteral("/sub"), ScriptedResponse::text(200, body));

  const ProbeRun ping = runProbe(QStringList{QStringLiteral("ping")} + targets);
  ASSERT_EQ(ping.exitCode, 0) << ping.output.toStdString();
  const QMap<QString, QString> pinged = latencyLines(ping.output);
  ASSERT_EQ(pinged.keys(), [&] {
    QStringList sorted = targets;
    sorted.sort();
    return sorted;
  }());

  for (const QString& busy : {QStringLiteral("--busy-ms=0"), QStringLiteral("--busy-ms=50")}) {
    SCOPED_TRACE(busy.toStdString());
    tamrik::test::TempDir home;
    const ProbeRun run = runProbe({QStringLiteral("latency"), subs.url(QStringLiteral("/sub")), busy},
                                  tamrik::test::appHomeEnvironment(home));
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QMap<QString, QString> published = latencyLines(run.output);
    ASSERT_EQ(published.keys(), pinged.keys()) << run.output.toStdString();
    for (const QString& target : targets) {
      SCOPED_TRACE(target.toStdString());
      EXPECT_EQ(isFigure(published[target]), target != closed) << published[target].toStdString();
      EXPECT_EQ(isFigure(pinged[target]), target != closed) << pinged[target].toStdString();
    }
  }
}

}  // namespace

#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <optional>

#include "support/async_test.h"

namespace tamrik::test {

struct ProbeRun {
  int exitCode = -1;
  QString output;  // standard output and error, merged
};

// Runs the developer probe to its end while this process keeps serving on loopback,
// in the given environment (this process's one when none is given).
inline ProbeRun runProbe(const QStringList& arguments, std::optional<QProcessEnvironment> environment = std::nullopt) {
  using namespace std::chrono_literals;
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  QProcessEnvironment env = environment.value_or(QProcessEnvironment::systemEnvironment());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(TAMRIK_PROBE), arguments);
  EXPECT_TRUE(process.waitForStarted(tamrik::test::kHangLimitMs));
  EXPECT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60s));
  return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

}  // namespace tamrik::test

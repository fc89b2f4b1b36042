// The user's own system-proxy settings survive a run that is killed while it is
// connected. Real processes all the way: the developer probe connects through the
// stand-in core and the stand-in Windows tools in a home of the test's own and is
// killed with SIGKILL while connected, and its core ends with it; then the real
// executable starts in the same home, and its start-up alone (no connect) puts
// every value back.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>

#include "platform/qprocess_command_runner.h"
#include "platform/windows_tools_standin.h"
#include "support/app_home.h"
#include "support/async_test.h"
#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tamrik::WindowsRegistryValue;

// Cores still running from under the folder.
QList<qint64> coresUnder(const QString& folder) {
  QList<qint64> found;
  for (const tamrik::HostProcessInfo& p : tamrik::listHostProcesses()) {
    if (!p.executablePath.isEmpty() && p.executablePath.startsWith(folder)) found << p.pid;
  }
  return found;
}

TEST(SystemProxyAfterKill, EveryUserValueIsBackAfterTheNextStart) {
  tamrik::test::TempDir home;
  const QProcessEnvironment env = tamrik::test::appHomeEnvironment(home);
  const QString support = tamrik::test::appHomeSupportFolder(home);
  QDir().mkpath(support);
  tamrik::WindowsToolsStandIn settings(std::make_unique<tamrik::QProcessCommandRunner>(),
                                       QDir(support).filePath(QStringLiteral("windows_internet_settings.json")));
  const QList<std::pair<QString, WindowsRegistryValue>> users{
      {QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")}},
      {QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QStringLiteral("proxy.corp:8080")}},
      {QStringLiteral("ProxyOverride"), {QStringLiteral("REG_SZ"), QStringLiteral("*.corp;<local>")}},
      {QStringLiteral("AutoDetect"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")}},
      {QStringLiteral("AutoConfigURL"), {QStringLiteral("REG_SZ"), QStringLiteral("http://wpad.corp/proxy.pac")}},
  };
  for (const auto& [name, value] : users) settings.setValue(name, value);

  // One server, on loopback, that accepts connections (the core's own server check).
  tamrik::test::HttpTestServer subs;
  const QString link = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:%1"
                                      "?type=tcp&security=none#Loopback")
                           .arg(subs.port());
  subs.route(QStringLiteral("/sub"), tamrik::test::ScriptedResponse::text(200, link.toUtf8()));

  QProcess probe;
  probe.setProcessEnvironment(env);
  probe.setWorkingDirectory(home.path());
  probe.setProcessChannelMode(QProcess::MergedChannels);
  probe.start(QStringLiteral(TAMRIK_PROBE), {QStringLiteral("connect"), subs.url(QStringLiteral("/sub")),
                                              QStringLiteral("--core"), QStringLiteral(TAMRIK_STANDIN_CORE)});
  ASSERT_TRUE(probe.waitForStarted(tamrik::test::kHangLimitMs));
  QByteArray output;
  const bool connected = tamrik::test::spinUntil(
      [&] {
        output += probe.readAll();
        return output.contains("\nserver: ") || probe.state() == QProcess::NotRunning;
      },
      60s);
  ASSERT_TRUE(connected && probe.state() == QProcess::Running) << output.toStdString();
  ASSERT_EQ(settings.value(QStringLiteral("ProxyEnable"))->data, QStringLiteral("1"));
  ASSERT_TRUE(settings.value(QStringLiteral("ProxyServer"))->data.startsWith(QStringLiteral("http=127.0.0.1:")));
  ASSERT_FALSE(settings.value(QStringLiteral("AutoConfigURL")));

  ::kill(static_cast<pid_t>(probe.processId()), SIGKILL);
  ASSERT_TRUE(probe.waitForFinished(10'000));
  const QString runtimeFolder = QDir(support).filePath(QStringLiteral("tamrik_core"));
  // The killed run could end nothing itself: its core ends with it all the same.
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return coresUnder(runtimeFolder).isEmpty(); }, 20s));

  QProcess app;
  app.setProcessEnvironment(env);
  app.setWorkingDirectory(home.path());
  app.setProcessChannelMode(QProcess::MergedChannels);
  app.start(QStringLiteral(TAMRIK_APP_EXECUTABLE), QStringList());
  ASSERT_TRUE(app.waitForStarted(10'000));
  const auto back = [&] {
    for (const auto& [name, value] : users) {
      if (settings.value(name) != value) return false;
    }
    return !QFile::exists(QDir(support).filePath(QStringLiteral("system_proxy_snapshot.json"))) &&
           coresUnder(runtimeFolder).isEmpty();
  };
  const bool restored = tamrik::test::spinUntil([&] { return back() || app.state() == QProcess::NotRunning; }, 30s);
  const bool stillRunning = app.state() == QProcess::Running;

  app.terminate();
  if (!app.waitForFinished(20'000)) app.kill();
  app.waitForFinished(tamrik::test::kHangLimitMs);
  // Whatever the outcome, no core of this test outlives it.
  for (const qint64 pid : coresUnder(runtimeFolder)) ::kill(static_cast<pid_t>(pid), SIGKILL);

  EXPECT_TRUE(restored && stillRunning) << app.readAll().toStdString();
  for (const auto& [name, value] : users) {
    const auto now = settings.value(name);
    EXPECT_EQ(now, value) << name.toStdString() << " is " << (now ? now->data.toStdString() : "absent");
  }
  EXPECT_TRUE(coresUnder(runtimeFolder).isEmpty());
}

}  // namespace

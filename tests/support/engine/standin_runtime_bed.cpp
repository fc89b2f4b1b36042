#include "support/engine/standin_runtime_bed.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include "platform/qprocess_command_runner.h"

namespace tamrik::test {

QList<qint64> processesUnder(const QString& folder) {
  QList<qint64> found;
  // The /proc exe links are resolved paths, so the folder is canonicalised to compare like with
  // like; a folder that does not exist gives an empty path and no ids.
  const QString canonical = QDir(folder).canonicalPath();
  if (canonical.isEmpty()) return found;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    if (!ok) continue;
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(entry));
    if (!exe.startsWith(canonical)) continue;
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(entry));
    const qsizetype close = stat.lastIndexOf(')');
    // The state letter sits two bytes past the last ')' that closes the command name, so a name
    // containing ')' cannot shift it; a Z there marks a zombie, which is skipped.
    if (close > 0 && stat.mid(close + 2, 1) != "Z") found.append(pid);
  }
  return found;
}

StandinRuntimeBed::StandinRuntimeBed() {
  clearStandinSwitches();
  // The runtime's TUN attempts are tried against a core that can open the device:
  // the stand-in pretends to. A test of its refusal unsets this.
  qputenv("FAKE_SING_BOX_TUN", "pretend");
  // Every application path is derived from the temporary root, so the test never touches the
  // user's real folders.
  paths = AppPaths::underRoot(root.path());
  const QString coreDir = QDir(paths.executableDir).filePath(QStringLiteral("core"));
  QDir().mkpath(coreDir);
  // A failed copy is only remembered here; installed() turns it into a failure that the fixture
  // checks in SetUp.
  m_coreCopied =
      QFile::copy(QStringLiteral(TAMRIK_STANDIN_CORE), QDir(coreDir).filePath(QStringLiteral("sing-box.exe")));
  writeAll(QDir(coreDir).filePath(QStringLiteral("wintun.dll")), "stand-in driver");
  tools = std::make_shared<WindowsToolsStandIn>(std::make_unique<QProcessCommandRunner>(),
                                                WindowsToolsStandIn::settingsFileFor(paths));

  probes.route(QStringLiteral("/generate_204"), ScriptedResponse::text(204, ""));
  settings.targets.urls = {probes.url(QStringLiteral("/generate_204"))};
  settings.targets.rawTargets = {{QStringLiteral("127.0.0.1"), probes.port()}};
  settings.targets.outboundTestUrl = probes.url(QStringLiteral("/generate_204"));
  settings.proxyPortFirst = proxyPorts.base();
  settings.apiPortFirst = apiPorts.base();
  settings.apiPortFallbackFirst = apiFallbackPorts.base();
  settings.postConnectPause = std::chrono::milliseconds(50);
  // The elevation probe always answers true, so the runtime goes on as if elevated.
  settings.elevationProbe = []() -> QCoro::Task<std::optional<bool>> { co_return true; };
}

StandinRuntimeBed::~StandinRuntimeBed() { clearStandinSwitches(); }

::testing::AssertionResult StandinRuntimeBed::installed() const {
  if (!m_coreCopied) return ::testing::AssertionFailure() << "the stand-in core could not be copied";
  // A block base of 0 means that block could not be reserved.
  if (proxyPorts.base() == 0 || apiPorts.base() == 0 || apiFallbackPorts.base() == 0) {
    return ::testing::AssertionFailure() << "no free block of loopback ports";
  }
  return ::testing::AssertionSuccess();
}

QString StandinRuntimeBed::runtimeFile(const QString& name) const {
  return QDir(paths.appSupportDir).filePath(QStringLiteral("tamrik_core/") + name);
}

bool StandinRuntimeBed::noCoreLeft() const {
  return processesUnder(QDir(paths.appSupportDir).filePath(QStringLiteral("tamrik_core"))).isEmpty();
}

void StandinRuntimeBed::clearStandinSwitches() {
  // The keys come from a snapshot of the environment, so unsetting variables inside the loop does
  // not disturb the iteration.
  for (const QString& name : QProcessEnvironment::systemEnvironment().keys()) {
    if (name.startsWith(QStringLiteral("FAKE_SING_BOX_"))) qunsetenv(name.toLocal8Bit().constData());
  }
}

}  // namespace tamrik::test

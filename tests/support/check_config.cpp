/*
 * Finds and runs the core's configuration checker for tests. A missing checker, or one that exits
 * with 2 (it cannot run here), is a skip on a developer machine and a test failure under CI.
 * checkConfigFiles ties findCheckConfig and runCheckConfig together and makes that choice.
 */
#include "support/check_config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace tamrik::test {

namespace {
// Only "true" in any case counts; other values such as "1" do not.
bool underCi() { return qEnvironmentVariable("CI").compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0; }
}  // namespace

QString sourceDirOr(const char* fallback) {
  const QString fromEnv = qEnvironmentVariable("TAMRIK_SOURCE_DIR");
  return fromEnv.isEmpty() ? QString::fromUtf8(fallback) : fromEnv;
}

QString findCheckConfig(const QString& sourceDir) {
  QDir dir(sourceDir);
  // Starts one level above sourceDir and climbs at most four levels, stopping early when cdUp
  // fails at the root.
  for (int depth = 0; depth < 4 && dir.cdUp(); ++depth) {
    const QString candidate = dir.filePath(QStringLiteral("shared/singbox/check-config"));
    if (QFileInfo(candidate).isExecutable()) return candidate;
  }
  return {};
}

CheckConfigRun runCheckConfig(const QString& checker, const QStringList& files) {
  QProcess process;
  process.start(checker, files);
  // A checker still running after 60 s gives exit code -1 and this text.
  if (!process.waitForFinished(60000)) return {-1, QStringLiteral("validator did not finish")};
  // Standard output comes first, then standard error, in one text.
  return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

std::optional<CheckConfigRun> checkConfigFiles(const QString& sourceDir, const QStringList& files) {
  const QString checker = findCheckConfig(sourceDir);
  if (checker.isEmpty()) {
    if (!underCi()) return std::nullopt;
    ADD_FAILURE() << "../shared/singbox/check-config is missing next to the repository";
    // An empty run (exit code -1) instead of none, so the caller does not skip after the failure.
    return CheckConfigRun{};
  }
  CheckConfigRun run = runCheckConfig(checker, files);
  // Exit code 2 means the checker cannot run on this machine, so the caller skips outside CI.
  if (run.exitCode == 2 && !underCi()) return std::nullopt;
  if (run.exitCode == 2 || run.exitCode < 0) ADD_FAILURE() << "the configuration checker cannot run: " << run.output.toStdString();
  return run;
}

}  // namespace tamrik::test

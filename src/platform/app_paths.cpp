/*
 * Builds the set of folders the app uses, either from the host's standard locations or all under
 * one root, making the support folder owner-only in both cases.
 */
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include "platform/owner_only_files.h"

namespace tamrik {

AppPaths AppPaths::fromSystem() {
  AppPaths p;
  p.appSupportDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // When Qt reports no writable data location, ".tamrik" in the home folder is used.
  if (p.appSupportDir.isEmpty()) p.appSupportDir = QDir::home().filePath(QStringLiteral(".tamrik"));
  // Other users may not even list what the application keeps.
  ensureOwnerOnlyFolder(p.appSupportDir);
  // Without a QCoreApplication the binary's folder cannot be asked for, so the current folder is
  // used.
  p.executableDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
  p.workingDir = QDir::currentPath();
  p.tempDir = QDir::tempPath();
  return p;
}

AppPaths AppPaths::underRoot(const QString& root) {
  const QDir dir(root);
  AppPaths p;
  p.appSupportDir = dir.filePath(QStringLiteral("support"));
  p.executableDir = dir.filePath(QStringLiteral("bin"));
  p.workingDir = dir.filePath(QStringLiteral("work"));
  p.tempDir = dir.filePath(QStringLiteral("tmp"));
  ensureOwnerOnlyFolder(p.appSupportDir);
  // Only underRoot creates the other folders; fromSystem takes the host's as they are.
  for (const auto& d : {p.executableDir, p.workingDir, p.tempDir}) QDir().mkpath(d);
  return p;
}

QString AppPaths::supportFile(const QString& relative) const {
  // cleanPath folds "." and ".." segments, so "logs/../app.json" lands directly in the support
  // folder; an absolute argument replaces the folder entirely.
  return QDir::cleanPath(QDir(appSupportDir).filePath(relative));
}

}  // namespace tamrik

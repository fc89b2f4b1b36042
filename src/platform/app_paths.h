#pragma once

#include <QString>

namespace tamrik {

// The folders the application reads and writes. Tests build one over a temporary
// folder; the app takes the host's.
struct AppPaths {
  QString appSupportDir;  // per-user application data (settings, logs, runtime files)
  QString executableDir;  // where the application binary lives
  QString workingDir;     // the process's current folder at start
  QString tempDir;        // the host's temporary folder

  // The host's folders; the application-support folder is created owner-only
  // (0700), or narrowed to that when found wider.
  static AppPaths fromSystem();
  // Every folder under one root, for tests.
  static AppPaths underRoot(const QString& root);

  // Joins a relative path onto the application-support folder.
  QString supportFile(const QString& relative) const;
};

}  // namespace tamrik

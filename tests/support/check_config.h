#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tamrik::test {

// One run of the core's configuration checker over files: its exit code (2: it
// cannot run on this machine) and everything it printed, per file "PATH: ok" or
// "PATH: N problem(s)" and one indented line per problem.
struct CheckConfigRun {
  int exitCode = -1;
  QString output;
};

// The checker in the folder "shared" next to the repository whose root is
// `sourceDir` (../shared/singbox/check-config); a checkout nested deeper (a
// worktree) finds it further up. Empty when there is none.
QString findCheckConfig(const QString& sourceDir);

CheckConfigRun runCheckConfig(const QString& checker, const QStringList& files);

// Finds the checker and runs it over the files. Under CI (CI=true) a missing or
// unusable checker is a test failure; elsewhere the answer is none and the
// caller skips.
std::optional<CheckConfigRun> checkConfigFiles(const QString& sourceDir, const QStringList& files);

// The source folder of the suite: TAMRIK_SOURCE_DIR when set, else `fallback`.
QString sourceDirOr(const char* fallback);

}  // namespace tamrik::test

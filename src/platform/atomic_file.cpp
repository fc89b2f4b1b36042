/*
 * Replaces a file by writing a temporary and renaming it over the target, and sweeps the
 * temporaries such writes left behind. Both derive the temporary name from the target's file name
 * plus ".tmp-", so a sweep touches only the temporaries of that one target.
 */
#include "platform/atomic_file.h"

#include <QDir>
#include <QFileInfo>

#include "common/errors.h"
#include "platform/folder_names.h"
#include "platform/host_files.h"

namespace tamrik {

namespace {

// For example "settings.json" gives "settings.json.tmp-".
QString tempPrefix(const QString& path) { return QFileInfo(path).fileName() + QStringLiteral(".tmp-"); }

}  // namespace

void AtomicWrite::throwIfFailed() const {
  if (ok) return;
  const QString name = QFileInfo(path).fileName();
  if (abandoned) throw AppError(QStringLiteral("Write of ") + name + QStringLiteral(" stopped before replace"));
  throw AppError(QStringLiteral("Cannot write ") + name + QStringLiteral(": ") + error);
}

AtomicWrite writeFileAtomically(const QString& path, const FileContent& content,
                                const std::function<bool()>& beforeRename) {
  AtomicWrite result{path};
  // Each early return records the failing step's reason and hands back the result with ok still
  // false.
  auto fail = [&result](const QString& why) {
    result.error = why;
    return result;
  };
  const QFileInfo target(path);
  if (!QDir().mkpath(target.absolutePath())) return fail(QStringLiteral("cannot create the folder"));
  QString temporary;
  QString why;
  // The temporary's actual name comes back through temporary, and the rename below needs it.
  if (!writeOwnerOnlyFile(target.absolutePath(), tempPrefix(path), content.pieces(), &temporary, &why)) return fail(why);
  // The seam runs after the temporary is complete and before the rename, so abandoning leaves the
  // target untouched and the temporary on disk.
  if (beforeRename && !beforeRename()) {
    result.abandoned = true;
    return fail(QStringLiteral("abandoned before rename"));
  }
  if (!renameDurably(temporary, target.absoluteFilePath(), &why)) return fail(why);
  result.ok = true;
  return result;
}

void removeStaleTempFiles(const QString& path) {
  const QFileInfo target(path);
  QDir dir(target.absolutePath());
  const QString prefix = tempPrefix(path);
  // The six characters mkstemp puts after the prefix.
  for (const QString& name : namesIn(dir, prefix, QString(), QDir::Files | QDir::Hidden, QDir::NoSort, 6)) {
    // A removal that fails is not reported; that file stays until a later sweep.
    dir.remove(name);
  }
}

}  // namespace tamrik

#include "app/diagnostics/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "common/errors.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tamrik {

void writeFileAtomically(const QString& path, const QByteArray& bytes, const std::function<bool()>& beforeReplace) {
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath())) throw AppError(QStringLiteral("Cannot create folder for ") + info.fileName());
  QSaveFile file(path);
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly)) throw AppError(QStringLiteral("Cannot open ") + info.fileName());
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    file.cancelWriting();
    throw AppError(QStringLiteral("Cannot write ") + info.fileName());
  }
#ifdef Q_OS_UNIX
  // The content must be on disk before the rename makes it the file.
  if (::fsync(file.handle()) != 0) {
    file.cancelWriting();
    throw AppError(QStringLiteral("Cannot flush ") + info.fileName());
  }
#endif
  if (beforeReplace && !beforeReplace()) {
    file.cancelWriting();
    throw AppError(QStringLiteral("Write of ") + info.fileName() + QStringLiteral(" stopped before replace"));
  }
  if (!file.commit()) throw AppError(QStringLiteral("Cannot replace ") + info.fileName());
}

}  // namespace tamrik

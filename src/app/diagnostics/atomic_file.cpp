#include "app/diagnostics/atomic_file.h"

#include <QFileInfo>

#include "common/errors.h"
#include "platform/atomic_file.h"

namespace tamrik {

// The platform helper does the work (temporary file beside the target, flushed,
// then renamed); this form turns its failures into AppError for the diagnostics
// and crash writers, which report them to their callers.
void writeFileAtomically(const QString& path, const QByteArray& bytes, const std::function<bool()>& beforeReplace) {
  bool stopped = false;
  std::function<bool()> hook;
  if (beforeReplace) {
    hook = [&] {
      stopped = !beforeReplace();
      return !stopped;
    };
  }
  QString error;
  if (writeFileAtomically(path, bytes, &error, hook)) return;
  const QString name = QFileInfo(path).fileName();
  if (stopped) {
    // A stop stands for a crash; unlike a crash it leaves no temporary file.
    removeStaleTempFiles(path);
    throw AppError(QStringLiteral("Write of ") + name + QStringLiteral(" stopped before replace"));
  }
  throw AppError(QStringLiteral("Cannot write ") + name + QStringLiteral(": ") + error);
}

}  // namespace tamrik

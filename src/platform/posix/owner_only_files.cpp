#include "platform/owner_only_files.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>

namespace tamrik {

void createFilesOwnerOnly() { ::umask(077); }

bool ensureOwnerOnlyFolder(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(QDir(path).absolutePath());
  struct stat st {};
  if (::stat(native.constData(), &st) != 0) {
    // The parents (the user's own data folders) are made as the umask says; the
    // folder itself is made 0700 whatever it is.
    if (!QDir().mkpath(path)) return false;
    if (::stat(native.constData(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & 07777) != S_IRWXU) return ::chmod(native.constData(), S_IRWXU) == 0;
  return true;
}

}  // namespace tamrik

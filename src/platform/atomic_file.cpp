#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "platform/folder_names.h"

namespace tamrik {

namespace {

QString tempPrefix(const QString& path) { return QFileInfo(path).fileName() + QStringLiteral(".tmp-"); }

QString errnoText(const char* step) { return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno))); }

bool writeAllBytes(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= size_t(n);
  }
  return true;
}

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error,
                         const std::function<bool()>& beforeRename) {
  const std::vector<std::string_view> whole{std::string_view(bytes.constData(), size_t(bytes.size()))};
  return writeFileAtomically(path, whole, error, beforeRename);
}

bool writeFileAtomically(const QString& path, const std::vector<std::string_view>& pieces, QString* error,
                         const std::function<bool()>& beforeRename) {
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  const QFileInfo target(path);
  if (!QDir().mkpath(target.absolutePath())) return fail(QStringLiteral("cannot create the folder"));

  // mkstemp creates the file with mode 0600, so secrets are never readable by
  // others, not even for the moment before a chmod.
  QByteArray name = QFile::encodeName(QDir(target.absolutePath()).filePath(tempPrefix(path) + QStringLiteral("XXXXXX")));
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return fail(errnoText("mkstemp"));
  auto abandon = [&](const QString& why) {
    ::close(fd);
    ::unlink(name.constData());
    return fail(why);
  };
  for (const std::string_view piece : pieces) {
    if (!writeAllBytes(fd, piece)) return abandon(errnoText("write"));
  }
  if (::fsync(fd) != 0) return abandon(errnoText("fsync"));
  if (::close(fd) != 0) {
    ::unlink(name.constData());
    return fail(errnoText("close"));
  }
  if (beforeRename && !beforeRename()) return fail(QStringLiteral("abandoned before rename"));
  if (::rename(name.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
    const QString why = errnoText("rename");
    ::unlink(name.constData());
    return fail(why);
  }
  // Make the rename itself durable.
  const int dirFd = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

void removeStaleTempFiles(const QString& path) {
  const QFileInfo target(path);
  QDir dir(target.absolutePath());
  const QString prefix = tempPrefix(path);
  // The six characters mkstemp puts after the prefix.
  for (const QString& name : namesIn(dir, prefix, QString(), QDir::Files | QDir::Hidden, QDir::NoSort, 6)) {
    dir.remove(name);
  }
}

}  // namespace tamrik

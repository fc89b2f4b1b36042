/*
 * POSIX file primitives for durable owner-only writes and for reads checked against file identity.
 * A write goes into a new mkstemp file in the target folder, which is synced and closed.
 * renameDurably then moves it into place and syncs the folder. Stamps (device, inode, size, change
 * and modify times) let a caller compare a path's stat with an open descriptor's fstat.
 */
#include "platform/host_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace tamrik {

namespace {

// Reads errno, so call it before any other call can change errno.
QString errnoText(const char* step) {
  return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeAllBytes(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // A short write returns fewer bytes than asked, so the loop continues from where it stopped.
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

// Example: 2 seconds and 5 nanoseconds give 2000000005.
qint64 nanoseconds(const timespec& t) { return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileStamp stampOf(const struct stat& st) {
  return {true, quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), nanoseconds(st.st_ctim), nanoseconds(st.st_mtim)};
}

}  // namespace

bool writeOwnerOnlyFile(const QString& folder, const QString& prefix, std::span<const std::string_view> pieces,
                        QString* written, QString* error) {
  auto fail = [error](const QString& why) {
    if (error) *error = why;
    return false;
  };
  // mkstemp creates the file with mode 0600, so secrets are never readable by
  // others, not even for the moment before a chmod.
  QByteArray name = QFile::encodeName(QDir(folder).filePath(prefix + QStringLiteral("XXXXXX")));
  // mkstemp replaces the six X characters in name in place, so name then holds the created path.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return fail(errnoText("mkstemp"));
  // Once the file exists, each failure closes and unlinks it so no partial file is left behind.
  auto abandon = [&](const QString& why) {
    ::close(fd);
    ::unlink(name.constData());
    return fail(why);
  };
  for (const std::string_view piece : pieces) {
    if (!writeAllBytes(fd, piece)) return abandon(errnoText("write"));
  }
  if (::fsync(fd) != 0) return abandon(errnoText("fsync"));
  // A failing close may report a delayed write error, so it counts as failure; errno is captured
  // before unlink can change it.
  if (::close(fd) != 0) {
    const QString why = errnoText("close");
    ::unlink(name.constData());
    return fail(why);
  }
  if (written) *written = QFile::decodeName(name);
  return true;
}

bool renameDurably(const QString& from, const QString& to, QString* error) {
  const QByteArray source = QFile::encodeName(from);
  // On failure the source file is unlinked, so the caller has nothing left to clean up.
  if (::rename(source.constData(), QFile::encodeName(to).constData()) != 0) {
    if (error) *error = errnoText("rename");
    ::unlink(source.constData());
    return false;
  }
  // Make the rename itself durable.
  const QByteArray folder = QFile::encodeName(QFileInfo(to).absolutePath());
  // Syncing the folder is best effort: a folder that cannot be opened or synced still returns
  // true.
  const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

FileStamp stampOfFile(const QString& path) {
  struct stat st {};
  // A failed stat gives a default-constructed stamp.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
  return stampOf(st);
}

// O_CLOEXEC keeps the descriptor out of started programs; returns -1 on failure.
int openForReading(const QString& path) { return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC); }

void closeFile(int descriptor) { ::close(descriptor); }

FileStamp stampOfOpenFile(int descriptor) {
  struct stat st {};
  if (::fstat(descriptor, &st) != 0) return {};
  return stampOf(st);
}

// Appends to out; on a read error the bytes read so far stay in out.
bool readToEnd(int descriptor, QByteArray& out) {
  char chunk[64 * 1024];
  while (true) {
    const ssize_t n = ::read(descriptor, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(chunk, qsizetype(n));
  }
}

bool readAt(int descriptor, qint64 offset, char* into, size_t size) {
  size_t done = 0;
  while (done < size) {
    // pread leaves the file offset untouched; end of file before size bytes counts as failure.
    const ssize_t n = ::pread(descriptor, into + done, size - done, off_t(offset) + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace tamrik

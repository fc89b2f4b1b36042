/*
 * Small file helpers for tests: whole-file reads and writes that quietly give or do nothing when
 * opening fails, permission bits read without following links, and a recursive listing of entries
 * that are not owner-only.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace tamrik::test {

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

unsigned modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

QStringList notOwnerOnly(const QString& folder, int* entries) {
  QStringList wrong;
  int seen = 0;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    ++seen;
    const unsigned mode = modeOf(path);
    // The leading 0 is added by hand, since QString::number in base 8 gives 644 for a 0644 mode.
    if (mode != (QFileInfo(path).isDir() ? 0700u : 0600u)) wrong << path + QStringLiteral(" 0") + QString::number(mode, 8);
  }
  if (entries) *entries = seen;
  return wrong;
}

}  // namespace tamrik::test

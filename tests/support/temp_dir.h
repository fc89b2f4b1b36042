#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tamrik::test {

// A folder that exists for one test and is removed afterwards.
class TempDir {
 public:
  TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/tamrik-test-XXXXXX")) {}
  QString path() const { return m_dir.path(); }
  QString file(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
  bool isValid() const { return m_dir.isValid(); }

 private:
  QTemporaryDir m_dir;
};

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& bytes);

// The permission bits of a path (0 when it is not there); links are not followed.
unsigned modeOf(const QString& path);
// Everything below the folder (the folder itself not counted) with its mode,
// and how many entries there were: "path 0644" for each that is not owner-only
// (0700 for folders, 0600 for the rest).
QStringList notOwnerOnly(const QString& folder, int* entries = nullptr);

}  // namespace tamrik::test

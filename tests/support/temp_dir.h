#pragma once

#include <QDir>
#include <QString>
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

}  // namespace tamrik::test

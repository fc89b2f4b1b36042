#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstdlib>

#include "common/text.h"

namespace tamrik::test {

// A fixture under tests/data/import/.
// Found through TAMRIK_SOURCE_DIR when set, else through the source folder the
// suite was built from (test environment settings do not always reach the test
// process), else relative to this header.
inline QString importFixture(const QString& name) {
  const char* root = std::getenv("TAMRIK_SOURCE_DIR");
#ifdef TAMRIK_SOURCE_DIR_AT_BUILD
  if (!root || !*root) root = TAMRIK_SOURCE_DIR_AT_BUILD;
#endif
  const QString dataDir = root && *root
                              ? QString::fromLocal8Bit(root) + QStringLiteral("/tests/data/import/")
                              : QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../../data/import/");
  QFile file(dataDir + name);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

// Base64 wrapped at 76 columns, the way MIME encoders write it.
inline QString wrappedBase64(const QString& text, int width = 76) {
  const QString encoded = encodeBase64(text.toUtf8());
  QStringList lines;
  for (qsizetype i = 0; i < encoded.size(); i += width) lines.append(encoded.mid(i, width));
  return lines.join(u'\n');
}

}  // namespace tamrik::test

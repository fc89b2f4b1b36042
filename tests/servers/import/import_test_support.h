#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdlib>

#include "common/text.h"

namespace tamrik::test {

// A fixture under tests/data/import/.
inline QString importFixture(const QString& name) {
  const char* root = std::getenv("TAMRIK_SOURCE_DIR");
  QFile file(QString::fromLocal8Bit(root ? root : ".") + QStringLiteral("/tests/data/import/") + name);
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

/*
 * Caches decoded pictures by size and key under one mutex: a hit returns the stored image, while a
 * miss counts a decode, runs the decoder under the lock and stores its result, even a null one.
 */
#include "ui/common/decoded_pictures.h"

#include <QMutexLocker>

namespace tamrik::ui {

QImage DecodedPictures::picture(const QString& key, const QSize& size, const Decode& decode) {
  const QString slot = QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()) +
                       QLatin1Char('/') + key;
  QMutexLocker lock(&m_mutex);
  const auto it = m_pictures.constFind(slot);
  if (it != m_pictures.constEnd()) return *it;
  ++m_decodes;
  QImage decoded = decode(size);
  m_pictures.insert(slot, decoded);
  return decoded;
}

int DecodedPictures::decodeCount() const {
  QMutexLocker lock(&m_mutex);
  return m_decodes;
}

}  // namespace tamrik::ui

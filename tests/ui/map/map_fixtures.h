#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>

namespace tamrik::map {

// A small dark tile like the basemap's: a faint grid and the land-ish blobs drawn
// from the tile's coordinates, so seams and placement show in the render.
inline QByteArray fixtureTile(int z, int x, int y) {
  QImage image(256, 256, QImage::Format_ARGB32);
  image.fill(QColor(0x2B, 0x27, 0x35));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x3A, 0x34, 0x48), 1));
  for (int i = 0; i <= 256; i += 64) {
    p.drawLine(i, 0, i, 256);
    p.drawLine(0, i, 256, i);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x35, 0x30, 0x42));
  const int seed = (x * 73 + y * 151 + z * 31) % 97;
  p.drawEllipse(QPointF(60 + seed, 90 + seed / 2), 50, 34);
  p.setPen(QColor(0x55, 0x4E, 0x66));
  p.drawText(QRectF(0, 0, 250, 250), Qt::AlignRight | Qt::AlignBottom, QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y));
  p.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

}  // namespace tamrik::map

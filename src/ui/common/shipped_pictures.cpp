/*
 * Serves the app's shipped SVG pictures to QML by file name. resourceFor finds the SVG behind a
 * name, the app's own first and the flag set second. draw renders it at the size drawnSize works
 * out and clips flags to rounded corners. ShippedPictures::image runs this through its
 * DecodedPictures cache, and the image provider asks the one shared instance, so the pages and the
 * provider share one cache and each name is drawn once per size.
 */
#include "ui/common/shipped_pictures.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace tamrik::ui {

namespace {

struct Resource {
  QString path;  // "" when not shipped
  bool flag = false;
};

// "germany.png" → the SVG it is drawn from: the app's own pictures first, then
// the flag set.
Resource resourceFor(const QString& fileName) {
  // "germany.png" gives the stem "germany"; an empty stem or one holding a slash finds nothing, so
  // a name cannot reach outside these two folders.
  const QString stem = fileName.section(QLatin1Char('.'), 0, 0);
  if (stem.isEmpty() || stem.contains(QLatin1Char('/'))) return {};
  const QString own = QStringLiteral(":/qt/qml/Tamrik/images/") + stem + QStringLiteral(".svg");
  if (QFile::exists(own)) return {own, false};
  const QString flag = QStringLiteral(":/qt/qml/Tamrik/images/flags/") + stem + QStringLiteral(".svg");
  if (QFile::exists(flag)) return {flag, true};
  return {};
}

// Sides that are zero or negative count as not asked. An SVG of 60x40 asked at width 30 gets
// height round(30·40/60) = 20, so 30x20; with nothing asked it stays 60x40; an SVG with no size
// gives an empty size and so no picture.
QSize drawnSize(const QSize& asked, const QSize& own) {
  if (own.isEmpty()) return {};
  if (asked.width() > 0 && asked.height() > 0) return asked;
  // qMax keeps the worked-out side at least one pixel, even for a very thin picture.
  if (asked.width() > 0) return {asked.width(), qMax(1, qRound(asked.width() * double(own.height()) / own.width()))};
  if (asked.height() > 0) return {qMax(1, qRound(asked.height() * double(own.width()) / own.height())), asked.height()};
  return own;
}

QImage draw(const Resource& resource, const QSize& asked) {
  QSvgRenderer renderer(resource.path);
  if (!renderer.isValid()) return {};
  const QSize size = drawnSize(asked, renderer.defaultSize());
  if (size.isEmpty()) return {};
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // The picture starts transparent, so whatever the SVG or the flag clip leaves uncovered stays
  // see-through.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(QPointF(0, 0), QSizeF(size));
  if (resource.flag) {
    // The chip's corners: 2 of its 14 pixels.
    const qreal radius = size.height() / 7.0;
    QPainterPath chip;
    chip.addRoundedRect(bounds, radius, radius);
    painter.setClipPath(chip);
  }
  renderer.render(&painter, bounds);
  painter.end();
  return image;
}

}  // namespace

ShippedPictures& ShippedPictures::shared() {
  static ShippedPictures pictures;
  return pictures;
}

QString ShippedPictures::sourceFor(const QString& fileName) {
  // Checking first gives pages an empty source for names the app does not ship.
  if (resourceFor(fileName).path.isEmpty()) return {};
  return QStringLiteral("image://%1/%2").arg(QLatin1String(kProviderId), fileName);
}

QImage ShippedPictures::image(const QString& fileName, const QSize& size) {
  // The decoder runs only on a miss and only inside picture(), so capturing fileName by reference
  // does not outlive its use.
  return m_decoded.picture(fileName, size, [&fileName](const QSize& asked) {
    const Resource resource = resourceFor(fileName);
    return resource.path.isEmpty() ? QImage() : draw(resource, asked);
  });
}

ShippedPictureProvider::ShippedPictureProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ShippedPictureProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  // Without a sourceSize QML asks with an invalid size, which drawnSize treats as nothing asked,
  // so the SVG's own size is used.
  const QImage image = ShippedPictures::shared().image(id, requestedSize);
  // Reports the size actually drawn; a name that is not shipped gives a null picture and an empty
  // size.
  if (size) *size = image.size();
  return image;
}

}  // namespace tamrik::ui

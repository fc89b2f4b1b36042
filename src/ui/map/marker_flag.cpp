#include "ui/map/marker_flag.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <cmath>

namespace tamrik::map {

namespace {

struct Pictures {
  QHash<QString, std::shared_ptr<const MarkerFlag::Picture>> byKey;
  int made = 0;
};

Pictures& pictureStore() {
  static Pictures store;
  return store;
}

MarkerFlag::Picture draw(const QString& flag, const QFont& font, qreal dpr) {
  const QFontMetricsF metrics(font);
  MarkerFlag::Picture picture;
  picture.advance = metrics.horizontalAdvance(flag);
  picture.ascent = metrics.ascent();
  picture.lineHeight = metrics.height();
  // The glyph's own bounds, and the line's, around the origin on the baseline,
  // out to whole device pixels so that the picture lands on the pixel grid.
  const QRectF line(0, -picture.ascent, picture.advance, picture.lineHeight);
  const QRectF bounds = metrics.boundingRect(flag).united(line);
  const QRectF grid(std::floor(bounds.left() * dpr) / dpr, std::floor(bounds.top() * dpr) / dpr,
                    std::ceil(bounds.width() * dpr + 1) / dpr, std::ceil(bounds.height() * dpr + 1) / dpr);
  picture.drawn = grid;
  picture.image = QImage(int(std::lround(grid.width() * dpr)), int(std::lround(grid.height() * dpr)),
                         QImage::Format_ARGB32_Premultiplied);
  picture.image.setDevicePixelRatio(dpr);
  picture.image.fill(Qt::transparent);
  QPainter painter(&picture.image);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QPointF(-grid.left(), -grid.top()), flag);
  return picture;
}

}  // namespace

std::shared_ptr<const MarkerFlag::Picture> MarkerFlag::picture(const QString& flag, const QFont& font,
                                                                qreal devicePixelRatio) {
  Pictures& store = pictureStore();
  const QString key = QString::number(devicePixelRatio) + u'/' + font.key() + u'/' + flag;
  auto& kept = store.byKey[key];
  if (!kept) {
    ++store.made;
    kept = std::make_shared<const Picture>(draw(flag, font, devicePixelRatio));
  }
  return kept;
}

int MarkerFlag::picturesMade() { return pictureStore().made; }

MarkerFlag::MarkerFlag(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void MarkerFlag::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  refresh();
  emit textChanged();
}

void MarkerFlag::setFont(const QFont& font) {
  if (m_fontSet && font == m_font && font.resolveMask() == m_font.resolveMask()) return;
  m_font = font;
  m_fontSet = true;
  refresh();
  emit fontChanged();
}

void MarkerFlag::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged) refresh();
}

void MarkerFlag::refresh() {
  // As soon as the bindings have given both the flag and the font, so that the
  // name beside the flag is laid out once, at its final width; before the item
  // is in a window, at the application's density (the advance is the same).
  if (!m_fontSet) return;
  std::shared_ptr<const Picture> picture;
  const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : qGuiApp->devicePixelRatio();
  if (!m_text.isEmpty()) picture = MarkerFlag::picture(m_text, m_font, dpr);
  if (picture == m_picture) return;
  m_picture = std::move(picture);
  m_newPicture = true;
  setImplicitSize(m_picture ? m_picture->advance : 0, m_picture ? m_picture->lineHeight : 0);
  setBaselineOffset(m_picture ? m_picture->ascent : 0);
  update();
}

QSGNode* MarkerFlag::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
  auto* node = static_cast<QSGImageNode*>(oldNode);
  if (!m_picture || m_picture->image.isNull()) {
    delete node;
    return nullptr;
  }
  if (!node) {
    node = window()->createImageNode();
    node->setOwnsTexture(true);
    m_newPicture = true;
  }
  if (m_newPicture) {
    node->setTexture(window()->createTextureFromImage(m_picture->image));
    m_newPicture = false;
  }
  // On the baseline, as the glyph sits in a line of text.
  node->setRect(m_picture->drawn.translated(0, m_picture->ascent));
  node->setFiltering(QSGTexture::Linear);
  return node;
}

}  // namespace tamrik::map

#include "ui/common/picture_frame.h"

#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QtMath>

namespace tamrik::ui {

namespace {

// The frame on screen: the picture's texture, which this node owns, shown
// through an image node below it.
class FrameNode final : public QSGNode {
 public:
  explicit FrameNode(QSGImageNode* image) : image(image) { appendChildNode(image); }
  ~FrameNode() override { delete texture; }
  QSGImageNode* image;
  QSGTexture* texture = nullptr;
};

}  // namespace

QSGNode* PictureFrame::update(QQuickItem& item, QSGNode* oldNode, const Paint& paint) {
  QQuickWindow* view = item.window();
  if (!view || item.width() <= 0 || item.height() <= 0) {
    delete oldNode;
    m_picture = QImage();
    return nullptr;
  }
  auto* node = static_cast<FrameNode*>(oldNode);
  if (!node) node = new FrameNode(view->createImageNode());
  // Letting go of the last frame's texture first leaves the picture with no
  // other holder, so the new frame is drawn into it in place.
  delete node->texture;
  node->texture = nullptr;
  const qreal ratio = view->effectiveDevicePixelRatio();
  const QSize pixels(qCeil(item.width() * ratio), qCeil(item.height() * ratio));
  // Opaque, in the form the screen's own pictures take, so the texture takes the
  // picture as it is rather than converting it into a copy.
  if (m_picture.size() != pixels || m_picture.devicePixelRatio() != ratio) {
    m_picture = QImage(pixels, QImage::Format_RGB32);
    m_picture.setDevicePixelRatio(ratio);
  }
  {
    QPainter painter(&m_picture);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform,
                           item.antialiasing());
    paint(painter);
  }
  node->texture = view->createTextureFromImage(m_picture);
  // A texture that took a copy of its own (or uploaded it elsewhere) needs the
  // picture no more until the next frame.
  if (m_picture.isDetached()) m_picture = QImage();
  if (!node->texture) {
    delete node;
    return nullptr;
  }
  // The new texture first: every change to the image node has the renderer look
  // at its texture, and the one it had is gone.
  node->image->setTexture(node->texture);
  node->image->setFiltering(item.smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
  node->image->setRect(QRectF(QPointF(0, 0), QSizeF(pixels) / ratio));
  node->image->setSourceRect(QRectF(QPointF(0, 0), QSizeF(pixels)));
  return node;
}

}  // namespace tamrik::ui

#include "ui/common/picture_frame.h"

#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>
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

// The frame painted straight into the window's own picture, where the renderer
// draws the whole scene with a painter: no picture of the item's at all. The
// renderer paints it again wherever something over it changes, clipped to that.
class PaintedNode final : public QSGRenderNode {
 public:
  PaintedNode(QQuickItem& item, QQuickWindow& window) : m_item(item), m_window(window) {}

  void take(PictureFrame::Paint paint) {
    m_paint = std::move(paint);
    m_size = m_item.size();
    m_antialiasing = m_item.antialiasing();
    markDirty(QSGNode::DirtyMaterial);
  }

  StateFlags changedStates() const override { return {}; }
  RenderingFlags flags() const override { return BoundedRectRendering; }
  QRectF rect() const override { return QRectF(QPointF(0, 0), m_size); }

  void render(const RenderState* state) override {
    auto* painter =
        static_cast<QPainter*>(m_window.rendererInterface()->getResource(&m_window, QSGRendererInterface::PainterResource));
    if (!painter || !painter->isActive() || !m_paint) return;
    painter->save();
    // The clip is in the window's coordinates, so it goes before the transform.
    if (const QRegion* clip = state->clipRegion(); clip && !clip->isEmpty()) painter->setClipRegion(*clip, Qt::ReplaceClip);
    painter->setTransform(matrix()->toTransform());
    painter->setOpacity(inheritedOpacity());
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform,
                            m_antialiasing);
    painter->setClipRect(rect(), Qt::IntersectClip);
    m_paint(*painter);
    painter->restore();
  }

 private:
  QQuickItem& m_item;
  QQuickWindow& m_window;
  PictureFrame::Paint m_paint;
  QSizeF m_size;
  bool m_antialiasing = true;
};

// Whether the scene is drawn with a painter on the window's own thread, where a
// node may call back into its item while drawing. The threaded software loop
// draws while the item's thread goes on, so it keeps the picture.
bool paintsStraightIntoTheWindow(QQuickWindow& window) {
  static const bool threadedLoop = qgetenv("QSG_RENDER_LOOP") == "threaded";
  return !threadedLoop && window.rendererInterface() &&
         window.rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

}  // namespace

QSGNode* PictureFrame::update(QQuickItem& item, QSGNode* oldNode, const Paint& paint) {
  QQuickWindow* view = item.window();
  if (!view || item.width() <= 0 || item.height() <= 0) {
    delete oldNode;
    m_picture = QImage();
    return nullptr;
  }
  if (paintsStraightIntoTheWindow(*view)) {
    m_picture = QImage();
    auto* painted = dynamic_cast<PaintedNode*>(oldNode);
    if (!painted) {
      delete oldNode;
      painted = new PaintedNode(item, *view);
    }
    painted->take(paint);
    return painted;
  }
  auto* node = dynamic_cast<FrameNode*>(oldNode);
  if (!node) {
    delete oldNode;
    node = nullptr;
  }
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

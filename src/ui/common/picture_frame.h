#pragma once

#include <QImage>
#include <functional>

class QPainter;
class QQuickItem;
class QSGNode;

namespace tamrik::ui {

// An item's frame drawn by the CPU and shown as one texture. Where the renderer
// draws from memory, the texture shares the picture it is made from, so an item
// that draws through this keeps one item-sized picture, where a painted item
// keeps a drawing surface and the texture's copy of it.
//
// Called from the item's updatePaintNode, on the scene graph's side.
class PictureFrame {
 public:
  using Paint = std::function<void(QPainter& painter)>;

  // Draws the next frame with `paint`, in item coordinates, over a picture of
  // undefined content (paint covers it whole), and returns the node that shows
  // it: `oldNode` when there was one, none when the item has no size or window.
  QSGNode* update(QQuickItem& item, QSGNode* oldNode, const Paint& paint);

 private:
  // The last frame's picture while its texture shares it.
  QImage m_picture;
};

}  // namespace tamrik::ui

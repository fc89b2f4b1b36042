#pragma once

#include <QImage>
#include <functional>

class QPainter;
class QQuickItem;
class QSGNode;

namespace tamrik::ui {

// An item's frame drawn by the CPU. Where the renderer draws the scene with a
// painter of its own (the software renderer), the frame is painted straight into
// the window's picture and the item keeps no picture at all. Elsewhere it is
// drawn into a picture shown as one texture; where that renderer draws from
// memory, the texture shares the picture, so the item keeps one item-sized
// picture, where a painted item keeps a drawing surface and the texture's copy.
//
// Called from the item's updatePaintNode, on the scene graph's side; the
// painting may be called again, until the next update, whenever the renderer
// draws that part of the window.
class PictureFrame {
 public:
  using Paint = std::function<void(QPainter& painter)>;

  // Takes `paint` for the next frame, in item coordinates, over undefined
  // content (paint covers the item whole), and returns the node that shows it:
  // `oldNode` when there was one, none when the item has no size or window.
  QSGNode* update(QQuickItem& item, QSGNode* oldNode, const Paint& paint);

 private:
  // The last frame's picture while its texture shares it.
  QImage m_picture;
};

}  // namespace tamrik::ui

#pragma once

#include <QElapsedTimer>
#include <QQuickItem>
#include <QTimer>
#include <memory>

#include "ui/common/picture_frame.h"
#include "ui/theme/theme_values.h"

namespace tamrik::ui {

// Draws the slowly moving violet backdrop. QML wraps it (AnimatedBackground.qml)
// and lays the page on top. It draws again only when the painted value changes,
// so a backdrop with animations off is drawn once and runs no timer.
class AnimatedBackgroundItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(bool animate READ animate WRITE setAnimate NOTIFY animateChanged)
  Q_PROPERTY(double value READ value NOTIFY valueChanged)
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)

 public:
  explicit AnimatedBackgroundItem(QQuickItem* parent = nullptr);

  bool animate() const { return m_animator ? m_animator->animate() : m_initialAnimate; }
  void setAnimate(bool animate);
  double value() const { return m_value; }
  bool running() const { return m_animator && m_animator->running(); }

  // Tests move time by hand; the item then follows this clock instead of its own.
  void setClockForTesting(std::function<qint64()> nowMs);
  // Reads the animator once, as a frame tick does.
  void tick();

  void componentComplete() override;

 protected:
  QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 public:
  static void paintBackdrop(QPainter& painter, double value, double w, double h);

 signals:
  void animateChanged();
  void valueChanged();
  void runningChanged();

 private:
  void updateTimer();
  void createAnimator();

  QElapsedTimer m_elapsed;
  std::function<qint64()> m_nowMs;
  std::unique_ptr<BackdropAnimator> m_animator;
  QTimer m_frameTimer;
  double m_value = 0;
  // The switch as the page first sets it; the animation is created with it.
  bool m_initialAnimate = true;
  // Drawn on the scene graph's side only.
  PictureFrame m_frame;
};

}  // namespace tamrik::ui

/*
 * Drives and paints the backdrop. A frame timer calls tick about thirty times a second; tick reads
 * the animator's painted value and asks for a repaint only when that value changes, and
 * updatePaintNode hands paintBackdrop to the picture frame. The animator is created at
 * componentComplete with whatever animate value the page set before then, and earlier setAnimate
 * calls only record that value. The timer runs only while the animator both animates and is
 * running, so a still backdrop costs nothing after its first frame.
 */
#include "ui/theme/animated_background_item.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace tamrik::ui {

namespace {
// About 30 frames a second: the picture moves a full cycle in 16 s, so more would
// only cost the software renderer time.
constexpr int kFrameIntervalMs = 33;
}  // namespace

// The animator calls m_nowMs through a lambda, so it always reads whichever clock is current.
// ItemHasContents is needed for the scene graph to call updatePaintNode at all.
AnimatedBackgroundItem::AnimatedBackgroundItem(QQuickItem* parent) : QQuickItem(parent) {
  m_elapsed.start();
  m_nowMs = [this] { return m_elapsed.elapsed(); };
  setFlag(ItemHasContents, true);
  setAntialiasing(true);
  m_frameTimer.setInterval(kFrameIntervalMs);
  connect(&m_frameTimer, &QTimer::timeout, this, &AnimatedBackgroundItem::tick);
}

void AnimatedBackgroundItem::componentComplete() {
  QQuickItem::componentComplete();
  createAnimator();
}

void AnimatedBackgroundItem::createAnimator() {
  // Created once the page has given its switch: the loop starts whatever it says.
  m_animator = std::make_unique<BackdropAnimator>(m_initialAnimate, [this] { return m_nowMs(); });
  // running reads false before the animator exists, so QML is told it may have changed. The first
  // tick reads the initial value before updateTimer decides whether frames are needed.
  emit runningChanged();
  tick();
  update();
  updateTimer();
}

void AnimatedBackgroundItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) update();
}

// Before the animator exists, only the initial switch is stored. Afterwards, runningChanged is
// emitted only when the running state actually flips, and the timer is started or stopped to
// match.
void AnimatedBackgroundItem::setAnimate(bool animate) {
  if (!m_animator) {
    if (animate == m_initialAnimate) return;
    m_initialAnimate = animate;
    emit animateChanged();
    return;
  }
  if (animate == m_animator->animate()) return;
  const bool wasRunning = m_animator->running();
  m_animator->setAnimate(animate);
  emit animateChanged();
  if (wasRunning != m_animator->running()) emit runningChanged();
  tick();
  updateTimer();
}

// Rebuilds the animator on the new clock, keeping the current switch, then stops the timer so that
// only explicit tick calls advance the value.
void AnimatedBackgroundItem::setClockForTesting(std::function<qint64()> nowMs) {
  m_initialAnimate = animate();
  m_nowMs = std::move(nowMs);
  createAnimator();
  m_frameTimer.stop();
}

void AnimatedBackgroundItem::tick() {
  if (!m_animator) return;
  const double v = m_animator->paintedValue();
  // An exactly equal value skips both the signal and the repaint.
  if (v == m_value) return;
  m_value = v;
  emit valueChanged();
  update();
}

void AnimatedBackgroundItem::updateTimer() {
  if (m_animator && m_animator->animate() && m_animator->running())
    m_frameTimer.start();
  else
    m_frameTimer.stop();
}

QSGNode* AnimatedBackgroundItem::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) {
  // The backdrop's base gradient covers the whole picture.
  return m_frame.update(*this, oldNode, [this](QPainter& painter) { paintBackdrop(painter, m_value, width(), height()); });
}

// Paints in layers: the base gradient, two waves with left-to-right gradients, a radial glow and a
// thin ring, each placed by backdropGeometry for this value and size. A zero or negative size
// paints nothing.
void AnimatedBackgroundItem::paintBackdrop(QPainter& p, double value, double w, double h) {
  if (w <= 0 || h <= 0) return;
  const BackdropGeometry g = backdropGeometry(value, w, h);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);

  QLinearGradient base(QPointF(0, 0), QPointF(w, h));
  base.setColorAt(0, QColor::fromRgba(0xFF0B0714));
  base.setColorAt(0.55, QColor::fromRgba(0xFF1A1230));
  base.setColorAt(1, QColor::fromRgba(0xFF090713));
  p.fillRect(QRectF(0, 0, w, h), base);

  auto fillWave = [&](const QPolygonF& wave, QRgb from, QRgb to) {
    QLinearGradient g(QPointF(0, 0), QPointF(w, 0));
    g.setColorAt(0, QColor::fromRgba(from));
    g.setColorAt(1, QColor::fromRgba(to));
    QPainterPath path;
    path.addPolygon(wave);
    path.closeSubpath();
    p.fillPath(path, g);
  };
  fillWave(g.upperWave, 0x4AA362FF, 0x2D8A42D8);
  fillWave(g.lowerWave, 0x367F6BFF, 0x246D33D1);

  QRadialGradient glow(g.glowCenter, g.glowRadius);
  glow.setColorAt(0, withOpacity(palette::kAccent, 0.28));
  glow.setColorAt(1, Qt::transparent);
  p.setBrush(glow);
  p.drawEllipse(g.glowCenter, g.glowRadius, g.glowRadius);

  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(withOpacity(QColor::fromRgba(0xFFC57BFF), 0.14), 2));
  p.drawEllipse(g.ringCenter, g.ringRadius, g.ringRadius);
}

}  // namespace tamrik::ui

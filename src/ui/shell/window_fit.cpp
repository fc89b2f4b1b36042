#include "ui/shell/window_fit.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace tamrik::ui {

namespace {

// Frames drawn without the window manager having reported a frame, before the
// window is taken to have none.
constexpr int kFramesToWait = 30;

// The screen's free area in device pixels.
QRect deviceArea(const QScreen& screen) {
  const QRect area = screen.availableGeometry();
  const qreal ratio = screen.devicePixelRatio();
  return QRect(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
               qRound(area.height() * ratio));
}

}  // namespace

WindowFit fitWindow(const QRect& available, qreal scale, const QMargins& frame) {
  const qreal s = scale > 0 ? scale : 1.0;
  // The logical pixels wholly inside the free area: a fractional scale rounds
  // inwards, so the window never reaches past it by a device pixel.
  constexpr double kSlack = 1e-6;
  const int left = static_cast<int>(std::ceil(available.x() / s - kSlack));
  const int top = static_cast<int>(std::ceil(available.y() / s - kSlack));
  const int right = static_cast<int>(std::floor((available.x() + available.width()) / s + kSlack));
  const int bottom = static_cast<int>(std::floor((available.y() + available.height()) / s + kSlack));
  const int freeWidth = std::max(0, right - left);
  const int freeHeight = std::max(0, bottom - top);

  const QSize room(std::max(1, freeWidth - frame.left() - frame.right()),
                   std::max(1, freeHeight - frame.top() - frame.bottom()));
  const QSize size = kWindowPreferredSize.boundedTo(room);
  const QSize minimum = kWindowPreferredMinimum.boundedTo(room);
  // The outer box (client area and frame) centred; on a screen too small even
  // for the frame it starts at the free area's corner.
  const int outerWidth = size.width() + frame.left() + frame.right();
  const int outerHeight = size.height() + frame.top() + frame.bottom();
  const int x = left + std::max(0, (freeWidth - outerWidth) / 2) + frame.left();
  const int y = top + std::max(0, (freeHeight - outerHeight) / 2) + frame.top();
  return WindowFit{QRect(QPoint(x, y), size), minimum};
}

WindowFitter::WindowFitter(QObject* parent) : QObject(parent) {
  watchScreen();
  refit();
}

void WindowFitter::setWindow(QQuickWindow* window) {
  if (m_window == window) return;
  if (m_window) disconnect(m_window, nullptr, this, nullptr);
  m_window = window;
  m_shown = m_window && m_window->isVisible();
  m_frameChecked = false;
  m_framesWaited = 0;
  if (m_window) {
    connect(m_window, &QWindow::screenChanged, this, [this] {
      watchScreen();
      refit();
    });
    connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
      if (visible) m_shown = true;
    });
    // Drawn on the render thread; the check runs here, on the window's thread.
    connect(m_window, &QQuickWindow::frameSwapped, this, &WindowFitter::checkFrame, Qt::QueuedConnection);
  }
  watchScreen();
  refit();
  emit windowChanged();
}

QScreen* WindowFitter::screen() const {
  if (m_window && m_window->screen()) return m_window->screen();
  return QGuiApplication::primaryScreen();
}

void WindowFitter::watchScreen() {
  QScreen* next = screen();
  if (m_screen == next) return;
  if (m_screen) disconnect(m_screen, nullptr, this, nullptr);
  m_screen = next;
  if (m_screen) connect(m_screen, &QScreen::availableGeometryChanged, this, &WindowFitter::refit);
}

QMargins WindowFitter::frameGuess() const {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return {};
  if (m_window && (m_window->flags() & Qt::FramelessWindowHint)) return {};
  if (m_window && m_window->isVisible() && !m_window->frameMargins().isNull()) return m_window->frameMargins();
  return kFrameAllowance;
}

void WindowFitter::refit() {
  QScreen* current = screen();
  if (!current) return;
  const WindowFit fit = fitWindow(deviceArea(*current), current->devicePixelRatio(), frameGuess());
  // Once the window shows, its geometry is the user's; only its minimum
  // follows the screen.
  if (!m_shown && fit.geometry != m_initial) {
    m_initial = fit.geometry;
    emit initialGeometryChanged();
  }
  if (fit.minimum != m_minimum) {
    m_minimum = fit.minimum;
    emit minimumSizeChanged();
  }
}

// The window manager reports the real frame only after the window is framed:
// the first geometry is then fitted again with it, when that frame makes the
// window reach past the free area (the guess was short), or when the window
// still stands where it was put (re-centred for the real frame).
void WindowFitter::checkFrame() {
  if (m_frameChecked || !m_window || !m_window->isVisible()) return;
  const QMargins frame = m_window->frameMargins();
  if (frame.isNull() && ++m_framesWaited < kFramesToWait) return;
  m_frameChecked = true;
  disconnect(m_window, &QQuickWindow::frameSwapped, this, &WindowFitter::checkFrame);
  QScreen* current = screen();
  if (frame.isNull() || !current) return;
  const bool fits = current->availableGeometry().contains(m_window->frameGeometry());
  if (fits && m_window->geometry() != m_initial) return;
  const WindowFit fit = fitWindow(deviceArea(*current), current->devicePixelRatio(), frame);
  if (fit.geometry != m_initial) {
    m_initial = fit.geometry;
    emit initialGeometryChanged();
  }
  if (fit.minimum != m_minimum) {
    m_minimum = fit.minimum;
    emit minimumSizeChanged();
  }
}

}  // namespace tamrik::ui

#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QQuickWindow>
#include <QSize>

class QScreen;

namespace tamrik::ui {

// What the main window asks for where the screen has room: the size its pages
// are laid out for, and the smallest they are comfortable at.
inline constexpr QSize kWindowPreferredSize{1180, 760};
inline constexpr QSize kWindowPreferredMinimum{900, 600};
// The decorations a window manager adds around the client area, taken before
// the real ones are known (they are only reported once the window is framed).
inline constexpr QMargins kFrameAllowance{4, 32, 4, 4};

struct WindowFit {
  // The client area in logical pixels; with its frame it is centred in the
  // screen's free area.
  QRect geometry;
  // The smallest client area, in logical pixels.
  QSize minimum;
  bool operator==(const WindowFit&) const = default;
};

// The first window on a screen whose free area (without panels and docks) is
// `available` device pixels at `scale` device pixels per logical pixel, with
// `frame` logical pixels of decorations: the preferred size and minimum, each
// cut to what fits, so neither the window nor its minimum (in device pixels)
// is ever larger than the free area.
WindowFit fitWindow(const QRect& available, qreal scale, const QMargins& frame);

// Sizes a window within the screen it is on: the first geometry (until the
// window shows, and once more if its real frame turns out not to fit) and the
// minimum (whenever the screen or its free area changes). The window's QML
// binds its geometry and minimum to these.
class WindowFitter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
  Q_PROPERTY(QRect initialGeometry READ initialGeometry NOTIFY initialGeometryChanged)
  Q_PROPERTY(QSize minimumSize READ minimumSize NOTIFY minimumSizeChanged)

 public:
  explicit WindowFitter(QObject* parent = nullptr);

  QQuickWindow* window() const { return m_window; }
  void setWindow(QQuickWindow* window);
  QRect initialGeometry() const { return m_initial; }
  QSize minimumSize() const { return m_minimum; }

 signals:
  void windowChanged();
  void initialGeometryChanged();
  void minimumSizeChanged();

 private:
  QScreen* screen() const;
  void watchScreen();
  void refit();
  void checkFrame();
  QMargins frameGuess() const;

  QPointer<QQuickWindow> m_window;
  QPointer<QScreen> m_screen;
  QRect m_initial;
  QSize m_minimum;
  bool m_shown = false;
  bool m_frameChecked = false;
  int m_framesWaited = 0;
};

}  // namespace tamrik::ui

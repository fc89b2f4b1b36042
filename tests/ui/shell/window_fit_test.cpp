#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <cmath>
#include <memory>

#include "support/async_test.h"
#include "ui/qml_setup.h"
#include "ui/shell/window_fit.h"

using tamrik::ui::fitWindow;
using tamrik::ui::kFrameAllowance;
using tamrik::ui::WindowFit;
using namespace std::chrono_literals;

namespace {

// The free area in device pixels, as a screen reports it at that scale.
struct Screen {
  QRect available;
  qreal scale;
};

TEST(WindowFit, FirstWindowAndMinimumForEachScreenAndScale) {
  struct Case {
    const char* name;
    Screen screen;
    QMargins frame;
    WindowFit fit;
  };
  const QMargins none;
  const Case cases[] = {
      // Room for the preferred size: it is kept, centred with its frame.
      {"1920x1080, a taskbar below", {{0, 0, 1920, 1040}, 1.0}, kFrameAllowance, {{370, 154, 1180, 760}, {900, 600}}},
      {"3840x2160 at 2", {{0, 0, 3840, 2160}, 2.0}, none, {{370, 160, 1180, 760}, {900, 600}}},
      {"a second screen left of the first", {{-1920, 0, 1920, 1080}, 1.0}, none, {{-1550, 160, 1180, 760}, {900, 600}}},
      // 1280x720 with a 24 pixel panel on top: the height is cut, the width kept.
      {"1280x720, a panel on top", {{0, 24, 1280, 696}, 1.0}, kFrameAllowance, {{50, 56, 1180, 660}, {900, 600}}},
      {"1280x720 without a frame", {{0, 0, 1280, 720}, 1.0}, none, {{50, 0, 1180, 720}, {900, 600}}},
      // At twice the scale 1600x1000 is 800x500 logical: window and minimum
      // both shrink to what is left inside the frame.
      {"1600x1000 at 2", {{0, 0, 1600, 1000}, 2.0}, kFrameAllowance, {{4, 32, 792, 464}, {792, 464}}},
      {"1600x1000 at 2, a panel on top", {{0, 48, 1600, 952}, 2.0}, kFrameAllowance, {{4, 56, 792, 440}, {792, 440}}},
      // A fractional scale rounds inwards: 1366 / 1.25 = 1092.8 logical pixels.
      {"1366x768 at 1.25", {{0, 0, 1366, 768}, 1.25}, none, {{0, 0, 1092, 614}, {900, 600}}},
      {"1280x800 at 1.5", {{0, 0, 1280, 800}, 1.5}, none, {{0, 0, 853, 533}, {853, 533}}},
      {"640x480 at 2", {{0, 0, 640, 480}, 2.0}, none, {{0, 0, 320, 240}, {320, 240}}},
  };
  for (const Case& c : cases) {
    const WindowFit fit = fitWindow(c.screen.available, c.screen.scale, c.frame);
    EXPECT_EQ(fit.geometry, c.fit.geometry) << c.name;
    EXPECT_EQ(fit.minimum, c.fit.minimum) << c.name;

    // In device pixels the window with its frame lies inside the free area,
    // and so would the smallest window.
    const qreal s = c.screen.scale;
    const QRect outer = fit.geometry.marginsAdded(c.frame);
    const QRectF device(outer.x() * s, outer.y() * s, outer.width() * s, outer.height() * s);
    EXPECT_TRUE(QRectF(c.screen.available).contains(device)) << c.name;
    EXPECT_LE((fit.minimum.width() + c.frame.left() + c.frame.right()) * s, c.screen.available.width()) << c.name;
    EXPECT_LE((fit.minimum.height() + c.frame.top() + c.frame.bottom()) * s, c.screen.available.height()) << c.name;
    EXPECT_LE(fit.minimum.width(), fit.geometry.width()) << c.name;
    EXPECT_LE(fit.minimum.height(), fit.geometry.height()) << c.name;
  }
}

// The window's QML takes its first geometry and minimum from the fitter: on
// this platform's screen the window opens inside the screen's free area.
TEST(WindowFit, AWindowBoundToTheFitterOpensInsideItsScreen) {
  QQmlEngine engine;
  tamrik::ui::registerUiTypes(engine);
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport QtQuick.Window\nimport Tamrik\n"
      "Window {\n id: root\n visible: true\n"
      " x: fit.initialGeometry.x; y: fit.initialGeometry.y\n"
      " width: fit.initialGeometry.width; height: fit.initialGeometry.height\n"
      " minimumWidth: fit.minimumSize.width; minimumHeight: fit.minimumSize.height\n"
      " WindowFitter { id: fit; window: root }\n}\n",
      QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_NE(root, nullptr) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return window->isExposed(); }, 5s));
  // The geometry the window settles on: a window manager places and frames
  // the window after it is exposed (and the fitter moves it once more if the
  // real frame does not fit), and a loaded machine may show the first,
  // unframed placement for a while. Only a window that never comes to lie
  // inside the free area fails.
  const auto inside = [&] { return window->screen()->availableGeometry().contains(window->frameGeometry()); };
  tamrik::test::spinUntil(inside, 10s);
  const QRect free = window->screen()->availableGeometry();
  EXPECT_TRUE(free.contains(window->frameGeometry()))
      << free.width() << "x" << free.height() << " frame " << window->frameGeometry().x() << ","
      << window->frameGeometry().y() << " " << window->frameGeometry().width() << "x" << window->frameGeometry().height();
  EXPECT_LE(window->minimumWidth(), free.width());
  EXPECT_LE(window->minimumHeight(), free.height());
  EXPECT_LE(window->width(), 1180);
  EXPECT_LE(window->height(), 760);
}

}  // namespace

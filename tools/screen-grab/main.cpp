// Saves what the display shows to a PNG: the screenshot of the running app on a
// virtual X display (scripts/frame-screens.sh), where no screenshot program is
// installed.
//   screen-grab FILE.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: screen-grab FILE.png\n");
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "screen-grab: no screen\n");
    return 1;
  }
  const QPixmap shot = screen->grabWindow(0);
  if (shot.isNull() || !shot.save(args[1])) {
    std::fprintf(stderr, "screen-grab: could not grab or save the screen\n");
    return 1;
  }
  return 0;
}

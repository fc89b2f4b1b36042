// Saves what the display shows to a PNG: the screenshot of the running app on a
// virtual X display (scripts/frame-screens.sh), where no screenshot program is
// installed. With --settled it first waits until the screen is drawn and holds
// still: two grabs in a row alike, showing more than a bare window does (a
// frame not yet drawn is one flat colour; a spinner or a sliding sheet keeps
// changing). With --after it waits, before that, until the screen differs from
// an earlier picture (the app has answered a key press). It gives up after a
// minute, a limit only a hang reaches.
//   screen-grab [--settled [--after EARLIER.png]] FILE.png
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QThread>
#include <cstdio>

namespace {

// More distinct colours than an undrawn window with its frame and a panel
// show; any page of the app has far more (gradients, text).
constexpr int kDrawnColours = 400;

bool looksDrawn(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); x += 2) {
      colours.insert(line[x]);
      if (colours.size() > kDrawnColours) return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments();
  const bool settled = args.size() >= 3 && args[1] == QLatin1String("--settled");
  if (settled) args.removeAt(1);
  QImage earlier;
  if (settled && args.size() == 4 && args[1] == QLatin1String("--after")) {
    if (!earlier.load(args[2])) {
      std::fprintf(stderr, "screen-grab: cannot read %s\n", qPrintable(args[2]));
      return 2;
    }
    earlier = earlier.convertToFormat(QImage::Format_RGB32);
    args.remove(1, 2);
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: screen-grab [--settled [--after EARLIER.png]] FILE.png\n");
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "screen-grab: no screen\n");
    return 1;
  }
  QPixmap shot = screen->grabWindow(0);
  if (settled) {
    QElapsedTimer waited;
    waited.start();
    QImage last = shot.toImage().convertToFormat(QImage::Format_RGB32);
    for (;;) {
      QThread::msleep(300);
      shot = screen->grabWindow(0);
      const QImage now = shot.toImage().convertToFormat(QImage::Format_RGB32);
      if (!earlier.isNull() && now == earlier) {
        last = now;
      } else {
        earlier = QImage();
        if (now == last && looksDrawn(now)) break;
      }
      if (waited.elapsed() > 60000) {
        std::fprintf(stderr, "screen-grab: the screen did not settle within a minute\n");
        return 1;
      }
      last = now;
    }
  }
  if (shot.isNull() || !shot.save(args[1])) {
    std::fprintf(stderr, "screen-grab: could not grab or save the screen\n");
    return 1;
  }
  return 0;
}

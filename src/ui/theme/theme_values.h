#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

#include "servers/models/profile.h"

namespace tamrik::ui {

// The app is dark only; these are the colours the screens give a meaning to.
namespace palette {
inline const QColor kAccent = QColor::fromRgba(0xFF8B5CFF);
inline const QColor kSecondary = QColor::fromRgba(0xFFC08BFF);
inline const QColor kSurface = QColor::fromRgba(0xFF1A1230);
inline const QColor kPageBackground = QColor::fromRgba(0xFF0B0714);
inline const QColor kFocusGreen = QColor::fromRgba(0xFF00C853);
inline const QColor kError = QColor::fromRgba(0xFFD50000);
inline const QColor kWarningAccent = QColor::fromRgba(0xFFF3B441);
inline const QColor kErrorAccent = QColor::fromRgba(0xFFFF6B6B);
inline const QColor kDownloadArrow = QColor::fromRgba(0xFF8EF0FF);
inline const QColor kUploadArrow = QColor::fromRgba(0xFFFF9EEB);
inline const QColor kUnmeasured = QColor::fromRgba(0xFF9BA3BA);
}  // namespace palette

// The colour of a server's latency: availability first (an unavailable server is
// red whatever its ping), then the band of the ping in milliseconds.
QColor latencyBandColor(bool available, int pingMs);

// A colour with its alpha replaced by a fraction (0..1), as "white at 22 %" reads.
QColor withOpacity(const QColor& color, double opacity);

// One of the fifteen text styles before scaling.
struct TextStyleSpec {
  const char* name;  // "displayLarge", "bodySmall", …
  double size;
  int weight;           // CSS weight: 400, 500, …
  double letterSpacing;  // never scaled
  double lineHeight;     // a multiple of the font size
};

inline constexpr int kTextStyleCount = 15;
const std::array<TextStyleSpec, kTextStyleCount>& textStyleSpecs();
const TextStyleSpec* textStyleSpec(const QString& name);

// The typeface of a family setting: a family name (none for sans, which leaves
// the platform default) and the fallback list tried in order.
struct FontFamilyChoice {
  std::optional<QString> family;
  QStringList fallbacks;
};
FontFamilyChoice fontFamilyChoice(UiFontFamily family);

// A style as drawn: size multiplied by the scale, the line height in pixels.
struct TextStyle {
  QString name;
  double size = 0;
  int weight = 400;
  double letterSpacing = 0;
  double lineHeightPx = 0;
  QFont font;
};
TextStyle makeTextStyle(const TextStyleSpec& spec, UiFontFamily family, double scale);

// A font in the family's typeface, drawn at sizePx logical pixels.
// The families a font of the setting carries: the setting's names first; where
// none of them is installed, the face they resolve to; then the colour emoji
// face when the machine has one.
QStringList fontFamilies(UiFontFamily family);
QFont makeFont(UiFontFamily family, double sizePx, int weight, double letterSpacing);

// Sets a font's size in logical pixels, fractions kept. QFont takes whole pixels
// only, so a fractional size is given in points at the resolution fonts are laid
// out with (a whole size stays a pixel size, which QML reads as font.pixelSize).
void setFontPixelSize(QFont& font, double sizePx);
// The size a font is drawn at, in logical pixels, whichever way it was given.
double fontPixelSize(const QFont& font);
QFont::Weight toQtWeight(int cssWeight);

// What the backdrop draws for an animation value in 0..1 on a w×h area.
struct BackdropGeometry {
  QPolygonF upperWave;  // closed through the bottom corners
  QPolygonF lowerWave;
  QPointF glowCenter;
  double glowRadius = 0;
  QPointF ringCenter;
  double ringRadius = 0;
};
BackdropGeometry backdropGeometry(double value, double w, double h);

// The backdrop's 16-second animation, as a state machine over a monotonic clock.
// It always starts looping forwards on creation (painting 0 while switched off);
// switching off while it runs stops it; switching on while stopped swings it back
// and forth from where it stood, rather than restarting.
class BackdropAnimator {
 public:
  static constexpr qint64 kPeriodMs = 16000;
  enum class Mode { stopped, forward, pingPong };

  BackdropAnimator(bool animate, std::function<qint64()> nowMs);

  void setAnimate(bool animate);
  bool animate() const { return m_animate; }
  Mode mode() const { return m_mode; }
  bool running() const { return m_mode != Mode::stopped; }
  // The controller's value now.
  double controllerValue() const;
  // What the painter draws: the controller's value, or 0 while switched off.
  double paintedValue() const;

 private:
  bool m_animate;
  std::function<qint64()> m_nowMs;
  Mode m_mode = Mode::forward;
  qint64 m_startMs = 0;
  double m_startValue = 0;
  double m_stoppedValue = 0;
};

}  // namespace tamrik::ui

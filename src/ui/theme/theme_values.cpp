#include "ui/theme/theme_values.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QScreen>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace tamrik::ui {

QColor latencyBandColor(bool available, int pingMs) {
  if (!available) return palette::kError;
  if (pingMs <= 0) return palette::kUnmeasured;
  if (pingMs < 60) return QColor::fromRgba(0xFF19E68C);
  if (pingMs < 110) return QColor::fromRgba(0xFF7EE787);
  if (pingMs < 170) return QColor::fromRgba(0xFFF4C76B);
  if (pingMs < 260) return QColor::fromRgba(0xFFFFA657);
  return palette::kError;
}

QColor withOpacity(const QColor& color, double opacity) {
  QColor c = color;
  c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
  return c;
}

const std::array<TextStyleSpec, kTextStyleCount>& textStyleSpecs() {
  // Letter spacing 0 where the base style has none of its own.
  static const std::array<TextStyleSpec, kTextStyleCount> specs{{
      {"displayLarge", 57, 400, -0.25, 1.12},
      {"displayMedium", 45, 400, 0, 1.16},
      {"displaySmall", 36, 400, 0, 1.22},
      {"headlineLarge", 32, 400, 0, 1.25},
      {"headlineMedium", 28, 400, 0, 1.28},
      {"headlineSmall", 24, 400, 0, 1.32},
      {"titleLarge", 22, 400, 0, 1.28},
      {"titleMedium", 16, 500, 0.15, 1.5},
      {"titleSmall", 14, 500, 0.1, 1.4},
      {"bodyLarge", 16, 400, 0.5, 1.5},
      {"bodyMedium", 14, 400, 0.25, 1.42},
      {"bodySmall", 12, 400, 0.4, 1.33},
      {"labelLarge", 14, 500, 0.1, 1.4},
      {"labelMedium", 12, 500, 0.5, 1.33},
      {"labelSmall", 11, 500, 0.5, 1.45},
  }};
  return specs;
}

const TextStyleSpec* textStyleSpec(const QString& name) {
  for (const auto& spec : textStyleSpecs())
    if (name == QLatin1String(spec.name)) return &spec;
  return nullptr;
}

FontFamilyChoice fontFamilyChoice(UiFontFamily family) {
  switch (family) {
    case UiFontFamily::sans:
      return {std::nullopt, {QStringLiteral("Segoe UI"), QStringLiteral("Roboto"), QStringLiteral("Arial")}};
    case UiFontFamily::serif:
      return {QStringLiteral("Times New Roman"),
              {QStringLiteral("Times New Roman"), QStringLiteral("Noto Serif"), QStringLiteral("serif")}};
    case UiFontFamily::mono:
      return {QStringLiteral("Consolas"),
              {QStringLiteral("Consolas"), QStringLiteral("Roboto Mono"), QStringLiteral("monospace")}};
    case UiFontFamily::cursive:
      return {QStringLiteral("Segoe Script"),
              {QStringLiteral("Segoe Script"), QStringLiteral("Comic Sans MS"), QStringLiteral("cursive")}};
    case UiFontFamily::spaceGrotesk:
      return {QStringLiteral("SpaceGrotesk"),
              {QStringLiteral("SpaceGrotesk"), QStringLiteral("Segoe UI"), QStringLiteral("Roboto")}};
  }
  return fontFamilyChoice(UiFontFamily::sans);
}

QFont::Weight toQtWeight(int cssWeight) {
  if (cssWeight >= 800) return QFont::ExtraBold;
  if (cssWeight >= 700) return QFont::Bold;
  if (cssWeight >= 600) return QFont::DemiBold;
  if (cssWeight >= 500) return QFont::Medium;
  return QFont::Normal;
}

namespace {
// The resolution QFont turns points into pixels with: the primary screen's
// logical one, rounded, as the font engine itself does.
double fontDpi() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) return double(qRound(screen->logicalDotsPerInchY()));
  return 96.0;
}
}  // namespace

void setFontPixelSize(QFont& font, double sizePx) {
  sizePx = std::max(1.0, sizePx);
  const double whole = std::round(sizePx);
  if (std::abs(sizePx - whole) < 1e-6) {
    font.setPixelSize(int(whole));
    return;
  }
  font.setPointSizeF(sizePx * 72.0 / fontDpi());
  // Hinting snaps a face to whole pixels per em; unhinted, the fraction is drawn.
  font.setHintingPreference(QFont::PreferNoHinting);
}

double fontPixelSize(const QFont& font) {
  if (font.pixelSize() > 0) return font.pixelSize();
  return font.pointSizeF() * fontDpi() / 72.0;
}

namespace {
// The colour emoji face of this machine, looked up once: flags and emoji in the
// texts find it in the font's own list instead of a system-wide fallback search
// per size, which costs tens of milliseconds on the window thread each time.
const QString& colourEmojiFamily() {
  static const QString none;
  if (!qGuiApp) return none;
  static const QString family = [] {
    for (const QString& name : {QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji"),
                                QStringLiteral("Apple Color Emoji")})
      if (QFontDatabase::hasFamily(name)) return name;
    return QString();
  }();
  return family;
}

// The face a list of names resolves to where none of them is installed, once
// per family setting. Empty when one of them is there (it leads) or the
// platform says nothing.
QString substituteFace(UiFontFamily family, const QStringList& names) {
  static QMutex mutex;
  static std::array<std::optional<QString>, 5> faces;
  const auto slot = std::size_t(family);
  if (slot >= faces.size() || !qGuiApp) return {};
  QMutexLocker lock(&mutex);
  if (!faces[slot]) {
    QString face;
    if (std::none_of(names.begin(), names.end(), [](const QString& n) { return QFontDatabase::hasFamily(n); })) {
      QFont probe;
      probe.setFamilies(names);
      face = QFontInfo(probe).family();
      if (face == colourEmojiFamily()) face.clear();
    }
    faces[slot] = face;
  }
  return *faces[slot];
}
}  // namespace

QStringList fontFamilies(UiFontFamily family) {
  const FontFamilyChoice choice = fontFamilyChoice(family);
  // The names lead the list: the name when there is one, then its fallbacks;
  // sans keeps no name at all (an empty family would pick an arbitrary face).
  QStringList families;
  if (choice.family) families << *choice.family;
  for (const QString& f : choice.fallbacks)
    if (!families.contains(f)) families << f;
  // Where none of them is installed, the face they stand for here comes next,
  // so that the emoji face after it never becomes the face of plain text.
  const QString face = substituteFace(family, families);
  if (!face.isEmpty() && !families.contains(face)) families << face;
  const QString& emoji = colourEmojiFamily();
  if (!emoji.isEmpty() && !families.contains(emoji)) families << emoji;
  return families;
}

QFont makeFont(UiFontFamily family, double sizePx, int weight, double letterSpacing) {
  QFont font;
  font.setFamilies(fontFamilies(family));
  setFontPixelSize(font, sizePx);
  font.setWeight(toQtWeight(weight));
  font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return font;
}

TextStyle makeTextStyle(const TextStyleSpec& spec, UiFontFamily family, double scale) {
  TextStyle style;
  style.name = QLatin1String(spec.name);
  style.size = spec.size * scale;
  style.weight = spec.weight;
  style.letterSpacing = spec.letterSpacing;
  style.lineHeightPx = style.size * spec.lineHeight;
  style.font = makeFont(family, style.size, spec.weight, spec.letterSpacing);
  return style;
}

BackdropGeometry backdropGeometry(double value, double w, double h) {
  const double t = value * 2 * M_PI;
  const double s = std::min(w, h);
  BackdropGeometry g;
  auto wave = [&](double base, double amplitude, double step, double speed) {
    QPolygonF poly;
    poly << QPointF(0, base * h);
    for (int i = 0; i <= 8; ++i)
      poly << QPointF(w * i / 8.0, base * h + amplitude * h * std::sin(step * i + speed * t));
    poly << QPointF(w, h) << QPointF(0, h);
    return poly;
  };
  g.upperWave = wave(0.35, 0.08, 0.9, 0.85);
  g.lowerWave = wave(0.55, 0.05, 0.8, -0.62);
  g.glowRadius = 0.6 * s;
  g.glowCenter = QPointF((0.34 + 0.16 * std::cos(0.72 * t)) * w, (0.24 + 0.1 * std::sin(0.84 * t)) * h);
  const double u = 0.56 * t;
  g.ringRadius = 0.75 * s;
  g.ringCenter = QPointF((0.78 + 0.08 * std::sin(u)) * w, (0.12 + 0.05 * std::cos(u)) * h);
  return g;
}

BackdropAnimator::BackdropAnimator(bool animate, std::function<qint64()> nowMs)
    : m_animate(animate), m_nowMs(std::move(nowMs)) {
  // The loop starts whatever the switch says; switched off, it paints 0.
  m_startMs = m_nowMs();
}

double BackdropAnimator::controllerValue() const {
  if (m_mode == Mode::stopped) return m_stoppedValue;
  const qint64 elapsed = std::max<qint64>(0, m_nowMs() - m_startMs);
  if (m_mode == Mode::forward) {
    const double position = m_startValue * kPeriodMs + double(elapsed);
    return std::fmod(position, double(kPeriodMs)) / double(kPeriodMs);
  }
  // Back and forth: 0→1 then 1→0, one period each way.
  const double position = std::fmod(m_startValue * kPeriodMs + double(elapsed), 2.0 * kPeriodMs);
  return position <= kPeriodMs ? position / kPeriodMs : 2.0 - position / kPeriodMs;
}

double BackdropAnimator::paintedValue() const { return m_animate ? controllerValue() : 0.0; }

void BackdropAnimator::setAnimate(bool animate) {
  m_animate = animate;
  if (!animate && running()) {
    m_stoppedValue = controllerValue();
    m_mode = Mode::stopped;
  } else if (animate && !running()) {
    m_startValue = m_stoppedValue;
    m_startMs = m_nowMs();
    m_mode = Mode::pingPong;
  }
}

}  // namespace tamrik::ui

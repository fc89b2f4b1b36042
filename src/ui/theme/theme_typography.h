#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <limits>

#include "ui/theme/theme_values.h"

namespace tamrik::ui {

// One text style as QML binds to it: `ThemeText { textStyle: Theme.bodySmall }`,
// or `font: Theme.bodySmall.font` with `lineHeightMode: Text.FixedHeight;
// lineHeight: Theme.bodySmall.lineHeight`. `size` is the drawn size in logical
// pixels (font.pixelSize reads -1 when the size has a fraction).
class ThemeTextStyle : public QObject {
  Q_OBJECT
  Q_PROPERTY(QFont font READ font NOTIFY changed)
  Q_PROPERTY(double size READ size NOTIFY changed)
  Q_PROPERTY(double lineHeight READ lineHeight NOTIFY changed)
  // The line height as a multiple of the size, for texts drawn at another size.
  Q_PROPERTY(double lineHeightFactor READ lineHeightFactor NOTIFY changed)
  Q_PROPERTY(double letterSpacing READ letterSpacing NOTIFY changed)
  Q_PROPERTY(int weight READ weight NOTIFY changed)

 public:
  explicit ThemeTextStyle(QObject* parent = nullptr) : QObject(parent) {}
  void setStyle(const TextStyle& style);
  const TextStyle& style() const { return m_style; }

  QFont font() const { return m_style.font; }
  double size() const { return m_style.size; }
  double lineHeight() const { return m_style.lineHeightPx; }
  double lineHeightFactor() const;
  double letterSpacing() const { return m_style.letterSpacing; }
  int weight() const { return m_style.weight; }

 signals:
  void changed();

 private:
  TextStyle m_style;
};

// The fifteen styles for the current font scale and family, and the colour rules
// QML needs as functions. The Theme singleton holds one of these.
class ThemeTypography : public QObject {
  Q_OBJECT
  // The settings record's scale factor (0.9, 1.0, 1.1) and family name ("sans", …).
  Q_PROPERTY(double fontScale READ fontScale WRITE setFontScale NOTIFY fontChanged)
  Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontChanged)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* displayLarge READ displayLarge CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* displayMedium READ displayMedium CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* displaySmall READ displaySmall CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* headlineLarge READ headlineLarge CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* headlineMedium READ headlineMedium CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* headlineSmall READ headlineSmall CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* titleLarge READ titleLarge CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* titleMedium READ titleMedium CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* titleSmall READ titleSmall CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* bodyLarge READ bodyLarge CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* bodyMedium READ bodyMedium CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* bodySmall READ bodySmall CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* labelLarge READ labelLarge CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* labelMedium READ labelMedium CONSTANT)
  Q_PROPERTY(tamrik::ui::ThemeTextStyle* labelSmall READ labelSmall CONSTANT)

 public:
  explicit ThemeTypography(QObject* parent = nullptr);

  double fontScale() const { return m_scale; }
  void setFontScale(double scale);
  QString fontFamily() const { return toString(m_family); }
  // Unknown names read sans.
  void setFontFamily(const QString& name);
  UiFontFamily family() const { return m_family; }

  ThemeTextStyle* style(const QString& name) const;
  ThemeTextStyle* displayLarge() const { return m_styles[0]; }
  ThemeTextStyle* displayMedium() const { return m_styles[1]; }
  ThemeTextStyle* displaySmall() const { return m_styles[2]; }
  ThemeTextStyle* headlineLarge() const { return m_styles[3]; }
  ThemeTextStyle* headlineMedium() const { return m_styles[4]; }
  ThemeTextStyle* headlineSmall() const { return m_styles[5]; }
  ThemeTextStyle* titleLarge() const { return m_styles[6]; }
  ThemeTextStyle* titleMedium() const { return m_styles[7]; }
  ThemeTextStyle* titleSmall() const { return m_styles[8]; }
  ThemeTextStyle* bodyLarge() const { return m_styles[9]; }
  ThemeTextStyle* bodyMedium() const { return m_styles[10]; }
  ThemeTextStyle* bodySmall() const { return m_styles[11]; }
  ThemeTextStyle* labelLarge() const { return m_styles[12]; }
  ThemeTextStyle* labelMedium() const { return m_styles[13]; }
  ThemeTextStyle* labelSmall() const { return m_styles[14]; }

  // A style's font with another weight (400…800) and, when sizePx > 0, another
  // size in logical pixels, fractions kept (not scaled: callers that override
  // the size give it as drawn).
  // letterSpacing, when given (not NaN), replaces the style's, in pixels.
  Q_INVOKABLE QFont derive(const QFont& base, int weight, double sizePx = -1,
                           double letterSpacing = std::numeric_limits<double>::quiet_NaN()) const;
  Q_INVOKABLE QColor latencyColor(bool available, int pingMs) const { return latencyBandColor(available, pingMs); }

 signals:
  void fontChanged();

 private:
  void rebuild();

  double m_scale = 1.0;
  UiFontFamily m_family = UiFontFamily::sans;
  std::array<ThemeTextStyle*, kTextStyleCount> m_styles{};
};

}  // namespace tamrik::ui

/*
 * Keeps one ThemeTextStyle object per spec and refills every one from textStyleSpecs whenever the
 * scale or family changes. QML bindings to a style object therefore see changed rather than a new
 * object. rebuild runs once in the constructor and afterwards only on a real change.
 */
#include "ui/theme/theme_typography.h"

#include <cmath>

namespace tamrik::ui {

// A zero or negative size gives 1.0 rather than a division by it; a 20 px line at 16 px gives
// 1.25.
double ThemeTextStyle::lineHeightFactor() const {
  return m_style.size > 0 ? m_style.lineHeightPx / m_style.size : 1.0;
}

void ThemeTextStyle::setStyle(const TextStyle& style) {
  m_style = style;
  emit changed();
}

ThemeTypography::ThemeTypography(QObject* parent) : QObject(parent) {
  for (auto& style : m_styles) style = new ThemeTextStyle(this);
  rebuild();
}

void ThemeTypography::setFontScale(double scale) {
  // Rejects zero, negative and NaN scales (NaN fails the > test), and ignores changes smaller than
  // 1e-9.
  if (!(scale > 0) || std::abs(scale - m_scale) < 1e-9) return;
  m_scale = scale;
  rebuild();
}

void ThemeTypography::setFontFamily(const QString& name) {
  const UiFontFamily family = enumFromString<UiFontFamily>(name.trimmed()).value_or(UiFontFamily::sans);
  if (family == m_family) return;
  m_family = family;
  rebuild();
}

// Searches the specs by name in order; an unknown name gives null.
ThemeTextStyle* ThemeTypography::style(const QString& name) const {
  const auto& specs = textStyleSpecs();
  for (int i = 0; i < kTextStyleCount; ++i)
    if (name == QLatin1String(specs[size_t(i)].name)) return m_styles[size_t(i)];
  return nullptr;
}

QFont ThemeTypography::derive(const QFont& base, int weight, double sizePx, double letterSpacing) const {
  QFont font = base;
  font.setWeight(toQtWeight(weight));
  if (sizePx > 0) setFontPixelSize(font, sizePx);
  if (!std::isnan(letterSpacing)) font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return font;
}

// Every style emits changed, and fontChanged follows once.
void ThemeTypography::rebuild() {
  const auto& specs = textStyleSpecs();
  for (int i = 0; i < kTextStyleCount; ++i)
    m_styles[size_t(i)]->setStyle(makeTextStyle(specs[size_t(i)], m_family, m_scale));
  emit fontChanged();
}

}  // namespace tamrik::ui

/*
 * Turns JSON values, variants and doubles into the text they show in documents and placeholders,
 * and parses whole numbers from text. jsonTextForm and variantTextForm dispatch on the value's
 * type and both route floating values through doubleTextForm, so 2.0 reads the same from either
 * source.
 */
#include "app/l10n/text_form.h"

#include <QMetaType>
#include <QLocale>
#include <cmath>
#include <limits>

namespace tamrik {

QString doubleTextForm(double value) {
  if (std::isnan(value)) return QStringLiteral("NaN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  // Whole values below 1e21 are written out in full with ".0"; beyond that the
  // exponent form reads better and matches what the documents' authors saw.
  if (value == std::trunc(value) && std::fabs(value) < 1e21) {
    // Zero keeps its sign: -0.0 reads "-0.0" and 0.0 reads "0.0".
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    // Fixed notation with no decimals, then ".0": 42.0 reads "42.0".
    return QString::number(value, 'f', 0) + QStringLiteral(".0");
  }
  // Fractions, and whole values of 1e21 or more, take the fewest digits that read back as the same
  // double, so 0.1 reads "0.1".
  QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
  return text;
}

QString jsonTextForm(const Json& value) {
  if (value.is_null()) return QStringLiteral("null");
  if (value.is_string()) return jsonToQString(value);
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  // Unsigned is tested before signed so a value above the qint64 range is read as quint64 rather
  // than through qint64.
  if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
  if (value.is_number_integer()) return QString::number(value.get<qint64>());
  if (value.is_number_float()) return doubleTextForm(value.get<double>());
  // Arrays and objects fall through to their serialised JSON.
  return dumpJson(value);
}

QString variantTextForm(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return QString();
  switch (value.typeId()) {
    case QMetaType::QString: return value.toString();
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double: return doubleTextForm(value.toDouble());
    // A float is widened to double and shares its form, so 3.0f reads "3.0".
    case QMetaType::Float: return doubleTextForm(static_cast<double>(value.toFloat()));
    default: return value.toString();
  }
}

std::optional<qint64> parseWholeNumber(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  qsizetype pos = 0;
  bool negative = false;
  if (text[0] == u'+' || text[0] == u'-') {
    negative = text[0] == u'-';
    pos = 1;
  }
  int base = 10;
  // The prefix counts only with at least one character after it; "0x" alone stays decimal and then
  // fails on the "x". "-0x10" gives -16.
  if (text.size() - pos > 2 && text[pos] == u'0' && (text[pos + 1] == u'x' || text[pos + 1] == u'X')) {
    base = 16;
    pos += 2;
  }
  const QString digits = text.mid(pos);
  if (digits.isEmpty()) return std::nullopt;
  // Each character is checked here so only digits of the chosen base ever reach toULongLong.
  for (QChar c : digits) {
    const bool ok = base == 10 ? (c >= u'0' && c <= u'9')
                               : ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
    if (!ok) return std::nullopt;
  }
  bool ok = false;
  const qulonglong magnitude = digits.toULongLong(&ok, base);
  // Fails when the digits do not fit in 64 unsigned bits.
  if (!ok) return std::nullopt;
  constexpr qulonglong kMaxPositive = static_cast<qulonglong>(std::numeric_limits<qint64>::max());
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // One above qint64's maximum is allowed only with a minus sign: "-9223372036854775808" gives
    // the minimum, which negating a positive qint64 cannot form.
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<qint64>(magnitude);
}

}  // namespace tamrik

#pragma once

#include <QString>
#include <QVariant>
#include <optional>

#include "common/json.h"

namespace tamrik {

// How a value reads when it is put into a text: the forms the service's documents
// and the screens' placeholders were written against. A whole double keeps its
// ".0" (2.0 reads "2.0", the integer 2 reads "2"), other doubles take their
// shortest round-trip form, booleans read "true"/"false", null reads "null".
QString doubleTextForm(double value);
QString jsonTextForm(const Json& value);
// An invalid or null variant gives an empty text; a text is kept unchanged.
QString variantTextForm(const QVariant& value);

// A whole number written as text: optional sign, then decimal digits or "0x" and
// hexadecimal digits, with no blanks around it. None for anything else, and for
// values outside 64 bits.
std::optional<qint64> parseWholeNumber(const QString& text);

}  // namespace tamrik

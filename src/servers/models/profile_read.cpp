// Reading the settings record from a JSON object of its keys.
#include <cmath>
#include <limits>
#include <type_traits>

#include "common/text.h"
#include "servers/models/profile.h"

namespace tamrik {

namespace {

// The text form of a stored value: a text itself, a number in decimal, null as
// "null", anything else in its JSON form.
QString textForm(const Json& value) {
  if (value.is_string()) return jsonToQString(value);
  if (value.is_null()) return QStringLiteral("null");
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return dumpJson(value);
}

const Json* present(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

void readText(const Json& map, const char* key, QString& field) {
  if (const Json* v = present(map, key); v && v->is_string()) field = jsonToQString(*v);
}

void readOptionalText(const Json& map, const char* key, std::optional<QString>& field) {
  if (const Json* v = present(map, key); v && v->is_string()) field = jsonToQString(*v);
}

void readBool(const Json& map, const char* key, bool& field) {
  if (const Json* v = present(map, key); v && v->is_boolean()) field = v->get<bool>();
}

// A whole number; 1450.0 counts as one (some writers do not keep the difference).
void readWholeNumber(const Json& map, const char* key, int& field) {
  const Json* v = present(map, key);
  if (!v) return;
  if (v->is_number_integer()) {
    const auto n = jsonNumberToInt64(*v);
    if (n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max()) field = int(*n);
  } else if (v->is_number_float()) {
    const double d = v->get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && d >= std::numeric_limits<int>::min() &&
        d <= std::numeric_limits<int>::max()) {
      field = int(d);
    }
  }
}

template <typename E>
void readEnum(const Json& map, const char* key, E& field) {
  const Json* v = present(map, key);
  if (!v) return;
  if (auto parsed = enumFromString<E>(textForm(*v))) field = *parsed;
}

void readList(const Json& map, const char* key, QStringList& field) {
  auto it = map.find(key);
  if (it == map.end()) return;
  QStringList out;
  if (it->is_array()) {
    for (const Json& element : *it) out.append(textForm(element));
  }
  field = out;
}

// A whole number unchanged, another number cut toward zero, a decimal text
// after trimming; no range check.
void readLenientNumber(const Json& map, const char* key, int& field) {
  const Json* v = present(map, key);
  if (!v) return;
  std::optional<qint64> n;
  if (v->is_number()) {
    n = jsonNumberToInt64(*v);
  } else if (v->is_string()) {
    bool ok = false;
    const qint64 parsed = trimText(jsonToQString(*v)).toLongLong(&ok, 10);
    if (ok) n = parsed;
  }
  if (n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max()) field = int(*n);
}

// The text form of whatever is stored, trimmed; absent or null keeps the default.
void readTrimmedTextForm(const Json& map, const char* key, QString& field) {
  if (const Json* v = present(map, key)) field = trimText(textForm(*v));
}

// The rule of a restored row, by its type.
void readStored(const Json& map, const char* key, QString& field) { readText(map, key, field); }
void readStored(const Json& map, const char* key, OptionalText& field) { readOptionalText(map, key, field); }
void readStored(const Json& map, const char* key, bool& field) { readBool(map, key, field); }
void readStored(const Json& map, const char* key, int& field) { readWholeNumber(map, key, field); }
void readStored(const Json& map, const char* key, QStringList& field) { readList(map, key, field); }
template <typename E>
  requires std::is_enum_v<E>
void readStored(const Json& map, const char* key, E& field) {
  readEnum(map, key, field);
}

}  // namespace

// Each row by its own rule; the rows a `Rows` leaves out keep their defaults.
#define TAMRIK_READ_restored(field) readStored(map, #field, p.field);
#define TAMRIK_READ_restoredTrimmedText(field) readTrimmedTextForm(map, #field, p.field);
#define TAMRIK_READ_restoredLenientNumber(field) readLenientNumber(map, #field, p.field);
#define TAMRIK_READ_writtenOnly(field) readStored(map, #field, p.field);
#define TAMRIK_READ_secureStore(field) readStored(map, #field, p.field);
#define TAMRIK_READ_notStored(field)
#define TAMRIK_RESTORED_restored(field) TAMRIK_READ_restored(field)
#define TAMRIK_RESTORED_restoredTrimmedText(field) TAMRIK_READ_restoredTrimmedText(field)
#define TAMRIK_RESTORED_restoredLenientNumber(field) TAMRIK_READ_restoredLenientNumber(field)
#define TAMRIK_RESTORED_writtenOnly(field)
#define TAMRIK_RESTORED_secureStore(field)
#define TAMRIK_RESTORED_notStored(field)
#define TAMRIK_RESTORED(field, Type, initial, copy, stored, ...) TAMRIK_RESTORED_##stored(field)
#define TAMRIK_IN_DOCUMENT_none(field, stored)
#define TAMRIK_IN_DOCUMENT_inbounds(field, stored) TAMRIK_READ_##stored(field)
#define TAMRIK_IN_DOCUMENT_outbounds(field, stored) TAMRIK_READ_##stored(field)
#define TAMRIK_IN_DOCUMENT_dns(field, stored) TAMRIK_READ_##stored(field)
#define TAMRIK_IN_DOCUMENT_route(field, stored) TAMRIK_READ_##stored(field)
#define TAMRIK_IN_DOCUMENT(field, Type, initial, copy, stored, document, ...) TAMRIK_IN_DOCUMENT_##document(field, stored)

Profile Profile::fromJson(const Json& map, Rows rows) {
  Profile p = Profile::initial();
  if (!map.is_object()) return p;
  switch (rows) {
    case Rows::restored:
      TAMRIK_PROFILE_SETTINGS(TAMRIK_RESTORED)
      break;
    case Rows::inDocument:
      TAMRIK_PROFILE_SETTINGS(TAMRIK_IN_DOCUMENT)
      break;
  }
  return p;
}

}  // namespace tamrik

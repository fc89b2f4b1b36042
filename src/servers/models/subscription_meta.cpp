/*
 * Converts subscription metadata to and from JSON, merges patches into it and tidies it for
 * display. fromJson reads each of the eight keys on its own through textAt and intAt, so one bad
 * value blanks only its own field. Numeric keys go through toInt, which takes JSON numbers
 * directly and hands text to parseDecimal for an exact, overflow-checked reading. copyWith and
 * normalized each build a new value and leave the receiver untouched.
 */
#include "servers/models/subscription_meta.h"

#include <limits>

#include "common/text.h"

namespace tamrik {

namespace {

Json intJson(const std::optional<qint64>& value) { return value ? Json(*value) : Json(nullptr); }

// A decimal integer with an optional sign and nothing else; none on overflow.
std::optional<qint64> parseDecimal(const QString& text) {
  int i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // A lone sign or empty text is not a number.
  if (i >= text.size()) return std::nullopt;
  // Accumulate toward the negative side, which holds one more value.
  qint64 value = 0;
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    // Any character other than an ASCII digit rejects the whole text, including inner spaces or a
    // second sign; toInt trims the outer white space before calling.
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    // Checked before each step, so that value * 10 - digit never drops below kMin. Division
    // truncates toward zero, which rounds the bound up: with value -922337203685477580, digit 8
    // passes and gives exactly kMin, while digit 9 returns none.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // Only "9223372036854775808", with or without '+', ends here at kMin; negating it would
  // overflow, so it gives none.
  if (value == kMin) return std::nullopt;
  return -value;
}

std::optional<QString> textAt(const Json& object, const char* key) { return jsonString(object, key); }

std::optional<qint64> intAt(const Json& object, const char* key) {
  auto it = object.find(key);
  // A missing key gives none, and so does a key whose value toInt cannot read, such as null or an
  // object.
  if (it == object.end()) return std::nullopt;
  return SubscriptionMeta::toInt(*it);
}

std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = trimText(*text);
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

Json SubscriptionMeta::toJson() const {
  using tamrik::toJson;
  // The using declaration above is required here: the member toJson would otherwise hide the free
  // toJson overloads used for the optional texts.
  Json j = Json::object();
  j["title"] = toJson(title);
  j["description"] = toJson(description);
  j["avatarUrl"] = toJson(avatarUrl);
  j["telegramUrl"] = toJson(telegramUrl);
  j["uploadBytes"] = intJson(uploadBytes);
  j["downloadBytes"] = intJson(downloadBytes);
  j["totalBytes"] = intJson(totalBytes);
  j["expireSeconds"] = intJson(expireSeconds);
  return j;
}

std::optional<qint64> SubscriptionMeta::toInt(const Json& value) {
  if (value.is_number()) return jsonNumberToInt64(value);
  if (value.is_string()) return parseDecimal(trimText(jsonToQString(value)));
  return std::nullopt;
}

SubscriptionMeta SubscriptionMeta::fromJson(const Json& object) {
  SubscriptionMeta meta;
  // Arrays, strings or null give metadata with every field absent instead of failing.
  if (!object.is_object()) return meta;
  meta.title = textAt(object, "title");
  meta.description = textAt(object, "description");
  meta.avatarUrl = textAt(object, "avatarUrl");
  meta.telegramUrl = textAt(object, "telegramUrl");
  meta.uploadBytes = intAt(object, "uploadBytes");
  meta.downloadBytes = intAt(object, "downloadBytes");
  meta.totalBytes = intAt(object, "totalBytes");
  meta.expireSeconds = intAt(object, "expireSeconds");
  return meta;
}

SubscriptionMeta SubscriptionMeta::copyWith(const SubscriptionMetaPatch& p) const {
  SubscriptionMeta next = *this;
  // A patch holding an empty string still replaces the field with that empty string; only an
  // absent patch value leaves the field as it was.
  if (p.title) next.title = p.title;
  if (p.description) next.description = p.description;
  if (p.avatarUrl) next.avatarUrl = p.avatarUrl;
  if (p.telegramUrl) next.telegramUrl = p.telegramUrl;
  if (p.uploadBytes) next.uploadBytes = p.uploadBytes;
  if (p.downloadBytes) next.downloadBytes = p.downloadBytes;
  if (p.totalBytes) next.totalBytes = p.totalBytes;
  if (p.expireSeconds) next.expireSeconds = p.expireSeconds;
  return next;
}

std::optional<SubscriptionMeta> SubscriptionMeta::normalized() const {
  SubscriptionMeta out;
  out.title = trimmedNonEmpty(title);
  out.description = trimmedNonEmpty(description);
  // The Telegram link is only trimmed; unlike the avatar, its scheme is not checked.
  out.telegramUrl = trimmedNonEmpty(telegramUrl);
  if (auto avatar = trimmedNonEmpty(avatarUrl);
      avatar && (avatar->startsWith(QLatin1String("http://")) || avatar->startsWith(QLatin1String("https://")))) {
    out.avatarUrl = avatar;
  }
  out.uploadBytes = uploadBytes;
  out.downloadBytes = downloadBytes;
  out.totalBytes = totalBytes;
  out.expireSeconds = expireSeconds;
  // Metadata whose texts were all blank or dropped, and that has no numbers, collapses to none
  // here.
  if (!out.title && !out.description && !out.telegramUrl && !out.avatarUrl && !out.uploadBytes && !out.downloadBytes &&
      !out.totalBytes && !out.expireSeconds) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tamrik

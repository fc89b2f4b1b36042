// Naming, text decoding, the location guess and the stable id shared by every
// importer.
#include "common/text.h"
#include "servers/import/vless_import.h"
#include "servers/models/server_display.h"

namespace tamrik {

namespace {

// ASCII word character, as "\w" reads it.
bool isAsciiWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool isBase64Char(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' || u == '/' ||
         u == '-' || u == '_' || u == '=';
}

const QStringList& placeholderWords() {
  static const QStringList words = {
      QStringLiteral("proxy"),   QStringLiteral("vless"),  QStringLiteral("vmess"),   QStringLiteral("trojan"),
      QStringLiteral("shadowsocks"), QStringLiteral("outbound"), QStringLiteral("inbound"), QStringLiteral("direct"),
      QStringLiteral("block"),   QStringLiteral("dns"),    QStringLiteral("default"), QStringLiteral("auto"),
      QStringLiteral("unknown"), QStringLiteral("node"),   QStringLiteral("server"),  QStringLiteral("ip"),
      QStringLiteral("vless-tcp")};
  return words;
}

// `^(?:w1|w2|...)<tail>$`, where the tail is "\W*\d*" (loose) or "\d*" (tight).
bool matchesWordThenNumber(const QString& text, std::initializer_list<const char*> words, bool allowNonWord) {
  for (const char* word : words) {
    const QLatin1String w(word);
    if (!text.startsWith(w)) continue;
    qsizetype i = w.size();
    if (allowNonWord)
      while (i < text.size() && !isAsciiWordChar(text.at(i))) ++i;
    while (i < text.size() && isAsciiDigit(text.at(i))) ++i;
    if (i == text.size()) return true;
  }
  return false;
}

// Length of a leading "base64" / "b64" prefix with its separator
// (`^(?:base64|b64)\s*[:;,]\s*`, any case), or 0.
qsizetype base64PrefixLength(const QString& text) {
  qsizetype i = 0;
  if (text.startsWith(QLatin1String("base64"), Qt::CaseInsensitive))
    i = 6;
  else if (text.startsWith(QLatin1String("b64"), Qt::CaseInsensitive))
    i = 3;
  else
    return 0;
  while (i < text.size() && isSpaceOrBom(text.at(i))) ++i;
  if (i >= text.size()) return 0;
  const char16_t sep = text.at(i).unicode();
  if (sep != ':' && sep != ';' && sep != ',') return 0;
  ++i;
  while (i < text.size() && isSpaceOrBom(text.at(i))) ++i;
  return i;
}

QString collapseWhiteSpace(const QString& text) {
  QString out;
  out.reserve(text.size());
  bool inSpace = false;
  for (QChar c : text) {
    if (isSpaceOrBom(c)) {
      inSpace = true;
      continue;
    }
    if (inSpace && !out.isEmpty()) out += u' ';
    inSpace = false;
    out += c;
  }
  return out;
}

struct CountryRow {
  const char* key;
  const char* code;
  const char* name;
};

constexpr CountryRow kCountries[] = {
    {"ru", "RU", "Russia"},      {"us", "US", "USA"},        {"de", "DE", "Germany"},   {"nl", "NL", "Netherlands"},
    {"gb", "GB", "UK"},          {"fr", "FR", "France"},     {"ua", "UA", "Ukraine"},   {"kz", "KZ", "Kazakhstan"},
    {"tr", "TR", "Turkey"},      {"pl", "PL", "Poland"},     {"fi", "FI", "Finland"},   {"se", "SE", "Sweden"},
    {"at", "AT", "Austria"},     {"bg", "BG", "Bulgaria"},   {"ee", "EE", "Estonia"},   {"lt", "LT", "Lithuania"},
    {"lv", "LV", "Latvia"},      {"il", "IL", "Israel"},     {"it", "IT", "Italy"},     {"es", "ES", "Spain"},
    {"ca", "CA", "Canada"},      {"jp", "JP", "Japan"},      {"ae", "AE", "UAE"},       {"in", "IN", "India"},
};

CityInfo cityFor(const CountryRow& row) {
  const QString name = QString::fromLatin1(row.name);
  return CityInfo{name, QString::fromLatin1(row.code), name, 0.0, 0.0};
}

const CountryRow* rowForKey(QStringView key) {
  for (const auto& row : kCountries)
    if (key == QLatin1String(row.key)) return &row;
  return nullptr;
}

// A country key counts where it stands as a whole word next to a dot (a host
// label, or the end of the name) or between two spaces: "auto de.host" and
// "x.de" are Germany, while "node.example.com", "status.x" and "At sign" are not.
bool keyMarksCountry(const QString& probe, QLatin1String key) {
  for (qsizetype at = probe.indexOf(key); at >= 0; at = probe.indexOf(key, at + 1)) {
    const qsizetype end = at + key.size();
    const QChar before = at > 0 ? probe.at(at - 1) : QChar();
    const QChar after = end < probe.size() ? probe.at(end) : QChar();
    if ((at > 0 && before.isLetterOrNumber()) || (end < probe.size() && after.isLetterOrNumber())) continue;
    if (after == u'.' || before == u'.' || (before == u' ' && after == u' ')) return true;
  }
  return false;
}

}  // namespace

const QStringList& VlessImport::hostFragmentsForRussia() {
  // Matched as whole dot-separated labels (or runs of labels) of the host or name.
  static const QStringList fragments = {QStringLiteral("vk.com"),   QStringLiteral("yandex"),
                                        QStringLiteral("mail.ru"),  QStringLiteral("selcdn"),
                                        QStringLiteral("yandexcloud"), QStringLiteral("timeweb")};
  return fragments;
}

std::optional<QString> VlessImport::_firstNonBlank(std::initializer_list<std::optional<QString>> candidates) {
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    const QString trimmed = trimText(*candidate);
    if (!trimmed.isEmpty()) return trimmed;
  }
  return std::nullopt;
}

std::optional<QString> VlessImport::_sanitizeName(const std::optional<QString>& text) {
  auto normalized = _normalizeHumanText(text);
  if (!normalized || normalized->isEmpty() || _isPlaceholderName(*normalized)) return std::nullopt;
  return normalized;
}

std::optional<QString> VlessImport::_normalizeHumanText(const std::optional<QString>& input) {
  QString text = trimText(input.value_or(QString()));
  while (text.size() >= 2) {
    const QChar first = text.front();
    const QChar last = text.back();
    if ((first == u'"' && last == u'"') || (first == u'\'' && last == u'\'') || (first == u'`' && last == u'`')) {
      text = trimText(text.mid(1, text.size() - 2));
    } else {
      break;
    }
  }
  if (text.isEmpty()) return std::nullopt;
  // A base64 name is tried before URL decoding as well, which would turn its "+"
  // into spaces.
  if (auto fromBase64 = _decodeBase64Name(text)) {
    text = trimText(*fromBase64);
  } else {
    for (int round = 0; round < 3; ++round) {
      const auto decoded = _decodeUrlIfNeeded(text);
      if (!decoded || *decoded == text) break;
      text = trimText(*decoded);
    }
    if (auto decodedName = _decodeBase64Name(text)) text = trimText(*decodedName);
  }
  text = collapseWhiteSpace(text);
  if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
  return text;
}

// Providers sometimes send names as base64, but plenty of ordinary names are
// valid base64 too ("Test", "USA1"). So a candidate is decoded only when it is
// marked as base64, or is long and looks like nothing but base64 (mixed case and
// a digit or base64 symbol), and only when the decoding is clean, readable text.
std::optional<QString> VlessImport::_decodeBase64Name(const QString& text) {
  QString body;
  const qsizetype prefix = base64PrefixLength(text);
  if (prefix > 0) {
    body = text.mid(prefix);
  } else {
    if (text.size() < 8) return std::nullopt;
    bool upper = false, lower = false, digitOrSymbol = false;
    for (QChar c : text) {
      if (!isBase64Char(c)) return std::nullopt;
      const char16_t u = c.unicode();
      if (u >= 'A' && u <= 'Z') upper = true;
      else if (u >= 'a' && u <= 'z') lower = true;
      else digitOrSymbol = true;
    }
    if (!(upper && lower && digitOrSymbol)) return std::nullopt;
    if (text.size() % 4 != 0 && !text.endsWith(u'=')) return std::nullopt;
    body = text;
  }
  QString compact;
  for (QChar c : body)
    if (!isSpaceOrBom(c)) compact += c;
  if (compact.isEmpty()) return std::nullopt;
  while (compact.size() % 4 != 0) compact += u'=';
  const auto bytes = decodeBase64Strict(compact);
  if (!bytes) return std::nullopt;
  const auto decoded = decodeUtf8Strict(*bytes);
  if (!decoded || decoded->isEmpty()) return std::nullopt;
  for (QChar c : *decoded) {
    const char16_t u = c.unicode();
    if (u < 32 || (u >= 127 && u <= 159) || u == 0xFFFD) return std::nullopt;
  }
  if (!_isMostlyReadableText(*decoded)) return std::nullopt;
  return decoded;
}

bool VlessImport::_isMostlyReadableText(const QString& text) {
  if (text.isEmpty()) return false;
  qsizetype readable = 0;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 32 && u <= 126) || u > 159) ++readable;
  }
  // 0.7 * length, rounded half up.
  const qsizetype needed = (7 * text.size() + 5) / 10;
  return readable >= needed;
}

bool VlessImport::_isPlaceholderName(const QString& input) {
  const QString text = trimText(input.toLower());
  if (text.isEmpty()) return true;
  if (placeholderWords().contains(text)) return true;
  if (matchesWordThenNumber(text, {"proxy", "node", "server", "default", "auto", "unknown"}, true)) return true;
  QString squeezed;
  squeezed.reserve(text.size());
  for (QChar c : text) {
    if (isSpaceOrBom(c)) continue;
    switch (c.unicode()) {
      case '_': case '-': case '[': case ']': case '(': case ')': case '{': case '}': case '.': case '#':
        continue;
      default:
        squeezed += c;
    }
  }
  if (placeholderWords().contains(squeezed)) return true;
  return matchesWordThenNumber(squeezed, {"proxy", "node", "server"}, false);
}

std::optional<QString> VlessImport::_decodeUrlIfNeeded(const QString& input) {
  const QString text = trimText(input);
  if (!text.contains(u'%') && !text.contains(u'+')) return std::nullopt;
  QString spaced = text;
  spaced.replace(u'+', QStringLiteral("%20"));
  return percentDecodeStrict(spaced);
}

std::optional<QString> VlessImport::decodeMaybeBase64(const QString& input) {
  QString text = trimText(input);
  text = text.mid(base64PrefixLength(text));
  QString compact;
  compact.reserve(text.size());
  for (QChar c : text)
    if (!isSpaceOrBom(c)) compact += c;
  if (compact.isEmpty()) return std::nullopt;

  auto decodeVariant = [](const QString& variant) -> std::optional<QString> {
    const auto bytes = decodeBase64Strict(variant);
    if (!bytes) return std::nullopt;
    if (auto strict = decodeUtf8Strict(*bytes)) return strict;
    return decodeUtf8Lenient(*bytes);
  };

  if (auto direct = decodeVariant(compact)) return direct;
  // A remainder of one can never be padded into valid base64.
  if (compact.size() % 4 == 1) return std::nullopt;
  QString padded = compact;
  while (padded.size() % 4 != 0) padded += u'=';
  if (padded != compact) {
    if (auto result = decodeVariant(padded)) return result;
  }
  // URL-safe normalisation: percent-encoded padding, then the missing padding.
  QString normalized = compact;
  normalized.replace(QLatin1String("%3D"), QLatin1String("="), Qt::CaseInsensitive);
  for (QChar c : normalized)
    if (!isBase64Char(c)) return std::nullopt;
  while (normalized.endsWith(u'=')) normalized.chop(1);
  if (normalized.size() % 4 == 1) return std::nullopt;
  while (normalized.size() % 4 != 0) normalized += u'=';
  if (normalized == compact || normalized == padded) return std::nullopt;
  return decodeVariant(normalized);
}

QString VlessImport::_prettifyName(const QString& rawName, const QString& host) {
  const QString raw = trimText(rawName);
  if (raw.isEmpty() || _isPlaceholderName(raw)) return host;
  if (raw.toLower() != host.toLower()) return raw;
  const CityInfo location = _resolveLocation(raw, host);
  if (location.countryCode != u"UN") return location.country;
  return raw;
}

CityInfo VlessImport::_resolveLocation(const QString& displayName, const QString& host) {
  const QString lowerHost = host.toLower();
  static const CountryRow* const russia = rowForKey(u"ru");
  if (lowerHost.startsWith(QLatin1String("178.154")) || lowerHost.startsWith(QLatin1String("217.16")) ||
      lowerHost.startsWith(QLatin1String("87.250")))
    return cityFor(*russia);

  const qsizetype lastDot = lowerHost.lastIndexOf(u'.');
  if (lastDot >= 0) {
    if (const CountryRow* row = rowForKey(QStringView(lowerHost).mid(lastDot + 1))) return cityFor(*row);
  }

  // Whole words only: "node.example.com" does not hold "de", "Ukraine" does not
  // hold "uk", "status" does not hold "us".
  const QString probe = displayName.toLower() + u'.' + lowerHost;
  const QStringList words = splitWords(probe);
  for (const QString& fragment : hostFragmentsForRussia()) {
    if (containsWordSequence(words, splitWords(fragment))) return cityFor(*russia);
  }
  for (const auto& row : kCountries) {
    if (keyMarksCountry(probe, QLatin1String(row.key)) ||
        containsWordSequence(words, splitWords(QString::fromLatin1(row.name).toLower())))
      return cityFor(row);
  }
  return CityInfo{QStringLiteral("Unknown"), QStringLiteral("UN"), QStringLiteral("Unknown"), 0.0, 0.0};
}

bool VlessImport::_hasAutoToken(const QString& input) {
  const QString text = trimText(input.toLower());
  if (text.isEmpty()) return false;
  if (text == u"auto" || text == u"default") return true;
  auto isBoundaryBefore = [](QChar c) {
    return isSpaceOrBom(c) || c == u'[' || c == u'(' || c == u'{' || c == u'-' || c == u'_';
  };
  auto isBoundaryAfter = [](QChar c) {
    return isSpaceOrBom(c) || c == u']' || c == u')' || c == u'}' || c == u'-' || c == u'_';
  };
  qsizetype from = 0;
  while (true) {
    const qsizetype at = text.indexOf(QLatin1String("auto"), from);
    if (at < 0) return false;
    const qsizetype end = at + 4;
    const bool before = at == 0 || isBoundaryBefore(text.at(at - 1));
    const bool after = end == text.size() || isBoundaryAfter(text.at(end));
    if (before && after) return true;
    from = at + 1;
  }
}

bool VlessImport::_hasLockdownToken(const QString& text) {
  const QString lower = text.toLower();
  return lower.contains(QLatin1String("lockdown")) || lower.contains(QLatin1String("lock down"));
}

QString VlessImport::_buildStableServerId(const std::optional<QString>& first, const QString& host,
                                          const std::optional<QString>& hostHeader, const QString& scheme,
                                          const QString& name, const QString& network,
                                          const std::optional<QString>& path, qint64 port,
                                          const std::optional<QString>& service, const QString& sni,
                                          const QString& credential) {
  const QString hashed = QStringList{network.toLower(),
                                     sni.toLower(),
                                     path.value_or(QString()),
                                     first.value_or(QString()).toLower(),
                                     service.value_or(QString()).toLower(),
                                     hostHeader.value_or(QString()).toLower(),
                                     name.toLower()}
                             .join(u'|');
  return scheme + u'_' + sha256Hex(credential) + u'_' + host + u'_' + QString::number(port) +
         QString::number(_javaStringHash(hashed));
}

qint32 VlessImport::_javaStringHash(const QString& text) {
  quint32 hash = 0;
  for (QChar c : text) hash = hash * 31u + c.unicode();
  return static_cast<qint32>(hash);
}

}  // namespace tamrik

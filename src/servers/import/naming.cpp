// Naming, text decoding, the location guess and the stable id shared by every
// importer.

// The digest routines themselves: see sha256OfUtf8.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <QHash>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "common/text.h"
#include "servers/import/import_text.h"
#include "servers/import/vless_import.h"
#include "servers/models/country_positions.h"
#include "servers/models/server_display.h"

namespace tamrik {

namespace {

// Where the ASCII `word` first stands in `text` at or after `from`, or -1: a
// plain scan, names being too short for the general search to pay off.
qsizetype findWord(QStringView text, qsizetype from, QLatin1String word) {
  const char16_t* p = text.utf16();
  const qsizetype last = text.size() - word.size();
  const char16_t first = char16_t(uchar(word.front().toLatin1()));
  for (qsizetype at = std::max<qsizetype>(from, 0); at <= last; ++at) {
    if (p[at] != first) continue;
    qsizetype i = 1;
    while (i < word.size() && p[at + i] == char16_t(uchar(word.at(i).toLatin1()))) ++i;
    if (i == word.size()) return at;
  }
  return -1;
}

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

// The ASCII characters isBase64Char accepts, and "%".
constexpr std::array<bool, 128> kBase64OrEscapeChars = [] {
  std::array<bool, 128> set{};
  for (char16_t u = 0; u < 128; ++u)
    set[u] = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' || u == '/' ||
             u == '-' || u == '_' || u == '=' || u == '%';
  return set;
}();

constexpr QLatin1String kPlaceholderWords[] = {
    QLatin1String("proxy"),   QLatin1String("vless"),  QLatin1String("vmess"),   QLatin1String("trojan"),
    QLatin1String("shadowsocks"), QLatin1String("outbound"), QLatin1String("inbound"), QLatin1String("direct"),
    QLatin1String("block"),   QLatin1String("dns"),    QLatin1String("default"), QLatin1String("auto"),
    QLatin1String("unknown"), QLatin1String("node"),   QLatin1String("server"),  QLatin1String("ip"),
    QLatin1String("vless-tcp")};

bool isPlaceholderWord(QStringView text) {
  // Lengths first: most names are longer than every word.
  for (QLatin1String word : kPlaceholderWords)
    if (text.size() == word.size() && text == word) return true;
  return false;
}

// `^(?:w1|w2|...)<tail>$`, where the tail is "\W*\d*" (loose) or "\d*" (tight).
bool matchesWordThenNumber(QStringView text, std::initializer_list<QLatin1String> words, bool allowNonWord) {
  if (text.isEmpty()) return false;
  for (QLatin1String w : words) {
    if (text.front() != QLatin1Char(w.front()) || !text.startsWith(w)) continue;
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
  // No other character folds to a "b": most texts are refused on their first.
  if (text.isEmpty() || (text.front() != u'b' && text.front() != u'B')) return 0;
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
  // Most names already are in that form: single plain spaces between words.
  const qsizetype n = text.size();
  bool clean = true;
  for (qsizetype i = 0; i < n && clean; ++i) {
    const QChar c = text.at(i);
    if (!isSpaceOrBom(c)) continue;
    clean = c == u' ' && i > 0 && i + 1 < n && !isSpaceOrBom(text.at(i + 1));
  }
  if (clean) return text;
  QString out(n, Qt::Uninitialized);
  QChar* o = out.data();
  qsizetype written = 0;
  bool inSpace = false;
  for (QChar c : text) {
    if (isSpaceOrBom(c)) {
      inSpace = true;
      continue;
    }
    if (inSpace && written > 0) o[written++] = u' ';
    inSpace = false;
    o[written++] = c;
  }
  out.truncate(written);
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

constexpr qsizetype kCountryCount = qsizetype(std::size(kCountries));

CityInfo cityFor(const CountryRow& row) {
  const QString name = QString::fromLatin1(row.name);
  return CityInfo{name, QString::fromLatin1(row.code), name, 0.0, 0.0};
}

// A text cut into words at the same places as splitWords, as views into it.
using WordViews = QVarLengthArray<QStringView, 32>;

// Whether a character is a word's: a letter, a digit or a mark. No ASCII
// character is a mark; for the others the general character tables are read
// once into a table of one bit per character, as names in other scripts ask
// for every character of theirs.
bool isWordCharBeyondAscii(char16_t u) {
  static const std::array<quint64, 0x10000 / 64> table = [] {
    std::array<quint64, 0x10000 / 64> bits{};
    for (char32_t v = 0x80; v <= 0xFFFF; ++v) {
      const QChar ch{char16_t(v)};
      if (ch.isLetterOrNumber() || ch.isMark()) bits[v / 64] |= quint64(1) << (v % 64);
    }
    return bits;
  }();
  return (table[u / 64] >> (u % 64)) & 1;
}

inline bool isWordChar(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80) return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
  return isWordCharBeyondAscii(u);
}

void wordViews(QStringView text, WordViews& words) {
  qsizetype start = -1;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool word = i < text.size() && isWordChar(text.at(i));
    if (word && start < 0) start = i;
    if (!word && start >= 0) {
      words.push_back(text.mid(start, i - start));
      start = -1;
    }
  }
}

// Everything _resolveLocation compares against, worked out once: the answers,
// the words of every name and fragment, and where each two-letter key sits.
struct LocationTables {
  std::array<CityInfo, kCountryCount> cities;
  std::array<QStringList, kCountryCount> nameWords;
  std::vector<QStringList> fragmentWords;
  std::array<qint8, 26 * 26> rowOfKey{};  // row + 1 per lower-case letter pair, 0 for none
  std::vector<qsizetype> otherKeyRows;     // keys that are not two lower-case letters
  CityInfo unknown{QStringLiteral("Unknown"), QStringLiteral("UN"), QStringLiteral("Unknown"), 0.0, 0.0};
};

bool isLowerAsciiLetter(QChar c) { return c >= u'a' && c <= u'z'; }

const LocationTables& locationTables() {
  static const LocationTables tables = [] {
    LocationTables t;
    for (qsizetype i = 0; i < kCountryCount; ++i) {
      const CountryRow& row = kCountries[i];
      t.cities[size_t(i)] = cityFor(row);
      t.nameWords[size_t(i)] = splitWords(QString::fromLatin1(row.name).toLower());
      const QString key = QString::fromLatin1(row.key);
      if (key.size() == 2 && isLowerAsciiLetter(key.at(0)) && isLowerAsciiLetter(key.at(1))) {
        qint8& slot = t.rowOfKey[size_t((key.at(0).unicode() - 'a') * 26 + (key.at(1).unicode() - 'a'))];
        if (slot == 0) slot = qint8(i + 1);
      } else {
        t.otherKeyRows.push_back(i);
      }
    }
    for (const QString& fragment : VlessImport::hostFragmentsForRussia()) t.fragmentWords.push_back(splitWords(fragment));
    return t;
  }();
  return tables;
}

const CountryRow* rowForKey(QStringView key) {
  const LocationTables& t = locationTables();
  if (key.size() == 2 && isLowerAsciiLetter(key.at(0)) && isLowerAsciiLetter(key.at(1))) {
    const qint8 row = t.rowOfKey[size_t((key.at(0).unicode() - 'a') * 26 + (key.at(1).unicode() - 'a'))];
    return row > 0 ? &kCountries[row - 1] : nullptr;
  }
  for (qsizetype row : t.otherKeyRows)
    if (key == QLatin1String(kCountries[row].key)) return &kCountries[row];
  return nullptr;
}

// A country key counts where it stands as a whole word next to a dot (a host
// label, or the end of the name) or between two spaces: "auto de.host" and
// "x.de" are Germany, while "node.example.com", "status.x" and "At sign" are not.
bool keyStandsAt(QStringView probe, qsizetype at, qsizetype end) {
  const QChar before = at > 0 ? probe.at(at - 1) : QChar();
  const QChar after = end < probe.size() ? probe.at(end) : QChar();
  if ((at > 0 && before.isLetterOrNumber()) || (end < probe.size() && after.isLetterOrNumber())) return false;
  return after == u'.' || before == u'.' || (before == u' ' && after == u' ');
}

bool keyMarksCountry(QStringView probe, QLatin1String key) {
  for (qsizetype at = probe.indexOf(key); at >= 0; at = probe.indexOf(key, at + 1))
    if (keyStandsAt(probe, at, at + key.size())) return true;
  return false;
}

// Which rows' keys mark a country in the probe, in one pass over it rather than
// one search per key.
std::array<bool, kCountryCount> markedRows(QStringView probe) {
  const LocationTables& t = locationTables();
  std::array<bool, kCountryCount> marked{};
  for (qsizetype at = 0; at + 2 <= probe.size(); ++at) {
    const QChar a = probe.at(at);
    const QChar b = probe.at(at + 1);
    if (!isLowerAsciiLetter(a) || !isLowerAsciiLetter(b)) continue;
    const qint8 row = t.rowOfKey[size_t((a.unicode() - 'a') * 26 + (b.unicode() - 'a'))];
    if (row > 0 && !marked[size_t(row - 1)] && keyStandsAt(probe, at, at + 2)) marked[size_t(row - 1)] = true;
  }
  for (qsizetype row : t.otherKeyRows)
    marked[size_t(row)] = keyMarksCountry(probe, QLatin1String(kCountries[row].key));
  return marked;
}

}  // namespace

const QStringList& VlessImport::hostFragmentsForRussia() {
  // Matched as whole dot-separated labels (or runs of labels) of the host or name.
  static const QStringList fragments = {QStringLiteral("vk.com"),   QStringLiteral("yandex"),
                                        QStringLiteral("mail.ru"),  QStringLiteral("selcdn"),
                                        QStringLiteral("yandexcloud"), QStringLiteral("timeweb")};
  return fragments;
}

QString VlessImport::_withoutControlCharacters(const QString& text) {
  const auto isControl = [](QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
  };
  if (std::none_of(text.cbegin(), text.cend(), isControl)) return text;
  QString out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (QChar c : text) {
    if (isControl(c)) {
      // A tab or line break still parts two words.
      pendingSpace = pendingSpace || c.isSpace();
      continue;
    }
    if (pendingSpace && !out.isEmpty() && !out.back().isSpace() && !c.isSpace()) out += u' ';
    pendingSpace = false;
    out += c;
  }
  return out;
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

namespace {

// _isPlaceholderName of a text already lowered.
bool isPlaceholderLowered(QStringView lowered) {
  const QStringView text = import_text::trimmed(lowered);
  if (text.isEmpty()) return true;
  if (isPlaceholderWord(text)) return true;
  if (matchesWordThenNumber(text,
                            {QLatin1String("proxy"), QLatin1String("node"), QLatin1String("server"),
                             QLatin1String("default"), QLatin1String("auto"), QLatin1String("unknown")},
                            true))
    return true;
  QVarLengthArray<QChar, 128> squeezedChars(text.size());
  QChar* out = squeezedChars.data();
  qsizetype kept = 0;
  for (QChar c : text) {
    if (isSpaceOrBom(c)) continue;
    // The words below are ASCII: a text that keeps another character is none.
    if (c.unicode() >= 0x80) return false;
    switch (c.unicode()) {
      case '_': case '-': case '[': case ']': case '(': case ')': case '{': case '}': case '.': case '#':
        continue;
      default:
        out[kept++] = c;
    }
  }
  const QStringView squeezed(squeezedChars.data(), kept);
  if (isPlaceholderWord(squeezed)) return true;
  return matchesWordThenNumber(squeezed, {QLatin1String("proxy"), QLatin1String("node"), QLatin1String("server")},
                               false);
}

}  // namespace

bool VlessImport::_isPlaceholderName(const QString& input) {
  return isPlaceholderLowered(import_text::Lowered(input).view());
}

std::optional<QString> VlessImport::_decodeUrlIfNeeded(const QString& input) {
  const QString text = trimText(input);
  if (!text.contains(u'%') && !text.contains(u'+')) return std::nullopt;
  QString spaced = text;
  spaced.replace(u'+', QStringLiteral("%20"));
  return percentDecodeStrict(spaced);
}

std::optional<QString> VlessImport::decodeMaybeBase64(const QString& input) {
  // Read in place: every answer below is a decoding of its own.
  const QString text = import_text::trimmedView(input);
  const qsizetype prefix = base64PrefixLength(text);
  const auto decodeVariant = [](const QString& variant) { return decodeBase64Utf8(variant, /*lenientUtf8=*/true); };
  // A text of base64 digits alone (a whole body of megabytes, mostly) is
  // decoded as it stands: the decoder checks every digit anyway, and a text it
  // takes is one the readings below would take the same way first.
  const bool tryAsItIs = prefix == 0 && !text.isEmpty();
  if (tryAsItIs) {
    if (auto direct = decodeVariant(text)) return direct;
  }
  // Every reading below needs base64 characters only ("%" for an escaped "="), so
  // any other character fails them all: most lines of a plain body stop at their
  // "://" here, without copying a thing.
  qsizetype kept = 0;
  const char16_t* chars = reinterpret_cast<const char16_t*>(text.constData());
  for (qsizetype i = prefix; i < text.size(); ++i) {
    const char16_t u = chars[i];
    if (u < 0x80 && kBase64OrEscapeChars[u]) {
      ++kept;
    } else if (!isSpaceOrBom(QChar(u))) {
      return std::nullopt;
    }
  }
  if (kept == 0) return std::nullopt;
  QString compact;
  const bool asItIs = prefix == 0 && kept == text.size();
  if (asItIs) {
    compact = text;  // nothing to remove: no copy of a body that may be megabytes
  } else {
    compact = QString(kept, Qt::Uninitialized);
    QChar* out = compact.data();
    for (qsizetype i = prefix; i < text.size(); ++i)
      if (!isSpaceOrBom(text.at(i))) *out++ = text.at(i);
  }

  // The text as it is was tried above.
  if (!asItIs) {
    if (auto direct = decodeVariant(compact)) return direct;
  }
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

namespace {

CityInfo resolveLowered(QStringView loweredName, QStringView lowerHost, QStringView ownCase = {});

// _prettifyName, given the host lowered; `loweredName`, when given, is the raw
// name lowered, used where the name needs no clean-up.
QString prettifyName(const QString& rawName, const QString& host, QStringView lowerHost,
                     const import_text::Lowered* loweredName) {
  const QString raw = trimText(VlessImport::_withoutControlCharacters(rawName));
  // A name that needed no clean-up (the usual one) is lowered already.
  std::optional<import_text::Lowered> own;
  if (!loweredName || raw != rawName) loweredName = &own.emplace(raw);
  if (raw.isEmpty() || isPlaceholderLowered(loweredName->view())) return host;
  if (loweredName->view() != lowerHost) return raw;
  const CityInfo location = resolveLowered(loweredName->view(), lowerHost);
  if (location.countryCode != u"UN") return location.country;
  return raw;
}

bool hasAutoTokenLowered(QStringView lowered) {
  const QStringView text = import_text::trimmed(lowered);
  if (text.isEmpty()) return false;
  if (text == u"auto" || text == u"default") return true;
  auto isBoundaryBefore = [](QChar c) {
    return isSpaceOrBom(c) || c == u'[' || c == u'(' || c == u'{' || c == u'-' || c == u'_';
  };
  auto isBoundaryAfter = [](QChar c) {
    return isSpaceOrBom(c) || c == u']' || c == u')' || c == u'}' || c == u'-' || c == u'_';
  };
  for (qsizetype at = findWord(text, 0, QLatin1String("auto")); at >= 0;
       at = findWord(text, at + 1, QLatin1String("auto"))) {
    const qsizetype end = at + 4;
    const bool before = at == 0 || isBoundaryBefore(text.at(at - 1));
    const bool after = end == text.size() || isBoundaryAfter(text.at(end));
    if (before && after) return true;
  }
  return false;
}

bool hasLockdownTokenLowered(QStringView lower) {
  return findWord(lower, 0, QLatin1String("lockdown")) >= 0 || findWord(lower, 0, QLatin1String("lock down")) >= 0;
}

// Every country the map knows, by the words of its English short name, for the
// names the short country table above does not know.
const std::vector<QStringList>& countryNameWords() {
  static const std::vector<QStringList> words = [] {
    std::vector<QStringList> t;
    for (qsizetype i = 0; i < countryPositionCount(); ++i) t.push_back(splitWords(countryNameAt(i).toLower()));
    return t;
  }();
  return words;
}

CityInfo cityAt(qsizetype index) {
  const QString name = countryNameAt(index);
  return CityInfo{name, QString(countryCodeAt(index)), name, 0.0, 0.0};
}

// Which of the phrases a location is told by stand in a text's words: the
// Russian host fragments, the short table's names, every country's name.
struct PhrasesFound {
  bool russianFragment = false;
  std::array<bool, kCountryCount> shortNames{};
  qsizetype country = -1;  // the longest country name found, the first of equally long ones
};

// Those phrases by their first word: each word of a text is looked up once,
// rather than every phrase looked for in the text. Open addressing over the
// word's hash; the words are views into the tables, which live as long.
class PhraseIndex {
 public:
  enum class Kind : quint8 { russianFragment, shortName, country };

  static const PhraseIndex& instance() {
    static const PhraseIndex index;
    return index;
  }

  PhrasesFound find(const WordViews& words) const {
    PhrasesFound found;
    for (qsizetype at = 0; at < words.size(); ++at) {
      const Slot* slot = slotOf(words[at]);
      if (!slot) continue;
      for (quint32 r = slot->first; r < slot->first + slot->count; ++r) {
        const Phrase& phrase = m_phrases[r];
        const QStringList& wanted = *phrase.words;
        if (at + wanted.size() > words.size()) continue;
        bool all = true;
        for (qsizetype j = 1; j < wanted.size() && all; ++j) all = words[at + j] == wanted.at(j);
        if (!all) continue;
        switch (phrase.kind) {
          case Kind::russianFragment: found.russianFragment = true; break;
          case Kind::shortName: found.shortNames[phrase.index] = true; break;
          case Kind::country: {
            const qsizetype best = found.country;
            const qsizetype length = wanted.size();
            const qsizetype bestLength = best < 0 ? 0 : countryNameWords()[size_t(best)].size();
            if (best < 0 || length > bestLength || (length == bestLength && qsizetype(phrase.index) < best))
              found.country = qsizetype(phrase.index);
            break;
          }
        }
      }
    }
    return found;
  }

 private:
  struct Phrase {
    const QStringList* words;
    Kind kind;
    quint16 index;
  };
  struct Slot {
    size_t hash = 0;
    QStringView word;
    quint32 first = 0;
    quint32 count = 0;  // 0 for an empty slot
  };

  PhraseIndex() {
    const LocationTables& t = locationTables();
    std::vector<Phrase> all;
    for (const QStringList& words : t.fragmentWords) all.push_back({&words, Kind::russianFragment, 0});
    for (size_t i = 0; i < t.nameWords.size(); ++i) all.push_back({&t.nameWords[i], Kind::shortName, quint16(i)});
    const std::vector<QStringList>& countries = countryNameWords();
    for (size_t i = 0; i < countries.size(); ++i) all.push_back({&countries[i], Kind::country, quint16(i)});
    std::erase_if(all, [](const Phrase& p) { return p.words->isEmpty(); });
    // Grouped by first word, each group in its phrases' order.
    std::stable_sort(all.begin(), all.end(),
                     [](const Phrase& a, const Phrase& b) { return a.words->front() < b.words->front(); });
    m_phrases = std::move(all);
    size_t size = 64;
    while (size < 2 * m_phrases.size()) size *= 2;
    m_slots.resize(size);
    for (size_t r = 0; r < m_phrases.size();) {
      const QStringView word = m_phrases[r].words->front();
      size_t end = r;
      while (end < m_phrases.size() && m_phrases[end].words->front() == word) ++end;
      const size_t hash = hashOf(word);
      size_t i = hash & (m_slots.size() - 1);
      while (m_slots[i].count != 0) i = (i + 1) & (m_slots.size() - 1);
      m_slots[i] = {hash, word, quint32(r), quint32(end - r)};
      r = end;
    }
  }

  // A word's length and its first, second and last characters, mixed: cheap
  // for the short words of a name, and enough to tell the table's words apart
  // (those alike there are told apart by comparing them).
  static size_t hashOf(QStringView word) {
    const char16_t* p = word.utf16();
    const size_t n = size_t(word.size());
    size_t h = n * 0x9E3779B97F4A7C15ull;
    h ^= (size_t(p[0]) << 32) ^ (size_t(p[n > 1 ? 1 : 0]) << 16) ^ size_t(p[n - 1]);
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
  }

  const Slot* slotOf(QStringView word) const {
    const size_t hash = hashOf(word);
    for (size_t i = hash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
      const Slot& slot = m_slots[i];
      if (slot.count == 0) return nullptr;
      if (slot.hash == hash && slot.word == word) return &slot;
    }
  }

  std::vector<Phrase> m_phrases;
  std::vector<Slot> m_slots;
};

// After the short table: any country by its English short name among the
// words (the longest name that is there, so "South Sudan" is not Sudan), else
// by its code written as a whole upper-case word of the name ("HK 01").
std::optional<CityInfo> anyCountry(const PhrasesFound& found, QStringView ownCase) {
  if (found.country >= 0) return cityAt(found.country);
  WordViews own;
  wordViews(ownCase, own);
  for (QStringView word : own) {
    if (word.size() != 2 || word[0] < u'A' || word[0] > u'Z' || word[1] < u'A' || word[1] > u'Z') continue;
    for (qsizetype i = 0; i < countryPositionCount(); ++i) {
      if (countryCodeAt(i) == word) return cityAt(i);
    }
  }
  return std::nullopt;
}

CityInfo resolveLowered(QStringView loweredName, QStringView lowerHost, QStringView ownCase) {
  const LocationTables& t = locationTables();
  static const qsizetype russia = rowForKey(u"ru") - kCountries;
  const QChar hostFront = lowerHost.isEmpty() ? QChar() : lowerHost.front();
  if ((hostFront == u'1' || hostFront == u'2' || hostFront == u'8') &&
      (lowerHost.startsWith(QLatin1String("178.154")) || lowerHost.startsWith(QLatin1String("217.16")) ||
       lowerHost.startsWith(QLatin1String("87.250"))))
    return t.cities[size_t(russia)];

  const qsizetype lastDot = lowerHost.lastIndexOf(u'.');
  if (lastDot >= 0) {
    if (const CountryRow* row = rowForKey(lowerHost.mid(lastDot + 1)))
      return t.cities[size_t(row - kCountries)];
  }

  // Whole words only: "node.example.com" does not hold "de", "Ukraine" does not
  // hold "uk", "status" does not hold "us".
  QVarLengthArray<QChar, 256> probeChars;
  probeChars.append(loweredName.data(), loweredName.size());
  probeChars.append(QChar(u'.'));
  probeChars.append(lowerHost.data(), lowerHost.size());
  const QStringView probe(probeChars.data(), probeChars.size());
  WordViews words;
  wordViews(probe, words);
  const PhrasesFound found = PhraseIndex::instance().find(words);
  if (found.russianFragment) return t.cities[size_t(russia)];
  const auto marked = markedRows(probe);
  for (qsizetype i = 0; i < kCountryCount; ++i) {
    if (marked[size_t(i)] || found.shortNames[size_t(i)]) return t.cities[size_t(i)];
  }
  if (auto any = anyCountry(found, ownCase)) return *any;
  return t.unknown;
}

}  // namespace

QString VlessImport::_prettifyName(const QString& rawName, const QString& host) {
  return prettifyName(rawName, host, import_text::Lowered(host).view(), nullptr);
}

CityInfo VlessImport::_resolveLocation(const QString& displayName, const QString& host) {
  return resolveLowered(import_text::Lowered(displayName).view(), import_text::Lowered(host).view(), displayName);
}

bool VlessImport::_hasAutoToken(const QString& input) {
  return hasAutoTokenLowered(import_text::Lowered(input).view());
}

bool VlessImport::_hasLockdownToken(const QString& text) {
  return hasLockdownTokenLowered(import_text::Lowered(text).view());
}

VlessImport::NameFacts VlessImport::_nameFacts(const QString& raw, const QString& host) {
  // The name and the host are lowered once for all four readings.
  const import_text::Lowered lowerRaw(raw);
  const import_text::Lowered lowerHost(host);
  NameFacts facts;
  facts.display = prettifyName(raw, host, lowerHost.view(), &lowerRaw);
  // The display name is mostly the raw name itself, else the host.
  if (facts.display == raw)
    facts.location = resolveLowered(lowerRaw.view(), lowerHost.view(), raw);
  else if (facts.display == host)
    facts.location = resolveLowered(lowerHost.view(), lowerHost.view(), host);
  else
    facts.location = resolveLowered(import_text::Lowered(facts.display).view(), lowerHost.view(), facts.display);
  facts.autoToken = hasAutoTokenLowered(lowerRaw.view());
  facts.lockdown = hasLockdownTokenLowered(lowerRaw.view());
  return facts;
}

namespace {

// _javaStringHash of the parts, each lowered as lower() lowers it when it is
// to be, joined by `separator`, without joining them. ASCII is lowered letter
// by letter on the way; only a part with other characters is lowered whole.
struct HashPart {
  QStringView text;
  bool lowered;
};

qint32 javaHashOfJoined(std::initializer_list<HashPart> parts, char16_t separator) {
  quint32 hash = 0;
  bool first = true;
  for (const HashPart& part : parts) {
    if (!first) hash = hash * 31u + separator;
    first = false;
    const char16_t* p = part.text.utf16();
    const qsizetype n = part.text.size();
    if (!part.lowered) {
      for (qsizetype i = 0; i < n; ++i) hash = hash * 31u + p[i];
      continue;
    }
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i) ascii = p[i] < 0x80;
    if (!ascii) {
      const import_text::Lowered lowered(part.text);
      for (QChar c : lowered.view()) hash = hash * 31u + c.unicode();
      continue;
    }
    for (qsizetype i = 0; i < n; ++i) {
      const char16_t u = p[i];
      hash = hash * 31u + ((u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u);
    }
  }
  return static_cast<qint32>(hash);
}

// The decimal digits of `value` (QString::number's form), written backwards
// into `buffer` and returned as a view into it.
QStringView decimalInto(qint64 value, std::array<char16_t, 24>& buffer) {
  quint64 magnitude = value < 0 ? 0 - quint64(value) : quint64(value);
  qsizetype at = qsizetype(buffer.size());
  do {
    buffer[size_t(--at)] = char16_t(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) buffer[size_t(--at)] = u'-';
  return QStringView(buffer.data() + at, qsizetype(buffer.size()) - at);
}

// The SHA-256 of the text's UTF-8 form. ASCII text is its own UTF-8 and is
// hashed from a buffer on the stack. A subscription hashes a credential per
// server, so this goes to the crypto library's digest routine itself (which
// uses the processor's SHA instructions where it has them), on a context on
// the stack: nothing is allocated, looked up or kept between calls, so nothing
// is left for the library's clean-up at exit either. Those routines are marked
// as superseded by the library's general digest interface, which allocates a
// context per digest and costs several times more for a text this short.
std::array<uchar, 32> sha256OfUtf8(const QString& text) {
  std::array<uchar, 32> out{};
  QVarLengthArray<char, 256> ascii(text.size());
  bool isAscii = true;
  const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
  for (qsizetype i = 0; i < text.size() && isAscii; ++i) {
    isAscii = units[i] < 0x80;
    ascii[i] = char(units[i]);
  }
  const QByteArray utf8 = isAscii ? QByteArray() : text.toUtf8();
  const char* data = isAscii ? ascii.constData() : utf8.constData();
  const qsizetype size = isAscii ? ascii.size() : utf8.size();
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, data, size_t(size));
  SHA256_Final(out.data(), &context);
  return out;
}

}  // namespace

QString VlessImport::_buildStableServerId(const std::optional<QString>& first, const QString& host,
                                          const std::optional<QString>& hostHeader, const QString& scheme,
                                          const QString& name, const QString& network,
                                          const std::optional<QString>& path, qint64 port,
                                          const std::optional<QString>& service, const QString& sni,
                                          const QString& credential) {
  // Every server of a subscription passes here: the digest, the hash and the
  // numbers are written into the id directly, without texts of their own.
  const auto viewOf = [](const std::optional<QString>& text) { return text ? QStringView(*text) : QStringView(); };
  const qint32 hashed = javaHashOfJoined({{network, true},
                                          {sni, true},
                                          {viewOf(path), false},
                                          {viewOf(first), true},
                                          {viewOf(service), true},
                                          {viewOf(hostHeader), true},
                                          {name, true}},
                                         u'|');
  const std::array<uchar, 32> bytes = sha256OfUtf8(credential);
  static constexpr char16_t kHexDigits[] = u"0123456789abcdef";
  std::array<char16_t, 64> hex{};
  for (size_t i = 0; i < bytes.size() && 2 * i + 1 < hex.size(); ++i) {
    const uchar b = bytes[i];
    hex[2 * i] = kHexDigits[b >> 4];
    hex[2 * i + 1] = kHexDigits[b & 0x0F];
  }
  std::array<char16_t, 24> portDigits{};
  std::array<char16_t, 24> hashDigits{};
  return import_text::join({scheme, u"_", QStringView(hex.data(), qsizetype(hex.size())), u"_", host, u"_",
                            decimalInto(port, portDigits), decimalInto(hashed, hashDigits)});
}

qint32 VlessImport::_javaStringHash(const QString& text) {
  quint32 hash = 0;
  for (QChar c : text) hash = hash * 31u + c.unicode();
  return static_cast<qint32>(hash);
}

}  // namespace tamrik

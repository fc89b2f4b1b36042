#include "servers/models/server_display.h"

#include <algorithm>

#include "common/text.h"
#include "servers/models/country_positions.h"

namespace tamrik {

namespace {

constexpr char32_t kRegionalIndicatorA = 0x1F1E6;
constexpr char32_t kRegionalIndicatorZ = 0x1F1FF;
constexpr char32_t kRegionalOffset = 127397;  // 'A' + offset == U+1F1E6

// Regional-indicator symbol at position i (a surrogate pair in UTF-16)?
bool regionalIndicatorAt(const QString& text, qsizetype i) {
  if (i + 1 >= text.size()) return false;
  const QChar hi = text.at(i);
  const QChar lo = text.at(i + 1);
  if (!hi.isHighSurrogate() || !lo.isLowSurrogate()) return false;
  const char32_t cp = QChar::surrogateToUcs4(hi, lo);
  return cp >= kRegionalIndicatorA && cp <= kRegionalIndicatorZ;
}

// Length of the leading run of flag pairs (each with trailing white space)
// starting exactly at 0; 0 when the text does not start with a flag pair.
qsizetype leadingFlagRunLength(const QString& text) {
  qsizetype i = 0;
  while (regionalIndicatorAt(text, i) && regionalIndicatorAt(text, i + 2)) {
    i += 4;
    while (i < text.size() && isSpaceOrBom(text.at(i))) ++i;
  }
  return i;
}

struct NameCode {
  const char16_t* name;
  const char* code;
};

// Whole-text country names.
constexpr NameCode kCountryNames[] = {
    {u"netherlands", "NL"}, {u"bulgaria", "BG"}, {u"kazakhstan", "KZ"}, {u"israel", "IL"},
    {u"turkey", "TR"},      {u"russia", "RU"},   {u"germany", "DE"},    {u"india", "IN"},
    {u"estonia", "EE"},     {u"sweden", "SE"},   {u"armenia", "AM"},    {u"austria", "AT"},
    {u"latvia", "LV"},      {u"lithuania", "LT"}, {u"united states", "US"}, {u"usa", "US"},
    {u"us", "US"},
};

struct Keyword {
  const char16_t* phrase;
  const char* code;
  bool stem;  // matches the start of a longer word ("swed" in "sweden")
};

// Keywords searched in name and city, in this order. They match whole words, so
// "Jerusalem" is not the USA and "Indiana" is not India; the stems stand for the
// word families they begin.
constexpr Keyword kKeywords[] = {
    {u"nether", "NL", true},      {u"amsterdam", "NL", false}, {u"bulgar", "BG", true},
    {u"sofia", "BG", false},      {u"kazakh", "KZ", true},     {u"almaty", "KZ", false},
    {u"astana", "KZ", false},     {u"israel", "IL", false},    {u"istanbul", "TR", false},
    {u"ankara", "TR", false},     {u"turkey", "TR", false},    {u"russia", "RU", false},
    {u"moscow", "RU", false},     {u"germany", "DE", false},   {u"berlin", "DE", false},
    {u"frankfurt", "DE", false},  {u"india", "IN", false},     {u"estoni", "EE", true},
    {u"tallinn", "EE", false},    {u"swed", "SE", true},       {u"stockholm", "SE", false},
    {u"armeni", "AM", true},      {u"yerevan", "AM", false},   {u"vienna", "AT", false},
    {u"austria", "AT", false},    {u"latvia", "LV", false},    {u"riga", "LV", false},
    {u"lithua", "LT", true},      {u"vilnius", "LT", false},   {u"usa", "US", false},
    {u"united states", "US", false},
};

struct MapEntry {
  const char* code;
  double latitude;
  double longitude;
};

constexpr MapEntry kMapCoordinates[] = {
    {"RU", 55.7558, 37.6173}, {"UA", 50.4501, 30.5234}, {"KZ", 51.1694, 71.4491},  {"BG", 42.6977, 23.3219},
    {"IL", 31.7683, 35.2137}, {"AE", 25.2048, 55.2708}, {"TR", 41.0082, 28.9784},  {"GB", 51.5074, -0.1278},
    {"US", 40.7128, -74.006}, {"NL", 52.3676, 4.9041},  {"EE", 59.437, 24.7536},   {"SE", 59.3293, 18.0686},
    {"AM", 40.1792, 44.4991}, {"AT", 48.2082, 16.3738}, {"DE", 50.1109, 8.6821},   {"PL", 52.2297, 21.0122},
    {"LV", 56.9496, 24.1052}, {"LT", 54.6872, 25.2797}, {"FR", 48.8566, 2.3522},   {"SG", 1.3521, 103.8198},
    {"JP", 35.6762, 139.6503}, {"IN", 28.6139, 77.209},
};

bool isAsciiUpperPair(const QString& code) {
  return code.size() == 2 && code.at(0) >= u'A' && code.at(0) <= u'Z' && code.at(1) >= u'A' && code.at(1) <= u'Z';
}

int effectivePing(const Server& s) { return s.ping < 1 ? 99999 : s.ping; }

}  // namespace

QStringList splitWords(const QString& text) {
  QStringList words;
  qsizetype start = -1;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool word = i < text.size() && (text.at(i).isLetterOrNumber() || text.at(i).isMark());
    if (word && start < 0) start = i;
    if (!word && start >= 0) {
      words.append(text.mid(start, i - start));
      start = -1;
    }
  }
  return words;
}

bool containsWordSequence(const QStringList& words, const QStringList& phrase, bool prefixLast) {
  if (phrase.isEmpty() || phrase.size() > words.size()) return false;
  const qsizetype last = phrase.size() - 1;
  for (qsizetype i = 0; i + phrase.size() <= words.size(); ++i) {
    bool all = true;
    for (qsizetype j = 0; j <= last && all; ++j) {
      const QString& w = words.at(i + j);
      all = (j == last && prefixLast) ? w.startsWith(phrase.at(j)) : w == phrase.at(j);
    }
    if (all) return true;
  }
  return false;
}

QString _stripLeadingFlag(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && isSpaceOrBom(text.at(i))) ++i;
  const QString rest = text.mid(i);
  return trimText(rest.mid(leadingFlagRunLength(rest)));
}

QString _normalizeCountryName(const QString& text, const QString& storedCode) {
  const QString trimmed = trimText(text);
  if (trimmed.isEmpty()) return trimmed;
  const QString code = trimText(storedCode).toUpper();
  const QString lower = trimmed.toLower();
  if (code == u"LV" && lower == u"lithuania") return QStringLiteral("Latvia");
  if (code == u"LT" && lower == u"latvia") return QStringLiteral("Lithuania");
  // Only a spelling of the country itself is corrected: "Turkey Istanbul 2" must
  // stay distinguishable from "Turkey Istanbul 1".
  if (code == u"TR" && (lower == u"turkey" || lower == u"turkiye" || lower == QString::fromUtf8("türkiye")))
    return QStringLiteral("Turkey");
  return trimmed;
}

std::optional<QString> _flagEmojiToCountryCode(const QString& text) {
  const QList<uint> points = text.toUcs4();
  if (points.size() < 2) return std::nullopt;
  const qint64 a = qint64(points.at(0)) - kRegionalOffset;
  const qint64 b = qint64(points.at(1)) - kRegionalOffset;
  if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return std::nullopt;
  return QString(QChar(char16_t(a))) + QChar(char16_t(b));
}

QString _countryCodeToEmoji(const QString& code) {
  static const QString globe = QString::fromUcs4(U"\U0001F310", 1);
  const QString c = trimText(code).toUpper();
  if (!isAsciiUpperPair(c) || c == u"WW" || c == u"AA" || c == u"ZZ") return globe;
  const char32_t points[2] = {char32_t(c.at(0).unicode()) + kRegionalOffset,
                              char32_t(c.at(1).unicode()) + kRegionalOffset};
  return QString::fromUcs4(points, 2);
}

std::optional<QString> Server::_deriveCountryCode(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const qsizetype flagRun = leadingFlagRunLength(text);
  if (flagRun > 0) return _flagEmojiToCountryCode(text.left(flagRun));
  const QString key = _stripLeadingFlag(text).toLower();
  for (const auto& entry : kCountryNames)
    if (key == QStringView(entry.name)) return QString::fromLatin1(entry.code);
  return std::nullopt;
}

QString Server::_keywordCountry() const {
  const QStringList words = splitWords((_stripLeadingFlag(name) + u' ' + city).toLower());
  for (const auto& keyword : kKeywords) {
    if (containsWordSequence(words, splitWords(QString::fromUtf16(keyword.phrase)), keyword.stem))
      return QString::fromLatin1(keyword.code);
  }
  return QString();
}

QString Server::resolvedCountryCode() const {
  if (auto code = _deriveCountryCode(name)) return code->toUpper();
  if (auto code = _deriveCountryCode(city)) return code->toUpper();
  // The importer's own guess, before the keyword search: without it a server the
  // importer placed in France (a country in neither name table) would show the
  // globe and be drawn in the default place. "UN" and the placeholder's "XX" mean
  // "unknown".
  const QString stored = trimText(countryCode).toUpper();
  if (isAsciiUpperPair(stored) && stored != u"UN" && stored != u"XX") return stored;
  return _keywordCountry().toUpper();
}

QString Server::cleanName() const { return _normalizeCountryName(_stripLeadingFlag(name), countryCode); }

QString Server::displayName() const {
  const QString clean = _stripLeadingFlag(cleanName());
  return clean.isEmpty() ? resolvedCountryCode() : clean;
}

QString Server::displayNameSingleFlag() const {
  const QString flag = flagEmoji();
  const QString shown = displayName();
  return shown.isEmpty() ? flag : flag + u' ' + shown;
}

QString Server::flagEmoji() const { return _countryCodeToEmoji(resolvedCountryCode()); }

QString Server::cleanCity() const { return _normalizeCountryName(_stripLeadingFlag(city), countryCode); }

QString Server::formattedPing() const {
  if (!isAvailable) return QStringLiteral("n/a");
  if (ping < 1) return QStringLiteral("-");
  return QString::number(ping) + QStringLiteral(" ms");
}

std::pair<double, double> Server::coordinatesForMap() const {
  const QString code = resolvedCountryCode();
  const MapEntry* fallback = nullptr;
  for (const auto& entry : kMapCoordinates) {
    if (code == QLatin1String(entry.code)) return {entry.latitude, entry.longitude};
    if (qstrcmp(entry.code, "TR") == 0) fallback = &entry;
  }
  // The short table places the usual countries at their server cities; every
  // other country at its own centre, so that its servers do not pile up on
  // another country's point. Only a server without a country gets that point.
  if (const auto position = countryPosition(code)) return *position;
  return {fallback->latitude, fallback->longitude};
}

namespace {

// Whether `text` lowered is `lower` (ASCII, lower case), without a lowered copy:
// a connect asks this of every server of the list.
bool lowersTo(QStringView text, QLatin1StringView lower) {
  if (text.size() != lower.size()) return false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].toLower() != QLatin1Char(lower[i])) return false;
  }
  return true;
}

}  // namespace

bool Server::isRestrictedNetwork() const {
  if (!vless || !vless->network) return false;
  const QString& network = *vless->network;
  return lowersTo(network, QLatin1StringView("xhttp")) || lowersTo(network, QLatin1StringView("ws"));
}

bool _compareServerByLatency(const Server& a, const Server& b) {
  const int pa = effectivePing(a);
  const int pb = effectivePing(b);
  if (pa != pb) return pa < pb;
  return a.id < b.id;
}

bool _compareServerByThroughput(const Server& a, const Server& b) {
  if (a.autoRecommended != b.autoRecommended) return a.autoRecommended;
  const bool ra = a.isRestrictedNetwork();
  const bool rb = b.isRestrictedNetwork();
  if (ra != rb) return !ra;
  return _compareServerByLatency(a, b);
}

Server placeholderServer() {
  Server s;
  s.id = QString();
  s.name = QStringLiteral("Unknown");
  s.countryCode = QStringLiteral("XX");
  s.city = QString();
  s.ping = -1;
  s.ipAddress = QString();
  s.coreType = CoreType::xray;
  s.vless = std::nullopt;
  return s;
}

Server pickBestServer(const QList<Server>& servers, const QSet<QString>& preferredIds, bool preferLatency) {
  // The first of the best in the list's order, as the head of a stable sort
  // would be, in one pass and without copying the list: a connect asks this of
  // lists of many thousands.
  const auto better = preferLatency ? _compareServerByLatency : _compareServerByThroughput;
  const Server* best = nullptr;
  const auto consider = [&](const Server& s) {
    if (!best || better(s, *best)) best = &s;
  };
  if (!preferredIds.isEmpty()) {
    for (const Server& s : servers)
      if (preferredIds.contains(s.id)) consider(s);
  }
  if (!best) {
    for (const Server& s : servers) consider(s);
  }
  return best ? *best : placeholderServer();
}

}  // namespace tamrik

// Share links: finding them in text and reading each of the five schemes.
#include <QSet>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "servers/import/import_text.h"
#include "servers/import/imported_server.h"
#include "servers/import/share_uri.h"
#include "servers/import/vless_import.h"
#include "servers/models/proxy_protocol.h"

namespace tamrik {

namespace {

// Longest share link we read. Real links are a few hundred characters; anything
// far longer is garbage and only costs time.
constexpr qsizetype kMaxLinkChars = 64 * 1024;

bool isAsciiLetterOrDigit(char16_t u) {
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

// The ASCII characters a link's body may hold: no white space, quotes or angle
// brackets.
constexpr std::array<bool, 128> kAsciiLinkBodyChars = [] {
  std::array<bool, 128> set{};
  for (char16_t u = 0; u < 128; ++u)
    set[u] = !(u == ' ' || (u >= 0x09 && u <= 0x0D)) && u != '"' && u != '\'' && u != '<' && u != '>';
  return set;
}();

bool isLinkBodyChar(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x80) return kAsciiLinkBodyChars[u];
  return !isSpaceOrBom(c);
}

bool isLineBreak(QChar c) { return c == u'\n' || c == u'\r'; }

// Where "://" first stands at or after `from`, or -1. The search goes from colon
// to colon, which the string library finds many characters at a time: a body of
// megabytes (a base64 text above all) has few of them.
qsizetype findSchemeSeparator(const QString& text, qsizetype from) {
  for (qsizetype colon = text.indexOf(u':', from); colon >= 0; colon = text.indexOf(u':', colon + 1)) {
    if (colon + 2 < text.size() && text.at(colon + 1) == u'/' && text.at(colon + 2) == u'/') return colon;
  }
  return -1;
}

// `text` compared with the lower-case ASCII `word` as the case-insensitive
// comparison of the string library does it: ASCII text letter by letter, other
// text (where a letter beyond ASCII may fold into one of the word's) by it.
bool equalsIgnoringCase(QStringView text, QLatin1String word) {
  if (text.size() != word.size()) return false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t u = text.at(i).unicode();
    if (u >= 0x80) return text.compare(word, Qt::CaseInsensitive) == 0;
    if (((u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u) != char16_t(uchar(word.at(i).toLatin1()))) return false;
  }
  return true;
}

// Start of the scheme word that ends right before "://" at `sep`, not before
// `from`; the longest word wins (that is where the leftmost match starts).
qsizetype schemeStartBefore(const QString& text, qsizetype sep, qsizetype from) {
  for (QLatin1String word : linkSchemeWords()) {
    const qsizetype start = sep - word.size();
    if (start < from) continue;
    if (equalsIgnoringCase(QStringView(text).mid(start, word.size()), word)) return start;
  }
  return -1;
}

struct LinkMatch {
  qsizetype start = -1;
  qsizetype end = -1;  // one past the last character
  // The link stands alone: it fills its line, or a quote or angle bracket
  // delimits it on both sides. Its end is then its own, punctuation included.
  bool whole = false;
};

bool isQuoteOrAngle(QChar c) { return c == u'"' || c == u'\'' || c == u'<' || c == u'>'; }

// Only white space between `at` and the end of its line.
bool onlyBlankToLineEnd(const QString& text, qsizetype at) {
  for (; at < text.size() && !isLineBreak(text.at(at)); ++at)
    if (!isSpaceOrBom(text.at(at))) return false;
  return true;
}

// The next link at or after `from`, with the same left-to-right, non-overlapping
// reading as the pattern ((?:vless|vmess|trojan|ss|hy2|hysteria2)://[^\s"'<>]+)
// taken case-insensitively, written as a scan so that no input can make it
// backtrack. A link that begins its line (only white space before it) runs to the
// end of the line, so raw spaces, apostrophes and quotes in its name survive
// ("Bob's Server"); it stops early only at an angle bracket or where another link
// begins after white space on the same line.
LinkMatch nextLink(const QString& text, qsizetype from) {
  qsizetype searchFrom = from;
  while (true) {
    const qsizetype sep = findSchemeSeparator(text, searchFrom);
    if (sep < 0) return {};
    searchFrom = sep + 1;
    const qsizetype start = schemeStartBefore(text, sep, from);
    if (start < 0) continue;
    qsizetype end = sep + 3;
    while (end < text.size() && isLinkBodyChar(text.at(end))) ++end;
    if (end == sep + 3) continue;

    qsizetype lineStart = start;
    while (lineStart > 0 && !isLineBreak(text.at(lineStart - 1)) && isSpaceOrBom(text.at(lineStart - 1))) --lineStart;
    const bool beginsLine = lineStart == 0 || isLineBreak(text.at(lineStart - 1));
    const bool openedByDelimiter = start > 0 && isQuoteOrAngle(text.at(start - 1));
    if (beginsLine) {
      qsizetype i = end;
      while (i < text.size() && !isLineBreak(text.at(i))) {
        const QChar c = text.at(i);
        if (c == u'<' || c == u'>') break;
        if (isSpaceOrBom(c)) {
          // Another link after this white space ends the current one.
          qsizetype j = i;
          while (j < text.size() && isSpaceOrBom(text.at(j)) && !isLineBreak(text.at(j))) ++j;
          qsizetype k = j;
          while (k < text.size() && k - j < 10 && isAsciiLetterOrDigit(text.at(k).unicode())) ++k;
          if (QStringView(text).mid(k).startsWith(QLatin1String("://")) && schemeStartBefore(text, k, j) >= 0) break;
          i = j;
          continue;
        }
        ++i;
        end = i;
      }
    }
    // A quoted link (a JSON string, an attribute) runs to its closing quote on
    // the same line, so a raw space in its name does not cut it short.
    if (!beginsLine && openedByDelimiter && end < text.size() && isSpaceOrBom(text.at(end)) &&
        !isLineBreak(text.at(end))) {
      const QChar quote = text.at(start - 1);
      if (quote == u'"' || quote == u'\'') {
        qsizetype close = end;
        while (close < text.size() && text.at(close) != quote && !isLineBreak(text.at(close)) &&
               text.at(close) != u'<' && text.at(close) != u'>')
          ++close;
        const bool closed = close < text.size() && text.at(close) == quote;
        if (closed && QStringView(text).mid(end, close - end).indexOf(QLatin1String("://")) < 0) {
          end = close;
          while (end > start && isSpaceOrBom(text.at(end - 1))) --end;
        }
      }
    }
    const bool closedByDelimiter = end < text.size() && isQuoteOrAngle(text.at(end));
    const bool whole = (beginsLine && onlyBlankToLineEnd(text, end)) || (openedByDelimiter && closedByDelimiter);
    return {start, end, whole};
  }
}

char16_t lowerAscii(char16_t u) { return (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u; }

// Where `c` first stands in `text` at or after `from`, or its size: the pieces
// of a query are a few characters long, too short for the general search.
qsizetype findIn(QStringView text, qsizetype from, char16_t c) {
  const char16_t* p = text.utf16();
  const qsizetype n = text.size();
  while (from < n && p[from] != c) ++from;
  return from;
}

bool hasEscapeOrPlus(QStringView text) {
  for (QChar c : text)
    if (c == u'%' || c == u'+') return true;
  return false;
}

// The query keys the link parsers read, lower-case.
enum class QueryKey : std::uint8_t {
  aid, allowInsecure, allow_insecure, alpn, encryption, flow, fp, grpcServiceName, header, headerType, host,
  hostHeader, insecure, label, mport, name, network, obfs, obfsPassword, obfs_password, password, path, pbk, peer, ps,
  publicKey, public_key, remark, remarks, scy, security, server_name, serviceName, service_name, shortId, short_id,
  sid, skipCertVerify, sni, title, tls, type,
  count, other = count
};

template <size_t N>
bool isWord(QStringView key, const char16_t (&word)[N]) {
  return std::memcmp(key.utf16(), word, (N - 1) * sizeof(char16_t)) == 0;
}

// Which of those a lower-case key is, told by its length first.
QueryKey queryKeyOf(QStringView k) {
  using K = QueryKey;
  switch (k.size()) {
    case 2: return isWord(k, u"fp") ? K::fp : isWord(k, u"ps") ? K::ps : K::other;
    case 3:
      return isWord(k, u"sni") ? K::sni : isWord(k, u"pbk") ? K::pbk : isWord(k, u"sid") ? K::sid
             : isWord(k, u"aid") ? K::aid : isWord(k, u"scy") ? K::scy : isWord(k, u"tls") ? K::tls : K::other;
    case 4:
      return isWord(k, u"type") ? K::type : isWord(k, u"path") ? K::path : isWord(k, u"host") ? K::host
             : isWord(k, u"flow") ? K::flow : isWord(k, u"alpn") ? K::alpn : isWord(k, u"obfs") ? K::obfs
             : isWord(k, u"peer") ? K::peer : isWord(k, u"name") ? K::name : K::other;
    case 5:
      return isWord(k, u"title") ? K::title : isWord(k, u"label") ? K::label : isWord(k, u"mport") ? K::mport
                                                                                                 : K::other;
    case 6: return isWord(k, u"header") ? K::header : isWord(k, u"remark") ? K::remark : K::other;
    case 7:
      return isWord(k, u"network") ? K::network : isWord(k, u"shortid") ? K::shortId
             : isWord(k, u"remarks") ? K::remarks : K::other;
    case 8:
      return isWord(k, u"security") ? K::security : isWord(k, u"insecure") ? K::insecure
             : isWord(k, u"short_id") ? K::short_id : isWord(k, u"password") ? K::password : K::other;
    case 9: return isWord(k, u"publickey") ? K::publicKey : K::other;
    case 10:
      return isWord(k, u"encryption") ? K::encryption : isWord(k, u"hostheader") ? K::hostHeader
             : isWord(k, u"public_key") ? K::public_key : isWord(k, u"headertype") ? K::headerType : K::other;
    case 11:
      return isWord(k, u"servicename") ? K::serviceName : isWord(k, u"server_name") ? K::server_name : K::other;
    case 12: return isWord(k, u"service_name") ? K::service_name : K::other;
    case 13:
      return isWord(k, u"allowinsecure") ? K::allowInsecure : isWord(k, u"obfs-password") ? K::obfsPassword
             : isWord(k, u"obfs_password") ? K::obfs_password : K::other;
    case 14: return isWord(k, u"allow_insecure") ? K::allow_insecure : K::other;
    case 16: return isWord(k, u"skip-cert-verify") ? K::skipCertVerify : K::other;
    case 17: return isWord(k, u"grpc-service-name") ? K::grpcServiceName : K::other;
    default: return K::other;
  }
}

// The query of one link, read in place: its items in order, each key as written
// (a view into the query) unless it had escapes, and the value decoded. Keys are
// matched the way lower() would lower them; a key given twice reads as its last
// value. Each item's key is told once, as it is read, and the last item of each
// key the parsers read is noted by key: asking for one is an index. The table is
// valid only while the query text it read is.
class QueryTable {
 public:
  struct Item {
    QStringView rawKey;  // the key when it had nothing to decode
    QString decodedKey;  // the key when it had
    bool decoded = false;
    QString value;
    QStringView key() const { return decoded ? QStringView(decodedKey) : rawKey; }
  };

  // The items as _parseQueryItems reads them; none where it gives none.
  static std::optional<QueryTable> read(QStringView query, bool strict) {
    QueryTable table;
    if (import_text::trimmed(query).isEmpty()) return table;
    qsizetype items = 1;
    for (QChar c : query) items += c == u'&';
    table.m_items.reserve(size_t(items));
    const auto decode = [strict](QStringView raw) -> std::optional<QString> {
      if (!hasEscapeOrPlus(raw)) return raw.toString();
      QString part = raw.toString();
      part.replace(u'+', u' ');
      return strict ? percentDecodeStrict(part) : decodeUriComponent(part);
    };
    for (qsizetype from = 0; from <= query.size();) {
      const qsizetype amp = findIn(query, from, u'&');
      const QStringView item = query.mid(from, amp - from);
      from = amp + 1;
      const qsizetype eqAt = findIn(item, 0, u'=');
      const qsizetype eq = eqAt < item.size() ? eqAt : -1;
      const QStringView rawKey = eq < 0 ? item : item.left(eq);
      if (rawKey.isEmpty()) continue;
      Item out;
      if (hasEscapeOrPlus(rawKey)) {
        auto key = decode(rawKey);
        if (!key) return std::nullopt;
        out.decodedKey = std::move(*key);
        out.decoded = true;
      } else {
        out.rawKey = rawKey;
      }
      auto value = decode(eq < 0 ? QStringView() : item.mid(eq + 1));
      if (!value) return std::nullopt;
      if (out.key().isEmpty()) continue;
      out.value = std::move(*value);
      const QueryKey key = keyOf(out.key());
      if (key != QueryKey::other) table.m_last[size_t(key)] = quint32(table.m_items.size() + 1);
      table.m_items.push_back(std::move(out));
    }
    return table;
  }

  const QString* find(QueryKey key) const {
    const quint32 at = m_last[size_t(key)];
    return at ? &m_items[at - 1].value : nullptr;
  }
  const std::vector<Item>& items() const { return m_items; }

 private:
  // The key as lower() lowers it, told apart from the keys the parsers read.
  // A key beyond ASCII may lower into one of them ("K", the Kelvin sign, gives
  // a "k"), so it goes through the general mapping.
  static QueryKey keyOf(QStringView key) {
    for (QChar c : key)
      if (c.unicode() >= 0x80) return queryKeyOf(key.toString().toLower());
    char16_t lowered[24];
    if (key.size() > qsizetype(std::size(lowered))) return QueryKey::other;
    for (qsizetype i = 0; i < key.size(); ++i) lowered[i] = lowerAscii(key.utf16()[i]);
    return queryKeyOf(QStringView(lowered, key.size()));
  }
  std::vector<Item> m_items;
  std::array<quint32, size_t(QueryKey::count)> m_last{};  // index + 1 of each key's last item
};

std::optional<QString> lookup(const QueryTable& q, QueryKey key) {
  if (const QString* value = q.find(key)) return *value;
  return std::nullopt;
}

// a ?? b ?? ... over query keys: an empty value counts as present.
std::optional<QString> firstKey(const QueryTable& q, std::initializer_list<QueryKey> keys) {
  for (QueryKey key : keys)
    if (const QString* value = q.find(key)) return *value;
  return std::nullopt;
}

// The first of `keys` whose value reads as a boolean; a link that says nothing
// (or nothing readable) keeps certificate checks on.
bool insecureFlag(const QueryTable& q, std::initializer_list<QueryKey> keys) {
  for (QueryKey key : keys)
    if (const auto flag = VlessImport::_parseBoolLike(lookup(q, key))) return *flag;
  return false;
}

bool validPort(qint64 port) { return port >= 1 && port <= 65535; }

// Everything the URI-form parsers share: the split link and its query table,
// views into the link, so valid only while it is.
struct UriLink {
  ShareUriView uri;
  QueryTable query;
  int port = 443;
};

std::optional<UriLink> readUriLink(const QString& link, UriPorts ports = UriPorts::one) {
  auto uri = splitShareUriView(link, ports);
  if (!uri || uri->host.isEmpty()) return std::nullopt;
  auto query = QueryTable::read(uri->query, /*strict=*/false);
  if (!query) return std::nullopt;
  const int port = uri->port.value_or(443);
  return UriLink{std::move(*uri), std::move(*query), port};
}

// The shared naming plus the raw name it came from.
struct Naming : import_server::Naming {
  QString raw;
};

// Name candidates: the fragment (decoded, not sanitised), the query names, the
// context name, the host; the context name first when it names the link's entry.
std::optional<Naming> nameLink(QStringView fragment, const QueryTable& q,
                               const std::optional<QString>& contextName, const QString& host, bool contextMarksAuto,
                               VlessImport::LinkNaming linkNaming) {
  std::optional<QString> fromFragment;
  if (!fragment.isEmpty()) {
    fromFragment = decodeUriComponent(fragment);
    if (!fromFragment) return std::nullopt;  // malformed UTF-8 in the name: the link is unreadable
  }
  // The first candidate that is not blank; the later ones are worked out only
  // when needed (a named link, the usual case, needs none of them).
  std::optional<QString> raw;
  if (linkNaming == VlessImport::LinkNaming::contextNameFirst)
    raw = VlessImport::_firstNonBlank({VlessImport::_sanitizeName(contextName)});
  if (!raw) raw = VlessImport::_firstNonBlank({fromFragment});
  for (QueryKey key : {QueryKey::remarks, QueryKey::remark, QueryKey::ps, QueryKey::name, QueryKey::title,
                       QueryKey::label}) {
    if (raw) break;
    raw = VlessImport::_firstNonBlank({VlessImport::_sanitizeName(lookup(q, key))});
  }
  if (!raw) raw = VlessImport::_firstNonBlank({VlessImport::_sanitizeName(contextName), host});
  Naming n;
  n.raw = raw.value_or(host);
  VlessImport::NameFacts facts = VlessImport::_nameFacts(n.raw, host);
  n.display = std::move(facts.display);
  n.location = std::move(facts.location);
  n.autoRecommended =
      facts.autoToken || (contextMarksAuto && contextName && VlessImport::_hasAutoToken(*contextName));
  n.lockdown = facts.lockdown;
  return n;
}

template <typename F>
std::optional<Server> guarded(F&& parse) noexcept {
  try {
    return parse();
  } catch (...) {
    // A parser never throws: a link it cannot read is no server.
    return std::nullopt;
  }
}

}  // namespace

namespace {

// What may trail a link in running text without being part of it.
bool isTrailingPunctuation(QChar c) {
  switch (c.unicode()) {
    case '"': case '\'': case ',': case ';': case ']': case ')': case '>': case '.': case '!': case '?': case '}': case '`':
      return true;
    default:
      return false;
  }
}

}  // namespace

QString VlessImport::_cleanLink(const QString& text) {
  QString out = trimText(text);
  qsizetype end = out.size();
  while (end > 0 && isTrailingPunctuation(out.at(end - 1))) --end;
  out.truncate(end);
  return out;
}

QString VlessImport::_cleanWholeLink(const QString& text) {
  // Behind a "#" the end is the name's own: "#Germany (Fast)", "#[DE] Berlin!".
  const QString trimmed = trimText(text);
  // Nearly every link ends in no punctuation, and then there is nothing to cut
  // whether it has a name or not: the link is not searched for its "#".
  if (trimmed.isEmpty() || !isTrailingPunctuation(trimmed.back())) return trimmed;
  return trimmed.contains(u'#') ? trimmed : _cleanLink(trimmed);
}

namespace {

// The positions of distinct texts in a list, found by content: open addressing
// over each text's hash, kept beside its position, so that a text is hashed
// once and the table holds no text of its own.
class TextPositions {
 public:
  // Whether `text` differs from every text of `texts` added before; a new one
  // is counted at position texts.size(), where the caller is to append it.
  bool addIfNew(const std::vector<QString>& texts, QStringView text) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    // The library's seeded hash: it has the processor's fast path, the unseeded
    // one does not.
    const size_t hash = qHash(text, seed_);
    for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[i];
      if (slot.position == 0) {
        slot = {hash, texts.size() + 1};
        ++count_;
        return true;
      }
      if (slot.hash == hash && QStringView(texts[slot.position - 1]) == text) return false;
    }
  }

 private:
  struct Slot {
    size_t hash = 0;
    size_t position = 0;  // one past the text's index; 0 for an empty slot
  };
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<size_t>(64, 2 * slots_.size())));
    for (const Slot& slot : old) {
      if (slot.position == 0) continue;
      size_t i = slot.hash & (slots_.size() - 1);
      while (slots_[i].position != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  size_t count_ = 0;
  size_t seed_ = QHashSeed::globalSeed();
};

}  // namespace

std::vector<QString> VlessImport::_extractLinkViews(const QString& text) {
  std::vector<QString> links;
  TextPositions seen;
  qsizetype from = 0;
  while (true) {
    const LinkMatch m = nextLink(text, from);
    if (m.start < 0) break;
    from = m.end;
    const QString found = QString::fromRawData(text.constData() + m.start, m.end - m.start);
    QString link = m.whole ? _cleanWholeLink(found) : _cleanLink(found);
    if (link.isEmpty() || !seen.addIfNew(links, link)) continue;
    links.push_back(std::move(link));
  }
  return links;
}

QStringList VlessImport::_extractLinks(const QString& text) {
  QStringList links;
  for (const QString& view : _extractLinkViews(text)) links.append(QString(view.constData(), view.size()));
  return links;
}

bool VlessImport::_containsLink(const QString& text) {
  // Where nextLink would find one: a scheme word, "://" and one body character.
  // Only whether there is one matters, so no link is read to its end.
  for (qsizetype sep = findSchemeSeparator(text, 0); sep >= 0; sep = findSchemeSeparator(text, sep + 1)) {
    if (sep + 3 < text.size() && isLinkBodyChar(text.at(sep + 3)) && schemeStartBefore(text, sep, 0) >= 0) return true;
  }
  return false;
}

std::optional<Server> VlessImport::parseProxyLink(const QString& input, const std::optional<QString>& contextName,
                                                  LinkNaming linkNaming) noexcept {
  return guarded([&]() -> std::optional<Server> {
    if (input.size() > kMaxLinkChars) return std::nullopt;
    const QString link = _cleanWholeLink(input);
    const auto protocol = protocolOfLink(link);
    if (!protocol) return std::nullopt;
    switch (*protocol) {
      case ProxyProtocol::hysteria2: return _parseHysteria2Link(link, contextName, linkNaming);
      case ProxyProtocol::vless: return _parseVlessLink(link, contextName, linkNaming);
      case ProxyProtocol::vmess: return _parseVmessLink(link, contextName, linkNaming);
      case ProxyProtocol::trojan: return _parseTrojanLink(link, contextName, linkNaming);
      case ProxyProtocol::shadowsocks: return _parseShadowsocksLink(link, contextName, linkNaming);
    }
    return std::nullopt;
  });
}

std::optional<VlessImport::QueryItems> VlessImport::_parseQueryItems(const QString& query, bool strict) {
  QueryItems items;
  if (trimText(query).isEmpty()) return items;
  const auto decode = [strict](QString part) -> std::optional<QString> {
    part.replace(u'+', u' ');
    return strict ? percentDecodeStrict(part) : decodeUriComponent(part);
  };
  for (qsizetype from = 0; from <= query.size();) {
    qsizetype amp = query.indexOf(u'&', from);
    if (amp < 0) amp = query.size();
    const QStringView item = QStringView(query).mid(from, amp - from);
    from = amp + 1;
    const qsizetype eq = item.indexOf(u'=');
    const QString rawKey = (eq < 0 ? item : item.left(eq)).toString();
    const QString rawValue = eq < 0 ? QString() : item.mid(eq + 1).toString();
    if (rawKey.isEmpty()) continue;
    auto key = decode(rawKey);
    auto value = decode(rawValue);
    if (!key || !value) return std::nullopt;
    if (key->isEmpty()) continue;
    items.emplace_back(std::move(*key), std::move(*value));
  }
  return items;
}

std::optional<VlessImport::QueryMap> VlessImport::_parseQuery(const QString& query) {
  auto items = _parseQueryItems(query, /*strict=*/true);
  if (!items) return std::nullopt;
  QueryMap map;
  for (const auto& [key, value] : *items) map.insert(import_text::lower(key), value);
  return map;
}

namespace {

// A port written after a colon: an optional sign and decimal digits. More than
// five digits is no port at all (and could not be held without overflow).
struct PortText {
  enum class Kind { notNumber, tooLong, number } kind = Kind::notNumber;
  qint64 value = 0;
};

PortText parsePortText(QStringView input) {
  const QStringView text = import_text::trimmed(input);
  qsizetype i = 0;
  bool negative = false;
  if (!text.isEmpty() && (text.at(0) == u'+' || text.at(0) == u'-')) {
    negative = text.at(0) == u'-';
    i = 1;
  }
  if (i == text.size()) return {};
  for (qsizetype k = i; k < text.size(); ++k)
    if (text.at(k) < u'0' || text.at(k) > u'9') return {};
  if (text.size() - i > 5) return {PortText::Kind::tooLong, 0};
  qint64 value = 0;
  for (; i < text.size(); ++i) value = value * 10 + (text.at(i).unicode() - '0');
  return {PortText::Kind::number, negative ? -value : value};
}

}  // namespace

std::optional<VlessImport::HostPort> VlessImport::_parseHostPort(const QString& input, qint64 defaultPort) {
  const QString text = trimText(input);
  if (text.isEmpty()) return std::nullopt;
  HostPort out{QString(), defaultPort};
  if (text.startsWith(u'[')) {
    const qsizetype close = text.indexOf(u']');
    if (close < 0) return std::nullopt;
    out.host = trimText(text.mid(1, close - 1));
    if (out.host.isEmpty()) return std::nullopt;
    const QString after = trimText(text.mid(close + 1));
    if (after.startsWith(u':')) {
      const PortText port = parsePortText(QStringView(after).mid(1));
      if (port.kind == PortText::Kind::tooLong) return std::nullopt;
      if (port.kind == PortText::Kind::number) out.port = port.value;
    }
    return out;
  }
  const qsizetype colon = text.indexOf(u':');
  if (colon > 0 && text.indexOf(u':', colon + 1) < 0) {
    out.host = trimText(text.left(colon));
    if (out.host.isEmpty()) return std::nullopt;
    const PortText port = parsePortText(QStringView(text).mid(colon + 1));
    if (port.kind == PortText::Kind::tooLong) return std::nullopt;
    if (port.kind == PortText::Kind::number) out.port = port.value;
    return out;
  }
  out.host = text;
  return out;
}

std::optional<bool> VlessImport::_parseBoolLike(const std::optional<QString>& input) {
  if (!input) return std::nullopt;
  const QString text = trimText(*input).toLower();
  if (text.isEmpty()) return std::nullopt;
  // Latin-1 words: their lengths are compared before any character.
  using L = QLatin1String;
  if (text == L("1") || text == L("true") || text == L("yes") || text == L("on")) return true;
  if (text == L("0") || text == L("false") || text == L("no") || text == L("off")) return false;
  return std::nullopt;
}

QString VlessImport::_normalizeNetwork(const QString& input) {
  const QString text = trimText(input).toLower();
  using L = QLatin1String;
  if (text == L("websocket")) return QStringLiteral("ws");
  // "http" and "h2" are the HTTP/2 transport of the share-link peers, not xhttp.
  if (text == L("http") || text == L("h2")) return QStringLiteral("h2");
  if (text == L("xhttp")) return QStringLiteral("xhttp");
  if (text == L("httpupgrade") || text == L("http-upgrade") || text == L("http_upgrade")) return QStringLiteral("httpupgrade");
  if (text == L("splithttp") || text == L("split-http") || text == L("split_http")) return QStringLiteral("splithttp");
  if (text == L("gun")) return QStringLiteral("grpc");
  return text;
}

std::optional<Server> VlessImport::_parseVlessLink(const QString& input, const std::optional<QString>& contextName,
                                                   LinkNaming linkNaming) {
  return guarded([&]() -> std::optional<Server> {
    // The split link is read in place: `link` holds what it views.
    const QString link = _cleanWholeLink(input);
    const auto l = readUriLink(link);
    if (!l || l->uri.userInfo.isEmpty()) return std::nullopt;
    const auto& q = l->query;
    const QString& host = l->uri.host;
    const auto userId = decodeUriComponent(l->uri.userInfo);
    if (!userId) return std::nullopt;
    const auto naming = nameLink(l->uri.fragment, q, contextName, host, true, linkNaming);
    if (!naming) return std::nullopt;

    Server record = import_server::withOwnBlock();
    VlessMeta& m = record.vless.edit();
    m.userId = *userId;
    m.host = host;
    m.port = l->port;
    m.flow = lookup(q, QueryKey::flow);
    m.encryption = lookup(q, QueryKey::encryption).value_or(QStringLiteral("none"));
    if (auto security = lookup(q, QueryKey::security))
      m.security = security;
    else if (!lookup(q, QueryKey::pbk).value_or(QString()).isEmpty())
      m.security = QStringLiteral("reality");
    m.publicKey = firstKey(q, {QueryKey::pbk, QueryKey::publicKey, QueryKey::public_key});
    m.shortId = firstKey(q, {QueryKey::sid, QueryKey::shortId, QueryKey::short_id});
    m.sni = lookup(q, QueryKey::sni).value_or(host);
    m.fingerprint = lookup(q, QueryKey::fp).value_or(QStringLiteral("chrome"));
    m.network = _normalizeNetwork(firstKey(q, {QueryKey::type, QueryKey::network}).value_or(QStringLiteral("tcp")).toLower());
    m.path = lookup(q, QueryKey::path);
    m.hostHeader = firstKey(q, {QueryKey::host, QueryKey::hostHeader});
    m.serviceName = firstKey(q, {QueryKey::serviceName, QueryKey::service_name, QueryKey::grpcServiceName});
    m.headerType = firstKey(q, {QueryKey::headerType, QueryKey::header});
    m.alpn = lookup(q, QueryKey::alpn);
    m.allowInsecure = insecureFlag(q, {QueryKey::allowInsecure, QueryKey::insecure, QueryKey::allow_insecure});
    m.protocol = toString(ProxyProtocol::vless);

    const QString id = _buildStableServerId(lookup(q, QueryKey::flow), host, m.hostHeader, idWord(ProxyProtocol::vless),
                                            naming->display, *m.network, lookup(q, QueryKey::path), m.port, m.serviceName,
                                            *m.sni, m.userId);
    return import_server::finish(std::move(record), id, *naming, host, coreTypeOf(ProxyProtocol::vless));
  });
}

std::optional<Server> VlessImport::_parseVmessLink(const QString& input, const std::optional<QString>& contextName,
                                                   LinkNaming linkNaming) {
  return guarded([&]() -> std::optional<Server> {
    const QString link = _cleanWholeLink(input);
    // Read in place: what the server keeps is decoded or copied from it.
    const QStringView rest = QStringView(link).mid(8);
    if (rest.isEmpty()) return std::nullopt;

    // Without an "@" the link cannot have the user part of the URI form.
    const auto l = link.contains(u'@') ? readUriLink(link) : std::nullopt;
    if (l && !l->uri.userInfo.isEmpty()) {
      const auto& q = l->query;
      const QString& host = l->uri.host;
      const auto userId = decodeUriComponent(l->uri.userInfo);
      if (!userId) return std::nullopt;
      const auto naming = nameLink(l->uri.fragment, q, contextName, host, true, linkNaming);
      if (!naming) return std::nullopt;

      Server record = import_server::withOwnBlock();
      VlessMeta& m = record.vless.edit();
      m.userId = *userId;
      m.host = host;
      m.port = l->port;
      m.encryption = lookup(q, QueryKey::scy).value_or(QStringLiteral("auto"));
      if (auto security = lookup(q, QueryKey::security))
        m.security = security;
      else if (lookup(q, QueryKey::tls).value_or(QString()).toLower() == u"tls")
        m.security = QStringLiteral("tls");
      m.sni = firstKey(q, {QueryKey::sni, QueryKey::host}).value_or(host);
      m.fingerprint = lookup(q, QueryKey::fp).value_or(QStringLiteral("chrome"));
      m.network = _normalizeNetwork(firstKey(q, {QueryKey::type, QueryKey::network}).value_or(QStringLiteral("tcp")));
      m.path = lookup(q, QueryKey::path);
      m.hostHeader = firstKey(q, {QueryKey::host, QueryKey::hostHeader});
      m.serviceName = firstKey(q, {QueryKey::serviceName, QueryKey::service_name, QueryKey::grpcServiceName});
      m.allowInsecure = _parseBoolLike(lookup(q, QueryKey::allowInsecure)).value_or(false);
      m.protocol = toString(ProxyProtocol::vmess);

      const QString id = _buildStableServerId(lookup(q, QueryKey::aid), host, m.hostHeader,
                                              idWord(ProxyProtocol::vmess), naming->display, *m.network,
                                              lookup(q, QueryKey::path), m.port, m.serviceName, *m.sni, m.userId);
      return import_server::finish(std::move(record), id, *naming, host, coreTypeOf(ProxyProtocol::vmess));
    }

    // The base64 form: vmess://<base64 of a JSON object>#name
    const qsizetype hash = rest.indexOf(u'#');
    QStringView bodyView = hash < 0 ? rest : rest.left(hash);
    const QStringView fragment = hash < 0 ? QStringView() : rest.mid(hash + 1);
    const qsizetype question = bodyView.indexOf(u'?');
    if (question >= 0) bodyView.truncate(question);
    bodyView = import_text::trimmed(bodyView);
    const QString body = QString::fromRawData(bodyView.data(), bodyView.size());
    QString decoded = body;
    if (auto b64 = decodeMaybeBase64(body))
      decoded = *b64;
    else if (auto url = _decodeUrlIfNeeded(body))
      decoded = *url;
    std::optional<QString> context = contextName;
    if (!fragment.isEmpty()) {
      const auto name = decodeUriComponent(fragment);
      if (!name) return std::nullopt;
      if (linkNaming == LinkNaming::linkNameFirst || !_sanitizeName(contextName)) context = name;
    }
    std::optional<Server> server;
    if (_parseFlatVmessJson(decoded, context, linkNaming, server)) return server;
    const auto json = parseJson(decoded, kMaxJsonParseDepth);
    if (!json || !json->is_object()) return std::nullopt;
    return _parseVmessJson(*json, context, linkNaming);
  });
}

std::optional<Server> VlessImport::_parseTrojanLink(const QString& input, const std::optional<QString>& contextName,
                                                   LinkNaming linkNaming) {
  return guarded([&]() -> std::optional<Server> {
    // The split link is read in place: `link` holds what it views.
    const QString link = _cleanWholeLink(input);
    const auto l = readUriLink(link);
    if (!l) return std::nullopt;
    const auto& q = l->query;
    const QString& host = l->uri.host;
    QString password;
    if (!l->uri.userInfo.isEmpty()) {
      const auto decoded = decodeUriComponent(l->uri.userInfo);
      if (!decoded) return std::nullopt;
      password = *decoded;
    } else {
      password = trimText(lookup(q, QueryKey::password).value_or(QString()));
    }
    if (password.isEmpty()) return std::nullopt;
    const auto naming = nameLink(l->uri.fragment, q, contextName, host, true, linkNaming);
    if (!naming) return std::nullopt;

    Server record = import_server::withOwnBlock();
    VlessMeta& m = record.vless.edit();
    m.userId = password;
    m.host = host;
    m.port = l->port;
    m.security = lookup(q, QueryKey::security).value_or(QStringLiteral("tls"));
    m.sni = firstKey(q, {QueryKey::sni, QueryKey::peer, QueryKey::server_name}).value_or(host);
    m.fingerprint = lookup(q, QueryKey::fp).value_or(QStringLiteral("chrome"));
    m.network = _normalizeNetwork(firstKey(q, {QueryKey::type, QueryKey::network}).value_or(QStringLiteral("tcp")));
    m.path = lookup(q, QueryKey::path);
    m.hostHeader = firstKey(q, {QueryKey::host, QueryKey::hostHeader});
    m.serviceName = firstKey(q, {QueryKey::serviceName, QueryKey::service_name, QueryKey::grpcServiceName});
    m.allowInsecure = _parseBoolLike(lookup(q, QueryKey::allowInsecure))
                          .value_or(_parseBoolLike(lookup(q, QueryKey::skipCertVerify)).value_or(false));
    m.password = password;
    m.protocol = toString(ProxyProtocol::trojan);

    const QString id = _buildStableServerId(std::nullopt, host, m.hostHeader, idWord(ProxyProtocol::trojan),
                                            naming->display, *m.network, lookup(q, QueryKey::path), m.port, m.serviceName,
                                            *m.sni, password);
    return import_server::finish(std::move(record), id, *naming, host, coreTypeOf(ProxyProtocol::trojan));
  });
}

std::optional<Server> VlessImport::_parseHysteria2Link(const QString& input, const std::optional<QString>& contextName,
                                                   LinkNaming linkNaming) {
  return guarded([&]() -> std::optional<Server> {
    // The split link is read in place: `link` holds what it views.
    const QString link = _cleanWholeLink(input);
    // A server that hops between ports gives them all in its authority
    // ("host:20000-50000", "host:443,20000-30000").
    const auto l = readUriLink(link, UriPorts::hoppingList);
    if (!l) return std::nullopt;
    const auto& q = l->query;
    const QString& host = l->uri.host;
    QList<PortRange> ports = l->uri.portList;
    // "mport" adds its ports to the link's own.
    if (const auto mport = lookup(q, QueryKey::mport); mport && !trimText(*mport).isEmpty()) {
      const auto more = parsePortList(trimText(*mport));
      if (!more) return std::nullopt;
      if (ports.isEmpty()) ports.append({l->port, l->port});
      for (const PortRange& range : *more)
        if (!ports.contains(range)) ports.append(range);
    }
    QString password;
    if (!l->uri.userInfo.isEmpty()) {
      const auto decoded = decodeUriComponent(l->uri.userInfo);
      if (!decoded) return std::nullopt;
      password = *decoded;
    } else {
      // The exact key, neither lower-cased nor trimmed.
      for (const auto& item : l->query.items())
        if (item.key() == u"password") password = item.value;
    }
    if (password.isEmpty()) return std::nullopt;
    const auto naming = nameLink(l->uri.fragment, q, contextName, host, false, linkNaming);
    if (!naming) return std::nullopt;

    Server record = import_server::withOwnBlock();
    VlessMeta& m = record.vless.edit();
    m.userId = password;
    m.host = host;
    m.port = l->port;
    m.security = QStringLiteral("tls");
    m.sni = firstKey(q, {QueryKey::sni, QueryKey::server_name}).value_or(host);
    m.network = QStringLiteral("udp");
    m.alpn = lookup(q, QueryKey::alpn);
    // Hysteria2 servers are mostly published with self-signed certificates and
    // this flag. "pinSHA256" is left unread: it is a digest of the certificate,
    // and the core pins public keys only.
    m.allowInsecure = insecureFlag(q, {QueryKey::insecure});
    m.password = password;
    m.obfs = lookup(q, QueryKey::obfs);
    m.obfsPassword = firstKey(q, {QueryKey::obfsPassword, QueryKey::obfs_password});
    m.protocol = toString(ProxyProtocol::hysteria2);
    m.serverPorts = std::move(ports);

    // The first port stands for the list: a link that gains a list keeps its id.
    const QString id = _buildStableServerId(m.obfsPassword, host, m.alpn, idWord(ProxyProtocol::hysteria2),
                                            naming->display, toString(ProxyProtocol::hysteria2), m.obfs, m.port,
                                            std::nullopt, *m.sni, password);
    return import_server::finish(std::move(record), id, *naming, host, coreTypeOf(ProxyProtocol::hysteria2));
  });
}

std::optional<Server> VlessImport::_parseShadowsocksLink(const QString& input, const std::optional<QString>& contextName,
                                                   LinkNaming linkNaming) {
  return guarded([&]() -> std::optional<Server> {
    // Read in place: everything the server keeps is decoded or copied from it.
    const QString link = _cleanWholeLink(input);
    QStringView rest = QStringView(link).mid(5);
    QStringView fragment;
    QStringView queryText;
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
      fragment = rest.mid(hash + 1);
      rest.truncate(hash);
    }
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
      queryText = rest.mid(question + 1);
      rest.truncate(question);
    }

    QString userPart;  // a view into the link, or a decoding of its own
    QString addressPart;
    bool userFromBase64 = false;
    if (const qsizetype at = rest.lastIndexOf(u'@'); at >= 0) {
      userPart = QString::fromRawData(rest.data(), at);
      addressPart = rest.mid(at + 1).toString();
    } else {
      // Legacy layout: everything is one base64 block.
      const QString decoded =
          decodeMaybeBase64(QString::fromRawData(rest.data(), rest.size())).value_or(QString());
      const qsizetype innerAt = decoded.lastIndexOf(u'@');
      if (innerAt < 0) return std::nullopt;
      userPart = decoded.left(innerAt);
      addressPart = decoded.mid(innerAt + 1);
      userFromBase64 = true;
    }
    if (!userPart.contains(u':')) {
      if (auto decoded = decodeMaybeBase64(userPart)) {
        userPart = *decoded;
        userFromBase64 = true;
      }
    }
    const qsizetype colon = userPart.indexOf(u':');
    if (colon <= 0) return std::nullopt;
    QString method = QStringView(userPart).left(colon).toString();
    QString password = QStringView(userPart).mid(colon + 1).toString();
    // Only the plain layout is percent-encoded; a base64 password is taken as is,
    // "%41" and all.
    if (!userFromBase64) {
      auto m = percentDecodeStrict(method);
      auto p = percentDecodeStrict(password);
      if (!m || !p) return std::nullopt;
      method = *m;
      password = *p;
    }
    if (method.isEmpty() || password.isEmpty()) return std::nullopt;

    // SIP002 writes "host:port/?plugin=...": the address ends at its first "/".
    if (const qsizetype slash = addressPart.indexOf(u'/'); slash >= 0) addressPart.truncate(slash);
    const auto hp = _parseHostPort(addressPart, 8388);
    if (!hp || !validPort(hp->port)) return std::nullopt;
    // An escaped host is kept (and checked by whoever uses it) as what it stands for.
    QString host = hp->host;
    if (host.contains(u'%')) {
      auto decoded = decodeUriComponent(host);
      if (!decoded) return std::nullopt;
      host = std::move(*decoded);
      // What the escapes stand for is held to the rules of a written host.
      if (std::any_of(host.cbegin(), host.cend(), isForbiddenHostChar)) return std::nullopt;
    }
    const auto q = QueryTable::read(queryText, /*strict=*/true);
    if (!q) return std::nullopt;
    const auto naming = nameLink(fragment, *q, contextName, host, true, linkNaming);
    if (!naming) return std::nullopt;

    Server record = import_server::withOwnBlock();
    VlessMeta& m = record.vless.edit();
    m.userId = password;
    m.host = host;
    m.port = int(hp->port);
    m.encryption = method;
    m.security = QStringLiteral("none");
    m.sni = lookup(*q, QueryKey::sni).value_or(host);
    m.network = QStringLiteral("tcp");
    m.allowInsecure = false;
    m.password = password;
    m.protocol = toString(ProxyProtocol::shadowsocks);

    const QString id = _buildStableServerId(method, host, std::nullopt, idWord(ProxyProtocol::shadowsocks),
                                            naming->display, QStringLiteral("tcp"), std::nullopt, m.port,
                                            std::nullopt, *m.sni, password);
    return import_server::finish(std::move(record), id, *naming, host, coreTypeOf(ProxyProtocol::shadowsocks));
  });
}

}  // namespace tamrik

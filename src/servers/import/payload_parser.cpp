// Subscription bodies: every plausible reading of the text (plain, URL-encoded,
// base64 whole or per line, JSON) is read, and the servers are merged by id.
#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "servers/import/import_text.h"
#include "servers/import/vless_import.h"

namespace tamrik {

namespace {

bool isHexDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool hasValidPercentEscape(const QString& text) {
  for (qsizetype i = text.indexOf(u'%'); i >= 0 && i + 2 < text.size(); i = text.indexOf(u'%', i + 1)) {
    if (isHexDigit(text.at(i + 1)) && isHexDigit(text.at(i + 2))) return true;
  }
  return false;
}

// A URL-decoded reading is worth adding only for text that is really
// URL-encoded: it has a valid escape and no link of its own. Decoding a body of
// plain links would turn "%20" in their names into spaces and yield shortened
// twins; decoding base64 would turn its "+" into spaces and yield garbage.
std::optional<QString> urlReading(const QString& text) {
  if (!hasValidPercentEscape(text) || VlessImport::_containsLink(text)) return std::nullopt;
  return VlessImport::_decodeUrlIfNeeded(text);
}

using import_text::trimmedView;

bool liesWithin(const QString& part, const QString& text) {
  return !part.isEmpty() && part.constData() >= text.constData() && part.constData() < text.constData() + text.size();
}

class OrderedSet {
 public:
  // A reading shared with the caller, one of its own, or a view into the payload.
  void add(const std::optional<QString>& candidate) {
    if (candidate) addTrimmed(trimText(*candidate));
  }
  // A decoding held nowhere else is trimmed in place: one of megabytes that ends
  // in a line break is not copied to lose it.
  void take(std::optional<QString>&& candidate) {
    if (!candidate) return;
    QString text = std::move(*candidate);
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrBom(text.at(begin))) ++begin;
    while (end > begin && isSpaceOrBom(text.at(end - 1))) --end;
    if (end < text.size()) text.truncate(end);
    if (begin > 0) text.remove(0, begin);
    addTrimmed(std::move(text));
  }
  void addView(const QString& view) { addTrimmed(trimmedView(view)); }
  const QStringList& items() const { return items_; }

 private:
  // Readings are told apart by their length and their ends, so that a body of
  // megabytes is not hashed whole; texts alike there are compared whole.
  static size_t fingerprint(QStringView text) {
    constexpr qsizetype kEnds = 32;
    return qHashMulti(0, text.size(), text.left(kEnds), text.right(kEnds));
  }
  void addTrimmed(QString text) {
    if (text.isEmpty()) return;
    const size_t key = fingerprint(text);
    for (auto [it, end] = positions_.equal_range(key); it != end; ++it)
      if (items_.at(it->second) == text) return;
    positions_.emplace(key, items_.size());
    items_.append(std::move(text));
  }
  std::unordered_multimap<size_t, qsizetype> positions_;
  QStringList items_;
};

// The payload's non-empty lines, trimmed, as views into it: they serve only while
// the payload is read here, and everything kept from them is a decoding of its own.
std::vector<QString> nonEmptyLines(const QString& payload) {
  std::vector<QString> lines;
  qsizetype start = 0;
  const qsizetype n = payload.size();
  const QStringView text(payload);
  // The line ends at its first "\n" or "\r", each looked for by the string
  // library many characters at a time (a base64 body is one line of megabytes),
  // and looked for again only once the lines have passed where it was.
  qsizetype nextLf = -2;  // -2: not looked for yet; -1: there is none
  qsizetype nextCr = -2;
  const auto nextOf = [&](qsizetype& at, char16_t c, qsizetype from) {
    if (at != -1 && at < from) at = text.indexOf(c, from);
    return at < 0 ? n : at;
  };
  while (start < n) {
    const qsizetype end = std::min(nextOf(nextLf, u'\n', start), nextOf(nextCr, u'\r', start));
    QString line = trimmedView(QString::fromRawData(payload.constData() + start, end - start));
    if (!line.isEmpty()) lines.push_back(std::move(line));
    start = end;
    while (start < n && (payload.at(start) == u'\n' || payload.at(start) == u'\r')) ++start;
  }
  return lines;
}

bool beginsWithLink(const QString& text) {
  const QString trimmed = trimText(text);
  const QStringList links = VlessImport::_extractLinks(trimmed.left(64));
  return !links.isEmpty() && trimmed.startsWith(links.first(), Qt::CaseInsensitive);
}

// Every reading of the payload, the payload itself first. Readings may be views
// into the payload (the caller keeps it alive while they are read).
QStringList readingsOf(const QString& payload) {
  OrderedSet sources;
  sources.addView(payload);
  const auto urlDecoded = urlReading(payload);
  sources.add(urlDecoded);
  auto base64 = VlessImport::decodeMaybeBase64(payload);

  // Several lines that each decode to text holding links are encoded one by
  // one: their decodings are the readings, and the body decoded as a whole (the
  // lines glued into one base64 text) would run the links into each other. The
  // one exception is a single base64 text wrapped over lines: it decodes as a
  // whole, and its lines decode to pieces that start inside a link.
  const std::vector<QString> lines = nonEmptyLines(payload);
  // Header lines ("#profile-title: ...") above a base64 text wrapped over lines:
  // the text below them is the one to decode whole, the lines below them the
  // ones it is wrapped over.
  size_t headerLines = 0;
  if (!base64 && lines.size() > 1) {
    while (headerLines < lines.size() && lines[headerLines].startsWith(u'#')) ++headerLines;
    if (headerLines > 0 && headerLines < lines.size()) {
      const qsizetype blockStart = lines[headerLines].constData() - payload.constData();
      base64 = VlessImport::decodeMaybeBase64(QString::fromRawData(payload.constData() + blockStart,
                                                                   payload.size() - blockStart));
    }
    if (!base64) headerLines = 0;
  }
  const bool isBase64 = base64.has_value();
  // A body of one line is its own only line: its decoding is the body's, and its
  // URL reading the body's too (both trim first), so neither is worked out twice.
  if (lines.size() <= 1) {
    sources.take(std::move(base64));
    if (urlDecoded) sources.take(VlessImport::decodeMaybeBase64(*urlDecoded));
    return sources.items();
  }
  // The lines' decodings are kept only while they may still become readings: not
  // once the body has turned out to be one base64 text wrapped over lines.
  std::vector<std::optional<QString>> lineDecodings;
  lineDecodings.reserve(lines.size());
  bool everyLineHoldsLinks = true;
  bool everyLineBeginsWithLink = true;
  for (size_t i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    if (!everyLineHoldsLinks && isBase64) break;
    lineDecodings.push_back(VlessImport::decodeMaybeBase64(line));
    if (i < headerLines) continue;
    if (!everyLineHoldsLinks) continue;
    const auto& decoded = lineDecodings.back();
    if (!decoded || !VlessImport::_containsLink(*decoded)) {
      everyLineHoldsLinks = false;
    } else if (everyLineBeginsWithLink && !beginsWithLink(*decoded)) {
      everyLineBeginsWithLink = false;
      if (isBase64) everyLineHoldsLinks = false;  // wrapped whole: the line decodings are not used
    }
  }
  const bool wrappedWhole = isBase64 && !everyLineBeginsWithLink;
  const bool perLine = everyLineHoldsLinks && !wrappedWhole;

  if (!perLine) {
    sources.take(std::move(base64));
    if (urlDecoded) sources.take(VlessImport::decodeMaybeBase64(*urlDecoded));
  }
  // Otherwise lines are decoded one by one only when the body as a whole was not
  // base64: a base64 body wrapped at 76 columns would decode into chunks that end
  // inside a link and give truncated servers.
  const bool decodeLinesAsBase64 = perLine || !isBase64;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (decodeLinesAsBase64 && i < lineDecodings.size()) sources.take(std::move(lineDecodings[i]));
    sources.take(urlReading(lines[i]));
  }
  return sources.items();
}

// The servers of one subscription repeat the same few settings ("reality",
// "chrome", "tcp", one SNI, path or host for many): each such text is kept once
// and shared by every server that has it, rather than held in a copy per server.
// The first distinct texts are remembered, up to a bound: the common settings
// come early, and texts that never repeat do not grow the table without end.
class SharedTexts {
 public:
  explicit SharedTexts(qsizetype servers) { texts_.reserve(std::min(servers, kMostTexts)); }
  void share(Server& server) {
    share(server.ipAddress);
    if (!server.vless) return;
    VlessMeta& m = server.vless.edit();
    share(m.host);
    for (std::optional<QString>* text : {&m.flow, &m.encryption, &m.security, &m.sni, &m.fingerprint, &m.network,
                                         &m.path, &m.hostHeader, &m.serviceName, &m.spiderX, &m.headerType, &m.alpn,
                                         &m.fragment, &m.obfs})
      if (*text) share(**text);
  }

 private:
  void share(QString& text) {
    if (text.isEmpty() || text.size() > kLongest) return;
    const auto it = texts_.constFind(text);
    if (it != texts_.constEnd())
      text = *it;
    else if (texts_.size() < kMostTexts)
      texts_.insert(text);
  }
  static constexpr qsizetype kLongest = 64;
  static constexpr qsizetype kMostTexts = 1024;
  QSet<QString> texts_;
};

// Whether the walk of a JSON text read this link found in the text. A link in
// the text may still carry the string's JSON escapes ("\u0026" for "&", "\/"),
// which the walk saw decoded.
bool readByWalkAlready(const VlessImport::LinkSet& readByWalk, const QString& link) {
  if (readByWalk.contains(link)) return true;
  if (!link.contains(u'\\')) return false;
  const auto decoded = parseJson(u'"' + link + u'"', 1);
  return decoded && decoded->is_string() && readByWalk.contains(VlessImport::_cleanWholeLink(jsonToQString(*decoded)));
}

}  // namespace

QStringList VlessImport::_normalizedSources(const QString& payload) {
  QStringList sources = readingsOf(payload);
  // The readings leave here: none may stay a view into the caller's text.
  for (QString& source : sources)
    if (liesWithin(source, payload)) source = QString(source.constData(), source.size());
  return sources;
}

QList<Server> VlessImport::parseServers(const QString& payload) noexcept {
  try {
    if (payload.size() > kMaxPayloadChars) return {};
    const QString trimmed = trimmedView(payload);
    if (trimmed.isEmpty()) return {};
    // One server per id: the first position, the last reading. Merged as the
    // servers come, into a list sized up front: a subscription of thousands of
    // servers would otherwise be moved around several times while it grows.
    // A JSON document is parsed once and is its own only reading: decoding it as
    // URL text or base64 gives nothing a second walk would not already give.
    const bool looksLikeJson = trimmed.startsWith(u'{') || trimmed.startsWith(u'[');
    std::optional<Json> document;
    if (looksLikeJson) {
      document = parseJson(trimmed, kMaxJsonParseDepth);
      if (document && !document->is_object() && !document->is_array()) document.reset();
    }
    // The readings and the links found in them are views where they can be: the
    // payload and the readings outlive the loop below, and every link is handed
    // to the link parser as a copy of its own, so no server holds a view.
    const QStringList sources = document ? QStringList{trimmed} : readingsOf(payload);
    std::vector<std::vector<QString>> linksPerSource;
    linksPerSource.reserve(size_t(sources.size()));
    qsizetype expected = 0;
    for (const QString& source : sources) {
      linksPerSource.push_back(_extractLinkViews(source));
      expected += qsizetype(linksPerSource.back().size());
    }
    QList<Server> result;
    result.reserve(expected);
    QHash<QString, qsizetype> positions;
    positions.reserve(expected);
    SharedTexts shared(expected);
    const auto take = [&](Server&& server) {
      shared.share(server);
      const auto it = positions.constFind(server.id);
      if (it == positions.constEnd()) {
        positions.insert(server.id, result.size());
        result.append(std::move(server));
      } else {
        result[*it] = std::move(server);
      }
    };
    for (qsizetype i = 0; i < sources.size(); ++i) {
      // The first reading is the trimmed payload: when it failed as JSON above,
      // it fails the same way again.
      const bool failedAsJson = i == 0 && looksLikeJson && !document;
      LinkSet readByWalk;
      QList<Server> structured;
      if (document) {
        structured = _parseStructured(*document, &readByWalk);
      } else if (!failedAsJson) {
        const QString& source = sources.at(i);
        const QString text = trimmedView(source);
        if (text.startsWith(u'{') || text.startsWith(u'[')) {
          if (const auto json = parseJson(text, kMaxJsonParseDepth)) structured = _parseStructured(*json, &readByWalk);
        }
      }
      for (Server& server : structured) take(std::move(server));
      // The scan for links finds every link of a JSON text again, without the
      // name of the object that holds it: those the walk read are its already.
      for (const QString& link : linksPerSource[size_t(i)]) {
        if (!readByWalk.isEmpty() && readByWalkAlready(readByWalk, link)) continue;
        if (auto server = parseProxyLink(QString(link.constData(), link.size()))) take(std::move(*server));
      }
    }
    return result;
  } catch (...) {
    // A parser never throws: a body it cannot read holds no servers.
    return {};
  }
}

}  // namespace tamrik

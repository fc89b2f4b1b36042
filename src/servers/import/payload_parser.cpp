// Subscription bodies: every plausible reading of the text (plain, URL-encoded,
// base64 whole or per line, JSON) is read, and the servers are merged by id.
#include <QHash>
#include <QSet>
#include <vector>

#include "common/text.h"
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

class OrderedSet {
 public:
  void add(const std::optional<QString>& candidate) {
    if (!candidate) return;
    QString text = trimText(*candidate);
    if (text.isEmpty() || seen_.contains(text)) return;
    seen_.insert(text);
    items_.append(std::move(text));
  }
  QStringList items() const { return items_; }

 private:
  QSet<QString> seen_;
  QStringList items_;
};

}  // namespace

namespace {

// The payload's non-empty lines, trimmed, as views into it.
std::vector<QString> nonEmptyLines(const QString& payload) {
  std::vector<QString> lines;
  qsizetype start = 0;
  const qsizetype n = payload.size();
  while (start < n) {
    qsizetype end = start;
    while (end < n && payload.at(end) != u'\n' && payload.at(end) != u'\r') ++end;
    QString line = trimText(QString::fromRawData(payload.constData() + start, end - start));
    // A view must not outlive the payload: trimText copies only when it trims.
    if (!line.isEmpty()) lines.push_back(QString(line.constData(), line.size()));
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

}  // namespace

QStringList VlessImport::_normalizedSources(const QString& payload) {
  OrderedSet sources;
  sources.add(payload);
  const auto urlDecoded = urlReading(payload);
  sources.add(urlDecoded);
  const auto base64 = decodeMaybeBase64(payload);

  // Several lines that each decode to text holding links are encoded one by
  // one: their decodings are the readings, and the body decoded as a whole (the
  // lines glued into one base64 text) would run the links into each other. The
  // one exception is a single base64 text wrapped over lines: it decodes as a
  // whole, and its lines decode to pieces that start inside a link.
  const std::vector<QString> lines = nonEmptyLines(payload);
  std::vector<std::optional<QString>> lineDecodings;
  lineDecodings.reserve(lines.size());
  bool everyLineHoldsLinks = lines.size() > 1;
  bool everyLineBeginsWithLink = true;
  for (const QString& line : lines) {
    lineDecodings.push_back(decodeMaybeBase64(line));
    if (!everyLineHoldsLinks) continue;
    const auto& decoded = lineDecodings.back();
    if (!decoded || !_containsLink(*decoded)) {
      everyLineHoldsLinks = false;
    } else if (everyLineBeginsWithLink && !beginsWithLink(*decoded)) {
      everyLineBeginsWithLink = false;
    }
  }
  const bool wrappedWhole = base64.has_value() && !everyLineBeginsWithLink;
  const bool perLine = everyLineHoldsLinks && !wrappedWhole;

  if (!perLine) {
    sources.add(base64);
    if (urlDecoded) sources.add(decodeMaybeBase64(*urlDecoded));
  }
  // Otherwise lines are decoded one by one only when the body as a whole was not
  // base64: a base64 body wrapped at 76 columns would decode into chunks that end
  // inside a link and give truncated servers.
  const bool decodeLinesAsBase64 = perLine || !base64.has_value();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (decodeLinesAsBase64) sources.add(lineDecodings[i]);
    sources.add(urlReading(lines[i]));
  }
  return sources.items();
}

QList<Server> VlessImport::parseServers(const QString& payload) noexcept {
  try {
    if (payload.size() > kMaxPayloadChars || trimText(payload).isEmpty()) return {};
    // One server per id: the first position, the last reading. Merged as the
    // servers come, into a list sized up front: a subscription of thousands of
    // servers would otherwise be moved around several times while it grows.
    // A JSON document is parsed once and is its own only reading: decoding it as
    // URL text or base64 gives nothing a second walk would not already give.
    const QString trimmed = trimText(payload);
    std::optional<Json> document;
    if (trimmed.startsWith(u'{') || trimmed.startsWith(u'[')) {
      document = parseJson(trimmed, kMaxJsonParseDepth);
      if (document && !document->is_object() && !document->is_array()) document.reset();
    }
    const QStringList sources = document ? QStringList{trimmed} : _normalizedSources(payload);
    std::vector<QStringList> linksPerSource;
    linksPerSource.reserve(size_t(sources.size()));
    qsizetype expected = 0;
    for (const QString& source : sources) {
      linksPerSource.push_back(_extractLinks(source));
      expected += linksPerSource.back().size();
    }
    QList<Server> result;
    result.reserve(expected);
    QHash<QString, qsizetype> positions;
    positions.reserve(expected);
    const auto take = [&](Server&& server) {
      const auto it = positions.constFind(server.id);
      if (it == positions.constEnd()) {
        positions.insert(server.id, result.size());
        result.append(std::move(server));
      } else {
        result[*it] = std::move(server);
      }
    };
    for (qsizetype i = 0; i < sources.size(); ++i) {
      QList<Server> structured = document ? _parseStructured(*document) : _parseStructured(sources.at(i));
      for (Server& server : structured) take(std::move(server));
      for (const QString& link : linksPerSource[size_t(i)]) {
        if (auto server = parseProxyLink(link)) take(std::move(*server));
      }
    }
    return result;
  } catch (...) {
    return {};
  }
}

}  // namespace tamrik

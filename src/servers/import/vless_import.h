#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "common/json.h"
#include "servers/import/server_catalog.h"
#include "servers/models/server.h"

namespace tamrik {

// Turns share links and subscription bodies into servers. Static operations only.
// Everything here reads untrusted provider input: nothing throws, nothing logs,
// every loop is linear in the input, and JSON nesting is capped.
class VlessImport {
 public:
  VlessImport() = delete;

  // Largest payload we read at all (characters). A subscription this large is
  // either broken or hostile; parsing it would freeze the UI.
  static constexpr qsizetype kMaxPayloadChars = 32 * 1024 * 1024;
  // Nesting below this depth of a JSON document is not walked.
  static constexpr int kMaxJsonWalkDepth = 64;
  // The parser itself refuses documents nested deeper than this.
  static constexpr int kMaxJsonParseDepth = 256;
  // A list or object read as a text value (a name, an address) gives none when
  // its text form would be longer than this.
  static constexpr qsizetype kMaxTextValueChars = 8 * 1024;

  // Which name a link found in a JSON document gets. The enclosing object's name
  // is normally a fallback behind the link's own names (its fragment, its query);
  // a link in the link field ("url", "link", ...) of an object that names it is
  // that object's entry, and the object's name is the server's.
  enum class LinkNaming { linkNameFirst, contextNameFirst };

  // ---- entry points ----
  static QList<Server> parseServers(const QString& payload) noexcept;
  static std::optional<Server> parseProxyLink(const QString& link,
                                              const std::optional<QString>& contextName = std::nullopt,
                                              LinkNaming naming = LinkNaming::linkNameFirst) noexcept;
  static std::optional<QString> decodeMaybeBase64(const QString& text);

  // ---- payload normalisation ----
  static QStringList _normalizedSources(const QString& payload);

  // ---- links ----
  static QStringList _extractLinks(const QString& text);
  // The same links as views into `text` (or copies where cleaning cut them): they
  // are valid only while `text` is, and must be copied before anything keeps them.
  static std::vector<QString> _extractLinkViews(const QString& text);
  static bool _containsLink(const QString& text);
  static QString _cleanLink(const QString& text);
  // A link that stands alone (a whole line, a quoted string, a link handed in):
  // trimmed, and stripped of trailing punctuation only when it has no name.
  static QString _cleanWholeLink(const QString& text);
  static std::optional<Server> _parseVlessLink(const QString& link, const std::optional<QString>& contextName,
                                               LinkNaming naming = LinkNaming::linkNameFirst);
  static std::optional<Server> _parseVmessLink(const QString& link, const std::optional<QString>& contextName,
                                               LinkNaming naming = LinkNaming::linkNameFirst);
  static std::optional<Server> _parseTrojanLink(const QString& link, const std::optional<QString>& contextName,
                                               LinkNaming naming = LinkNaming::linkNameFirst);
  static std::optional<Server> _parseShadowsocksLink(const QString& link, const std::optional<QString>& contextName,
                                               LinkNaming naming = LinkNaming::linkNameFirst);
  static std::optional<Server> _parseHysteria2Link(const QString& link, const std::optional<QString>& contextName,
                                               LinkNaming naming = LinkNaming::linkNameFirst);

  // Items of a query in order, key and value decoded; none on a bad escape
  // (strict: a stray "%" fails) or bad UTF-8.
  using QueryItems = std::vector<std::pair<QString, QString>>;
  static std::optional<QueryItems> _parseQueryItems(const QString& query, bool strict);
  // Query map with lower-cased keys, the last item winning; none when unreadable.
  using QueryMap = QHash<QString, QString>;
  static std::optional<QueryMap> _parseQuery(const QString& query);

  struct HostPort {
    QString host;
    qint64 port = 0;
    bool operator==(const HostPort&) const = default;
  };
  static std::optional<HostPort> _parseHostPort(const QString& text, qint64 defaultPort);
  static std::optional<bool> _parseBoolLike(const std::optional<QString>& text);
  static QString _normalizeNetwork(const QString& text);

  // ---- structured JSON ----
  static QList<Server> _parseStructured(const QString& source);
  // readLinks, when given, receives every link the walk made a server of (as the
  // link parser cleans it), so that a scan of the same text for links can leave
  // them alone: read there again without their object's name, they would give a
  // second server.
  using LinkSet = QSet<QString>;
  static QList<Server> _parseStructured(const Json& document, LinkSet* readLinks = nullptr);
  // partOfOutbound: the node belongs to an outbound already tried as a proxy and
  // is searched for share links only.
  static void _visitNode(const Json& node, QList<Server>& out, const std::optional<QString>& contextName, int depth,
                         bool partOfOutbound = false, LinkSet* readLinks = nullptr);
  static std::optional<Server> _parseJsonNode(const Json& object, const std::optional<QString>& name);
  static bool _looksLikeVmessJson(const Json& o);
  static bool _looksLikeTrojanJson(const Json& o);
  static bool _looksLikeHysteria2Json(const Json& o);
  static bool _looksLikeShadowsocksJson(const Json& o);
  static bool _looksLikeVlessJson(const Json& o);
  static std::optional<Server> _parseVmessJson(const Json& o, const std::optional<QString>& name,
                                               LinkNaming naming = LinkNaming::linkNameFirst);
  // The JSON object of a VMess link as most providers write it: one level of
  // keys with strings (any text, escapes included), whole numbers, booleans and
  // null, read in one pass into the fields a VMess server has, with the result
  // _parseVmessJson gives for it. False for any other text (fractions, nesting,
  // a syntax error), which is left to the general parser to read or refuse;
  // `server` is set only when this gives true.
  static bool _parseFlatVmessJson(QStringView text, const std::optional<QString>& name, LinkNaming naming,
                                  std::optional<Server>& server);
  static std::optional<Server> _parseVlessJson(const Json& o, const std::optional<QString>& name);
  static std::optional<Server> _parseTrojanJson(const Json& o, const std::optional<QString>& name);
  static std::optional<Server> _parseShadowsocksJson(const Json& o, const std::optional<QString>& name);
  static std::optional<Server> _parseHysteria2Json(const Json& o, const std::optional<QString>& name);

  static std::optional<QString> _stringValue(const Json* value);
  static std::optional<qint64> _intValue(const Json* value);
  static qint64 _intValues(std::initializer_list<const Json*> values, qint64 defaultValue);
  static const Json* _firstMapFromList(const Json* value);
  static std::optional<bool> _parseBoolObject(const Json* value);
  static std::optional<QString> _readName(const Json& object);

  // ---- naming, text, location, id ----
  static std::optional<QString> _firstNonBlank(std::initializer_list<std::optional<QString>> candidates);
  static std::optional<QString> _sanitizeName(const std::optional<QString>& text);
  static std::optional<QString> _normalizeHumanText(const std::optional<QString>& text);
  static bool _isPlaceholderName(const QString& text);
  static std::optional<QString> _decodeUrlIfNeeded(const QString& text);
  static std::optional<QString> _decodeBase64Name(const QString& text);
  static bool _isMostlyReadableText(const QString& text);
  // The display name; control characters (C0, C1) never reach it.
  static QString _prettifyName(const QString& rawName, const QString& host);
  // The text without C0 and C1 control characters; a removed tab or line break
  // between two words leaves one space.
  static QString _withoutControlCharacters(const QString& text);
  static CityInfo _resolveLocation(const QString& displayName, const QString& host);
  // What a server named `raw` at `host` shows and is marked with: _prettifyName,
  // then _resolveLocation of that display name, _hasAutoToken and
  // _hasLockdownToken of the raw name, the name and host lowered once for all.
  struct NameFacts {
    QString display;
    CityInfo location;
    bool autoToken = false;
    bool lockdown = false;
  };
  static NameFacts _nameFacts(const QString& raw, const QString& host);
  static bool _hasAutoToken(const QString& text);
  static bool _hasLockdownToken(const QString& text);
  static QString _buildStableServerId(const std::optional<QString>& first, const QString& host,
                                      const std::optional<QString>& hostHeader, const QString& scheme,
                                      const QString& name, const QString& network,
                                      const std::optional<QString>& path, qint64 port,
                                      const std::optional<QString>& service, const QString& sni,
                                      const QString& credential);
  static qint32 _javaStringHash(const QString& text);

  // Host-name fragments that place a server in Russia (whole dot-separated
  // labels of well-known Russian services and hosters).
  static const QStringList& hostFragmentsForRussia();
};

}  // namespace tamrik

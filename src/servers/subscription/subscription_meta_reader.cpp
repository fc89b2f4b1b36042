#include "servers/subscription/subscription_meta_reader.h"

#include <QSet>
#include <QUrl>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "servers/network/url_text.h"
#include "servers/subscription/meta_text.h"

namespace tamrik {

namespace {

// Header names, each list tried in order.
const QStringList kTitleHeaders = {"profile-title", "subscription-title", "profile-name", "subscription-name"};
const QStringList kDescriptionHeaders = {"profile-description", "subscription-description", "profile-message",
                                         "announcement"};
const QStringList kAvatarHeaders = {"profile-avatar", "subscription-avatar", "profile-icon", "subscription-icon"};
const QStringList kTelegramHeaders = {"profile-telegram", "subscription-telegram", "telegram", "support-url"};
const QStringList kWebPageHeaders = {"profile-web-page-url", "profile-webpage-url", "subscription-web-page-url",
                                     "profile-url", "subscription-url"};

// Query parameter names of the profile web page, compared exactly.
const QStringList kTitleParams = {"title", "name", "profile", "remarks", "remark", "label"};
const QStringList kDescriptionParams = {"description", "desc", "message", "announcement", "notice", "about",
                                        "subtitle"};
const QStringList kAvatarParams = {"avatar", "avatar_url", "avatarUrl", "icon", "logo", "image", "photo"};
const QStringList kTelegramParams = {"telegram", "telegram_url", "telegramUrl", "support", "support_url",
                                     "supportUrl", "contact", "tg"};

// JSON keys, compared in canonical form.
const QStringList kJsonTitle = {"title", "name", "profile", "profile_name", "subscription_name", "remarks",
                                "remark", "label"};
const QStringList kJsonDescription = {"description", "desc", "message", "announcement", "notice",
                                      "about", "subtitle", "plan_name", "plan"};
const QStringList kJsonAvatar = {"avatarUrl", "avatar_url", "avatar", "icon", "logo", "image", "photo"};
const QStringList kJsonTelegram = {"telegramUrl", "telegram_url", "telegram", "supportUrl", "support_url",
                                   "supportLink", "support_link", "support", "contact", "tg"};
const QStringList kJsonUpload = {"uploadBytes", "upload", "tx", "up"};
const QStringList kJsonDownload = {"downloadBytes", "download", "rx", "down"};
const QStringList kJsonUsed = {"usedBytes", "used", "usedTraffic", "used_traffic", "usage",
                               "trafficUsed", "traffic_used", "consumed"};
const QStringList kJsonTotal = {"totalBytes", "total", "totalTraffic", "total_traffic", "quota",
                                "limit", "limitBytes", "limit_bytes", "trafficLimit", "traffic_limit"};
const QStringList kJsonExpiry = {"expireSeconds", "expire", "expires", "expiry", "expiration", "expireAt",
                                 "expiresAt", "expires_at", "expiryDate", "expiry_date", "expireTime",
                                 "expire_time"};

// Comment-line keys, already canonical.
const QStringList kLineTitle = {"title", "name", "profile", "profilename", "subscriptionname", "remarks"};
const QStringList kLineDescription = {"description", "desc", "message", "announcement", "notice"};
const QStringList kLineAvatar = {"avatar", "avatarurl", "icon", "logo", "image"};
const QStringList kLineTelegram = {"telegram", "telegramurl", "support", "supporturl", "supportlink"};
const QStringList kLineUpload = {"upload", "uploadbytes", "tx", "up"};
const QStringList kLineDownload = {"download", "downloadbytes", "rx", "down"};
const QStringList kLineUsed = {"used", "usedbytes", "usedtraffic", "usage", "consumed"};
const QStringList kLineTotal = {"total", "totalbytes", "totaltraffic", "quota", "limit", "limitbytes"};
const QStringList kLineExpiry = {"expire", "expires", "expiry", "expiration", "expireseconds",
                                 "expiresat", "expirydate", "expiretime"};
const QString kLineUserInfo = QStringLiteral("subscriptionuserinfo");

// A key made canonical keeps at least every ASCII letter and digit it has, so
// one with more of them than the longest known key names none: a base64 body in
// one line, with "=" at its end, is not lower-cased and copied whole for nothing.
qsizetype longestKnownKey() {
  static const qsizetype longest = [] {
    qsizetype n = kLineUserInfo.size();
    for (const QStringList* keys : {&kLineTitle, &kLineDescription, &kLineAvatar, &kLineTelegram, &kLineUpload,
                                    &kLineDownload, &kLineUsed, &kLineTotal, &kLineExpiry})
      for (const QString& k : *keys) n = std::max(n, k.size());
    return n;
  }();
  return longest;
}

bool isAsciiLetterOrDigit(char16_t u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'); }

// Where a line's key ends: its first ":" or "=", or -1 when it has none, and -1
// as well once more letters and digits than the longest known key came before
// either (that key would name none), so that a body's one long line is not
// searched to its end for them.
qsizetype keySeparator(QStringView line) {
  const qsizetype longest = longestKnownKey();
  qsizetype kept = 0;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char16_t u = line[i].unicode();
    if (u == u':' || u == u'=') return i;
    if (isAsciiLetterOrDigit(u) && ++kept > longest) return -1;
  }
  return -1;
}

constexpr int kMaxCommentLines = SubscriptionMetaReader::kMaxCommentLines;
constexpr int kMaxNestedDepth = 4;

QSet<QString> canonicalSet(const QStringList& keys) {
  QSet<QString> out;
  for (const auto& k : keys) out.insert(canonicalKey(k));
  return out;
}

// The text form of a JSON value under a text key. Objects and arrays are absent:
// their dump is no title, and taking it would hide the nested profile's own title.
std::optional<QString> jsonTextForm(const Json& value) {
  if (value.is_string()) return jsonToQString(value);
  if (value.is_number() || value.is_boolean()) return dumpJson(value);
  return std::nullopt;
}

std::optional<QString> readTextField(const std::array<const Json*, 4>& maps, const QStringList& keys) {
  const QSet<QString> wanted = canonicalSet(keys);
  std::array<std::optional<QString>, 4> found;
  for (size_t i = 0; i < maps.size(); ++i) {
    for (auto it = maps[i]->begin(); it != maps[i]->end(); ++it) {
      if (!wanted.contains(canonicalKey(QString::fromStdString(it.key())))) continue;
      const auto text = jsonTextForm(it.value());
      if (!text) continue;
      if (auto decoded = decodeMetaText(text)) {
        found[i] = decoded;
        break;
      }
    }
  }
  return firstNonBlank({found[0], found[1], found[2], found[3]});
}

void collectNestedMaps(const Json& node, int depth, std::vector<const Json*>& out) {
  if (depth > kMaxNestedDepth || node.is_null()) return;
  if (node.is_object()) {
    out.push_back(&node);
    for (const auto& [key, value] : node.items()) collectNestedMaps(value, depth + 1, out);
  } else if (node.is_array()) {
    for (const auto& element : node) collectNestedMaps(element, depth + 1, out);
  }
}

template <typename Reader>
std::optional<qint64> readFirstFromMaps(const std::vector<const Json*>& maps, const QStringList& keys, Reader read,
                                        bool positiveOnly) {
  const QSet<QString> wanted = canonicalSet(keys);
  for (const Json* map : maps) {
    for (auto it = map->begin(); it != map->end(); ++it) {
      if (!wanted.contains(canonicalKey(QString::fromStdString(it.key())))) continue;
      const auto v = read(it.value());
      if (v && (positiveOnly ? *v > 0 : *v >= 0)) return v;
      break;  // only the first matching entry of a map counts
    }
  }
  return std::nullopt;
}

std::optional<QString> valueOf(const QMap<QString, QString>& map, const QString& key) {
  const auto it = map.constFind(key);
  if (it == map.constEnd()) return std::nullopt;
  return *it;
}


bool isLineBreak(QChar c) { return c == u'\n' || c == u'\r'; }

// The first pieces of a text between runs of line breaks, as splitting it would
// give them, without looking past them: only the top of a body of thousands of
// links is ever read. `complete` when `limit` pieces each ended in a break, so
// text that follows cannot change them.
struct FirstLines {
  QVarLengthArray<QStringView, kMaxCommentLines> lines;
  bool complete = false;
};

// Where the first line break at or after `from` is, or the text's end. The
// string library searches for one character many at a time, a block of the text
// for each kind of break: a body of one long line (base64 without breaks) is
// read in such searches, not a character at a time, and a text with one kind of
// break only is never searched to its end for the other.
qsizetype nextLineBreak(QStringView text, qsizetype from) {
  constexpr qsizetype kBlock = 4096;
  const qsizetype n = text.size();
  for (qsizetype begin = from; begin < n; begin += kBlock) {
    const QStringView block = text.sliced(begin, std::min(kBlock, n - begin));
    const qsizetype newline = block.indexOf(u'\n');
    const QStringView before = newline < 0 ? block : block.first(newline);
    const qsizetype ret = before.indexOf(u'\r');
    if (ret >= 0) return begin + ret;
    if (newline >= 0) return begin + newline;
  }
  return n;
}

FirstLines firstLines(QStringView text, int limit) {
  FirstLines out;
  const qsizetype n = text.size();
  qsizetype pos = 0;
  while (out.lines.size() < limit) {
    const qsizetype end = nextLineBreak(text, pos);
    out.lines.append(text.mid(pos, end - pos));
    if (end == n) return out;
    pos = end;
    while (pos < n && isLineBreak(text.at(pos))) ++pos;
  }
  out.complete = true;
  return out;
}

// The first bytes of a base64 body decoded first: enough for the comment lines of
// most bodies; more only when its top lines are longer.
constexpr qsizetype kFirstDecodedBytes = 64 * 1024;
}  // namespace

SubscriptionMetaReader::SubscriptionMetaReader(TelegramHosts telegram, const Clock* clock)
    : m_telegram(std::move(telegram)), m_clock(clock ? clock : &SystemClock::instance()) {}

std::optional<QString> SubscriptionMetaReader::normalizeTelegramLink(const std::optional<QString>& value) const {
  const auto v = decodeMetaText(value);
  if (!v) return std::nullopt;
  if (startsWithHttpScheme(*v)) return v;
  if (v->startsWith(m_telegram.shortHost + u'/')) return QStringLiteral("https://") + *v;
  QString handle = *v;
  if (handle.startsWith(u'@')) handle.remove(0, 1);
  return QStringLiteral("https://") + m_telegram.shortHost + u'/' + handle;
}

QMap<QString, QString> SubscriptionMetaReader::parseMetaFromProfileWebPageUrl(
    const std::optional<QString>& value) const {
  QMap<QString, QString> out;
  const auto v = decodeMetaText(value);
  if (!v) return out;
  const QUrl url(*v, QUrl::TolerantMode);
  if (!url.isValid()) return out;
  const auto items = decodedQueryItems(url);
  auto find = [&items](const QStringList& names) -> std::optional<QString> {
    for (const QString& name : names) {
      for (const auto& [key, val] : items) {
        if (key != name) continue;
        if (auto decoded = decodeMetaText(val)) return decoded;
        break;
      }
    }
    return std::nullopt;
  };
  const std::pair<const char*, const QStringList*> fields[] = {{"title", &kTitleParams},
                                                               {"description", &kDescriptionParams},
                                                               {"avatar", &kAvatarParams},
                                                               {"telegram", &kTelegramParams}};
  for (const auto& [field, names] : fields)
    if (auto found = find(*names)) out.insert(QString::fromLatin1(field), *found);
  return out;
}

std::optional<SubscriptionMeta> SubscriptionMetaReader::parseMetaFromHeadersAndPayload(
    const HttpHeaders& headers, const QString& body, const std::optional<SubscriptionRemoteInfo>& info) const {
  return parseMetaFromHeadersAndBodyMeta(headers, extractMetaFromPayload(body), info);
}

std::optional<SubscriptionMeta> SubscriptionMetaReader::parseMetaFromHeadersAndBodyMeta(
    const HttpHeaders& headers, const std::optional<SubscriptionMeta>& fromBody,
    const std::optional<SubscriptionRemoteInfo>& info) const {
  const auto web = parseMetaFromProfileWebPageUrl(headerValue(headers, kWebPageHeaders));
  const SubscriptionMeta bodyMeta = fromBody.value_or(SubscriptionMeta{});

  SubscriptionMeta meta;
  meta.title = firstNonBlank({decodeMetaText(headerValue(headers, kTitleHeaders)), valueOf(web, "title"),
                              decodeMetaText(bodyMeta.title)});
  meta.description = firstNonBlank({decodeMetaText(headerValue(headers, kDescriptionHeaders)),
                                    valueOf(web, "description"), decodeMetaText(bodyMeta.description)});
  meta.avatarUrl = firstNonBlank({decodeMetaText(headerValue(headers, kAvatarHeaders)), valueOf(web, "avatar"),
                                  decodeMetaText(bodyMeta.avatarUrl)});
  meta.telegramUrl =
      normalizeTelegramLink(firstNonBlank({decodeMetaText(headerValue(headers, kTelegramHeaders)),
                                           valueOf(web, "telegram"), decodeMetaText(bodyMeta.telegramUrl)}));
  const SubscriptionRemoteInfo remote = info.value_or(SubscriptionRemoteInfo{});
  meta.uploadBytes = remote.upload ? remote.upload : bodyMeta.uploadBytes;
  meta.downloadBytes = remote.download ? remote.download : bodyMeta.downloadBytes;
  meta.totalBytes = remote.total ? remote.total : bodyMeta.totalBytes;
  // The meta holds absolute epoch seconds; a header's "seconds from now" must not
  // be stored as a moment in 1970.
  if (const auto millis = remote.expiryUpdateMillis(*m_clock)) {
    meta.expireSeconds = *millis / 1000;  // 0 when the header clears the expiry
  } else {
    meta.expireSeconds = bodyMeta.expireSeconds;
  }
  return meta.normalized();
}

std::optional<SubscriptionMeta> SubscriptionMetaReader::extractMetaFromPayload(const QString& body) const {
  const QString trimmed = trimText(body);
  if (trimmed.isEmpty()) return std::nullopt;
  if (auto fromJson = parseMetaFromJson(trimmed)) return fromJson;
  if (auto fromDecoded = metaFromBase64(trimmed)) return fromDecoded;
  return parseMetaFromBody(body);
}

std::optional<SubscriptionMeta> SubscriptionMetaReader::metaFromBase64(const QString& text) const {
  // Decodes only as much of the body as the metadata needs: the top lines, or the
  // whole of a JSON document. The rest is checked, not kept, and only when the
  // top lines hold metadata: a body that is not base64 after all is read as it
  // is by the caller, and so is one whose decoded top has nothing to give.
  qsizetype limit = kFirstDecodedBytes;
  while (true) {
    const auto read = decodeBase64TolerantPrefix(text, limit, /*checkRest=*/false);
    if (!read) return std::nullopt;
    const bool whole = !read->truncated;
    const QString decoded = decodeUtf8Lenient(read->bytes);
    const QStringView top = trimView(decoded);
    if (top.isEmpty()) {
      if (whole) return std::nullopt;
      limit *= 4;
      continue;
    }
    if (top.front() == u'{') {
      if (!whole) {
        limit = -1;
        continue;
      }
      if (auto fromJson = parseMetaFromJson(top.toString())) return fromJson;
    }
    const FirstLines lines = firstLines(decoded, kMaxCommentLines);
    if (!whole && !lines.complete) {
      limit *= 4;
      continue;
    }
    std::optional<SubscriptionMeta> meta = metaFromLines(lines.lines);
    if (meta && !whole && !decodeBase64TolerantPrefix(text, 0)) return std::nullopt;
    return meta;
  }
}

std::optional<SubscriptionMeta> SubscriptionMetaReader::parseMetaFromJson(const QString& text) const {
  const QString trimmed = trimText(text);
  if (!trimmed.startsWith(u'{')) return std::nullopt;  // only an object can hold metadata
  const auto parsed = parseJson(trimmed);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& root = *parsed;
  static const Json kEmpty = Json::object();
  auto sub = [&root](const char* key) -> const Json* {
    const auto it = root.find(key);
    return it != root.end() && it->is_object() ? &*it : &kEmpty;
  };
  const std::array<const Json*, 4> maps = {&root, sub("profile"), sub("meta"), sub("info")};

  SubscriptionMeta meta;
  meta.title = readTextField(maps, kJsonTitle);
  meta.description = readTextField(maps, kJsonDescription);
  meta.avatarUrl = readTextField(maps, kJsonAvatar);
  const auto telegram = readTextField(maps, kJsonTelegram);

  std::vector<const Json*> all(maps.begin(), maps.end());
  collectNestedMaps(root, 0, all);
  auto loose = [](const Json& v) { return asIntLoose(v); };
  auto epoch = [](const Json& v) { return asEpochSeconds(v); };
  meta.uploadBytes = readFirstFromMaps(all, kJsonUpload, loose, false);
  meta.downloadBytes = readFirstFromMaps(all, kJsonDownload, loose, false);
  const auto used = readFirstFromMaps(all, kJsonUsed, loose, false);
  meta.totalBytes = readFirstFromMaps(all, kJsonTotal, loose, false);
  meta.expireSeconds = readFirstFromMaps(all, kJsonExpiry, epoch, true);
  meta.telegramUrl = normalizeTelegramLink(telegram);
  if (!meta.downloadBytes && !meta.uploadBytes && used) meta.downloadBytes = used;
  return meta.normalized();
}

std::optional<SubscriptionMeta> SubscriptionMetaReader::parseMetaFromBody(const QString& text) const {
  return metaFromLines(firstLines(text, kMaxCommentLines).lines);
}

std::optional<SubscriptionMeta> SubscriptionMetaReader::metaFromLines(
    const QVarLengthArray<QStringView, kMaxCommentLines>& lines) const {
  SubscriptionMeta meta;
  std::optional<QString> telegram;
  std::optional<qint64> used;
  for (const QStringView raw : lines) {
    QStringView line = trimView(raw);
    if (!line.isEmpty() && (line.front() == u'#' || line.front() == u'!' || line.front() == u';')) {
      line = trimView(line.mid(1));
    }
    if (line.isEmpty()) continue;
    const qsizetype sep = keySeparator(line);
    if (sep <= 0 || sep == line.size() - 1) continue;
    const QString key = canonicalKey(line.left(sep).toString());
    const auto value = decodeMetaText(line.mid(sep + 1).toString());
    if (!value) continue;

    auto takeText = [&](std::optional<QString>& field) {
      if (!field) field = value;
    };
    auto takeNumber = [&](std::optional<qint64>& field) {
      if (!field) field = asIntLoose(*value);
    };
    if (kLineTitle.contains(key)) {
      takeText(meta.title);
    } else if (kLineDescription.contains(key)) {
      takeText(meta.description);
    } else if (kLineAvatar.contains(key)) {
      takeText(meta.avatarUrl);
    } else if (kLineTelegram.contains(key)) {
      takeText(telegram);
    } else if (kLineUpload.contains(key)) {
      takeNumber(meta.uploadBytes);
    } else if (kLineDownload.contains(key)) {
      takeNumber(meta.downloadBytes);
    } else if (kLineUsed.contains(key)) {
      takeNumber(used);
    } else if (kLineTotal.contains(key)) {
      takeNumber(meta.totalBytes);
    } else if (kLineExpiry.contains(key)) {
      if (!meta.expireSeconds) meta.expireSeconds = asEpochSeconds(*value);
    } else if (key == kLineUserInfo) {
      const auto info = SubscriptionRemoteInfo::fromSubscriptionHeader(*value);
      if (!meta.uploadBytes) meta.uploadBytes = info.upload;
      if (!meta.downloadBytes) meta.downloadBytes = info.download;
      if (!meta.totalBytes) meta.totalBytes = info.total;
      if (!meta.expireSeconds) {
        if (const auto millis = info.expireMillis(*m_clock)) meta.expireSeconds = *millis / 1000;
      }
    }
  }
  meta.telegramUrl = normalizeTelegramLink(telegram);
  if (!meta.downloadBytes && !meta.uploadBytes && used) meta.downloadBytes = used;
  return meta.normalized();
}

}  // namespace tamrik

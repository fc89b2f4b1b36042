/*
 * Works out the keys subscriptions are stored and compared under, and the texts a subscription
 * group shows. Every metadata value passes through _decodeMetaText, which strips matching quotes,
 * percent-decodes up to three rounds and accepts base64 only when the result reads as text. Title,
 * description, avatar and support link each try the stored metadata first, then the address's
 * query, then its fragment when it holds key=value pairs. If all of these fail, each has its own
 * last step: the host or a numbered label for titles, and a picture derived from the support
 * channel for avatars. Links are opened only after isBrowserLink accepts them.
 */
#include "ui/subscription/subscription_texts.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include "common/text.h"
#include "servers/network/service_hosts.h"
#include "servers/subscription/meta_text.h"

namespace tamrik::ui {

namespace {

// Keys are tried in list order, and the first one that decodes to a non-empty value wins, so
// "title" beats "remark" when both are present. "remark" is also in kDescriptionKeys, so one value
// can serve as both title and description.
const QStringList kTitleKeys{"title", "name",   "profile", "profile_name", "subscription_name", "remark",
                             "remarks", "ps",   "label",   "tag",          "alias"};
const QStringList kDescriptionKeys{"desc", "description", "remark", "comment",
                                   "note", "info",        "announce", "announcement"};
const QStringList kAvatarKeys{"avatar", "avatar_url", "avatarUrl", "icon", "logo",
                              "image",  "photo",      "pic",       "picture"};
const QStringList kSupportKeys{"telegram", "tg",          "telegram_url", "tg_url",     "telegram_link",
                               "contact",  "support-url", "support_url",  "supportUrl", "support"};

// Built on first use and kept for the program's life; its shortHost, altHost and all() feed link
// normalisation and channel recognition.
const TelegramHosts& telegramHosts() {
  static const TelegramHosts hosts;
  return hosts;
}
// The messenger's web host: links there are accepted, but name no channel.
const QString kTelegramWebHost = QStringLiteral("telegram.org");

const QString kLocalJson = QStringLiteral("tamrik://local-json");

// Any run of white space, including tabs and newlines, becomes one blank, and the ends are
// trimmed: " a\n\t b " gives "a b".
QString collapseWhiteSpace(const QString& text) {
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  QString out = text;
  return out.replace(spaces, QStringLiteral(" ")).trimmed();
}

// Strict mode refuses text with invalid characters or escapes instead of repairing it, so such
// text gives none.
std::optional<QUrl> parseUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

// A query string read the way the address's own reader does: "+" is a blank, a
// repeated key gives its last value. Qt's reader keeps "+" and gives the first,
// so "+" is turned into an escaped blank before decoding ("%2B" stays a plus).
std::optional<QString> queryValue(const QString& encodedQuery, const QString& key) {
  QString q = encodedQuery;
  q.replace(u'+', QStringLiteral("%20"));
  const QUrlQuery query(q);
  if (!query.hasQueryItem(key)) return std::nullopt;
  const QStringList values = query.allQueryItemValues(key, QUrl::FullyDecoded);
  if (values.isEmpty()) return std::nullopt;
  return values.last();
}

// A key that is present but empty, "null" or undecodable falls through to the next key in the
// list.
std::optional<QString> readFirstQueryValue(const QString& encodedQuery, const QStringList& keys) {
  for (const QString& key : keys)
    if (auto v = _decodeMetaText(queryValue(encodedQuery, key))) return v;
  return std::nullopt;
}

// Parameters may follow "#" as key=value pairs. A fragment without "=" gives none here, and only
// _subscriptionTitle then reads it as a plain label.
std::optional<QString> fragmentQuery(const QUrl& url) {
  const QString fragment = url.fragment(QUrl::FullyEncoded);
  if (!fragment.contains(u'=')) return std::nullopt;
  return fragment;
}

// The fragment is read only when the query is missing or yields nothing for these keys.
std::optional<QString> fromQueryThenFragment(const QUrl& url, const QStringList& keys) {
  if (url.hasQuery())
    if (auto v = readFirstQueryValue(url.query(QUrl::FullyEncoded), keys)) return v;
  if (const auto fq = fragmentQuery(url)) return readFirstQueryValue(*fq, keys);
  return std::nullopt;
}

// Only http and https addresses are read for parameters; the scheme check runs on the raw text and
// the parse on the normalised form.
std::optional<QUrl> parsedHttpAddress(const QString& url) {
  if (!_isHttpSubscriptionUrl(url)) return std::nullopt;
  return parseUrl(_normalizeUrl(url));
}

// Trims the value and treats a blank one as absent, so "  " counts as no value.
std::optional<QString> nonEmpty(const std::optional<QString>& v) {
  if (!v) return std::nullopt;
  const QString t = trimText(*v);
  if (t.isEmpty()) return std::nullopt;
  return t;
}

}  // namespace

QString _normalizeUrl(const QString& url) {
  QString t = trimText(url);
  if (t.endsWith(u'/')) t.chop(1);
  return t;
}

bool _isHttpSubscriptionUrl(const std::optional<QString>& url) {
  if (!url) return false;
  const QString t = trimText(*url).toLower();
  return t.startsWith(QLatin1String("http://")) || t.startsWith(QLatin1String("https://"));
}

QString _canonicalSubscriptionUrl(const QString& url) {
  const QString n = _normalizeUrl(url);
  const auto parsed = parseUrl(n);
  if (!parsed) return n.toLower();
  const QString scheme = parsed->scheme().isEmpty() ? QStringLiteral("https") : parsed->scheme().toLower();
  QString path = parsed->path(QUrl::FullyEncoded);
  if (path.endsWith(u'/')) path.chop(1);
  QString out = scheme + QStringLiteral("://") + parsed->host(QUrl::FullyEncoded).toLower() + path;
  if (parsed->hasQuery()) out += QLatin1Char('?') + parsed->query(QUrl::FullyEncoded);
  return out;
}

bool _isLocalJsonSubscription(const QString& url) { return _normalizeUrl(url).toLower() == kLocalJson; }

std::optional<SubscriptionMeta> _subscriptionMetaForUrl(const KeyedList<SubscriptionMeta>& metas, const QString& url) {
  return _findByUrlKey(metas, url);
}

// Counts printable ASCII (32 to 126) and everything above 159, leaving out control characters and
// the range 127 to 159. For a length of 45 the threshold is (315 + 5) / 10 = 32 characters.
bool _looksReadable(const QString& text) {
  if (text.isEmpty()) return false;
  qsizetype count = 0;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 32 && u <= 126) || u > 159) ++count;
  }
  // round(0.7 × length), halves away from zero, in whole numbers: a double
  // product would come out a hair low at lengths such as 45.
  return count >= (7 * text.size() + 5) / 10;
}

// Text with neither "%" nor "+" gives none, which _decodeMetaText reads as nothing left to decode.
std::optional<QString> _tryDecodeUrlComponent(const QString& text) {
  if (!text.contains(u'%') && !text.contains(u'+')) return std::nullopt;
  QString t = text;
  t.replace(u'+', QStringLiteral("%20"));
  return percentDecodeStrict(t);
}

std::optional<QString> _decodeMetaText(const std::optional<QString>& value) {
  QString t = trimText(value.value_or(QString()));
  if (t.isEmpty()) return std::nullopt;
  // The marker is read before the quotes and escapes are removed. A marked value whose base64 then
  // fails even tolerant decoding is dropped rather than shown raw.
  const bool marked = hasBase64Marker(t);
  // Matching quote pairs of the same kind are stripped repeatedly, so '"x"' gives x. Mismatched
  // ends stop the loop, and a value that is only quotes gives none.
  while (t.size() > 1) {
    const QChar q = t.front();
    if ((q != u'"' && q != u'\'' && q != u'`') || t.back() != q) break;
    t = trimText(t.mid(1, t.size() - 2));
    if (t.isEmpty()) return std::nullopt;
  }
  // A round that fails or changes nothing stops the loop early. For example, "a%2520b" becomes
  // "a%20b" and then "a b", and the third round finds nothing to decode.
  for (int pass = 0; pass < 3; ++pass) {
    const auto decoded = _tryDecodeUrlComponent(t);
    if (!decoded || *decoded == t) break;
    t = trimText(*decoded);
  }
  // Base64 only where it is plainly meant: ordinary names that happen to be valid
  // base64 ("Test", "Home") stay as they are.
  if (const auto b = decodeReadableBase64(t)) {
    const QString decoded = trimText(*b);
    if (!decoded.isEmpty() && _looksReadable(decoded)) t = decoded;
  } else if (marked && !decodeBase64Tolerant(t)) {
    return std::nullopt;
  }
  t = collapseWhiteSpace(t);
  // A marker still present after decoding, or the word "null" in any case, means there is no
  // usable value.
  if (t.isEmpty() || hasBase64Marker(t) || t.compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0)
    return std::nullopt;
  return t;
}

std::optional<QString> _normalizeTelegramLink(const std::optional<QString>& value) {
  const auto decoded = _decodeMetaText(value);
  if (!decoded) return std::nullopt;
  const QString t = *decoded;
  const QString shortHost = telegramHosts().shortHost;
  if (t.startsWith(QLatin1String("http://")) || t.startsWith(QLatin1String("https://"))) return t;
  if (t.startsWith(shortHost + QLatin1Char('/'))) return QStringLiteral("https://") + t;
  if (t.startsWith(u'@')) return QStringLiteral("https://") + shortHost + QLatin1Char('/') + t.mid(1);
  if (t.contains(telegramHosts().altHost + QLatin1Char('/')) || t.contains(kTelegramWebHost + QLatin1Char('/')))
    return QStringLiteral("https://") + t;
  QString rest = t;
  const qsizetype at = rest.indexOf(u'@');
  if (at >= 0) rest.remove(at, 1);
  return QStringLiteral("https://") + shortHost + QLatin1Char('/') + rest;
}

// Only hosts that are one of the known hosts, or a subdomain of one, give a name. The first path
// segment is the name, except in the "s/…" form, where the second segment is taken.
std::optional<QString> _telegramChannelName(const std::optional<QString>& link) {
  const auto t = _normalizeTelegramLink(link);
  if (!t) return std::nullopt;
  const auto url = parseUrl(*t);
  if (!url || url->host().isEmpty()) return std::nullopt;
  const QString host = url->host().toLower();
  bool known = false;
  for (const QString& h : telegramHosts().all())
    if (host == h || host.endsWith(QLatin1Char('.') + h)) known = true;
  if (!known) return std::nullopt;
  const QStringList segments = url->path().split(u'/', Qt::SkipEmptyParts);
  if (segments.isEmpty()) return std::nullopt;
  QString name = segments.first();
  if (segments.first().compare(QStringLiteral("s"), Qt::CaseInsensitive) == 0 && segments.size() > 1)
    name = segments.at(1);
  name = trimText(name);
  const qsizetype at = name.indexOf(u'@');
  if (at >= 0) name.remove(at, 1);
  return name;
}

// A trailing "bot" is dropped only from names longer than three characters. Underscores then
// become blanks, and each lower-to-upper join is split, so "My_VpnBot" reads "My Vpn".
std::optional<QString> _titleFromTelegramLink(const std::optional<QString>& link) {
  const auto channel = _telegramChannelName(link);
  if (!channel || channel->isEmpty()) return std::nullopt;
  QString name = *channel;
  if (name.size() > 3 && name.endsWith(QStringLiteral("bot"), Qt::CaseInsensitive)) name.chop(3);
  name.replace(u'_', u' ');
  static const QRegularExpression camel(QStringLiteral("([a-z0-9])([A-Z])"));
  name.replace(camel, QStringLiteral("\\1 \\2"));
  return nonEmpty(name);
}

// The name must be at least three letters, digits or underscores; any other character means no
// picture.
std::optional<QString> _avatarFromTelegramLink(const std::optional<QString>& link) {
  const auto channel = _telegramChannelName(link);
  static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_]{3,}$"));
  if (!channel || !valid.match(*channel).hasMatch()) return std::nullopt;
  return QStringLiteral("https://") + telegramHosts().shortHost + QStringLiteral("/i/userpic/320/") + *channel +
         QStringLiteral(".jpg");
}

// Only http or https addresses with a host pass; the fragment is dropped and the rest is returned
// fully encoded.
std::optional<QString> _normalizeAvatarLink(const std::optional<QString>& value) {
  const auto t = _decodeMetaText(value);
  if (!t) return std::nullopt;
  auto url = parseUrl(*t);
  if (!url || url->host().isEmpty()) return std::nullopt;
  const QString scheme = url->scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  url->setFragment(QString());
  return url->toString(QUrl::RemoveFragment | QUrl::FullyEncoded);
}

QString _subscriptionTitle(const QString& url, int index, const std::optional<SubscriptionMeta>& meta,
                           const AppLocalizations& l10n) {
  if (meta) {
    if (auto t = _decodeMetaText(meta->title)) return *t;
    if (auto t = _titleFromTelegramLink(meta->telegramUrl)) return *t;
  }
  if (_isLocalJsonSubscription(url)) return l10n.t(QStringLiteral("servers.json_title"));
  // Unlike the description and avatar lookups, the title reads parameters from any parseable
  // address, not only http ones.
  const auto parsed = parseUrl(_normalizeUrl(url));
  if (parsed) {
    if (parsed->hasQuery())
      if (auto t = readFirstQueryValue(parsed->query(QUrl::FullyEncoded), kTitleKeys)) return *t;
    if (const auto fq = fragmentQuery(*parsed)) {
      if (auto t = readFirstQueryValue(*fq, kTitleKeys)) return *t;
    } else if (parsed->hasFragment()) {
      if (auto t = _decodeMetaText(parsed->fragment(QUrl::FullyEncoded))) return *t;
    }
    QString host = trimText(parsed->host().toLower());
    if (host.startsWith(QLatin1String("www."))) host = host.mid(4);
    if (!host.isEmpty()) return host;
  }
  // The last fallback is a localised label numbered from one, so index 0 reads as subscription 1.
  return l10n.t(QStringLiteral("servers.subscription_index"), {{QStringLiteral("index"), index + 1}});
}

std::optional<QString> _subscriptionDescription(const QString& url, const std::optional<SubscriptionMeta>& meta,
                                                const AppLocalizations& l10n) {
  if (meta)
    if (auto d = _decodeMetaText(meta->description)) return d;
  if (_isLocalJsonSubscription(url)) return l10n.t(QStringLiteral("servers.json_list"));
  if (const auto parsed = parsedHttpAddress(url)) return fromQueryThenFragment(*parsed, kDescriptionKeys);
  return std::nullopt;
}

// A blank stored link falls back to the address's support keys. Both sources then go through
// _normalizeTelegramLink, which decodes them again.
std::optional<QString> _subscriptionTelegramUrl(const QString& url, const KeyedList<SubscriptionMeta>& metas) {
  const auto meta = _subscriptionMetaForUrl(metas, _normalizeUrl(url));
  std::optional<QString> t = meta ? nonEmpty(meta->telegramUrl) : std::nullopt;
  if (!t) {
    const auto parsed = parsedHttpAddress(url);
    if (!parsed) return std::nullopt;
    t = nonEmpty(fromQueryThenFragment(*parsed, kSupportKeys));
  }
  return _normalizeTelegramLink(t);
}

// A stored avatar that is not an http(s) link with a host is skipped. The last resort is the
// channel picture from the support link, found with the same metadata list.
std::optional<QString> _subscriptionAvatarUrl(const QString& url, const KeyedList<SubscriptionMeta>& metas) {
  const auto meta = _subscriptionMetaForUrl(metas, _normalizeUrl(url));
  if (meta)
    if (auto a = _normalizeAvatarLink(meta->avatarUrl)) return a;
  const auto parsed = parsedHttpAddress(url);
  if (!parsed) return std::nullopt;
  if (parsed->hasQuery())
    if (auto a = _normalizeAvatarLink(readFirstQueryValue(parsed->query(QUrl::FullyEncoded), kAvatarKeys))) return a;
  if (const auto fq = fragmentQuery(*parsed))
    if (auto a = _normalizeAvatarLink(readFirstQueryValue(*fq, kAvatarKeys))) return a;
  return _avatarFromTelegramLink(_subscriptionTelegramUrl(url, metas));
}

bool isBrowserLink(const QString& link) {
  const auto url = parseUrl(trimText(link));
  if (!url || url->host().isEmpty()) return false;
  const QString scheme = url->scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The launcher gets the same trimmed, strictly parsed address that passed the check, and its
// result is returned.
bool openSubscriptionLink(const QString& link, UrlLauncher& launcher) {
  if (!isBrowserLink(link)) return false;
  return launcher.openUrl(QUrl(trimText(link), QUrl::StrictMode));
}

}  // namespace tamrik::ui

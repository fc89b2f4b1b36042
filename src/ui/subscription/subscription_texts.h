#pragma once

#include <QString>
#include <QUrl>
#include <optional>

#include "app/l10n/app_localizations.h"
#include "app/update/url_launcher.h"
#include "servers/models/subscription_meta.h"
#include "servers/preferences/keyed_list.h"

namespace tamrik::ui {

// The address forms subscriptions are compared and looked up by, and the title,
// description, avatar and support link a subscription group shows. Pure text
// work; nothing here throws.

// Trimmed, one trailing "/" removed.
QString _normalizeUrl(const QString& url);
bool _isHttpSubscriptionUrl(const std::optional<QString>& url);
// scheme://host/path?query in lower-case scheme and host, without port, user,
// fragment or a trailing "/"; an unreadable address is just lower-cased.
QString _canonicalSubscriptionUrl(const QString& url);
bool _isLocalJsonSubscription(const QString& url);

// The value stored under an address, tried by its exact, normalised and canonical
// keys first, then by the first stored key with the same canonical form.
template <typename V>
std::optional<V> _findByUrlKey(const KeyedList<V>& map, const QString& url) {
  if (map.isEmpty()) return std::nullopt;
  const QString c = _canonicalSubscriptionUrl(url);
  const QString tries[] = {url, _normalizeUrl(url), c, c + QLatin1Char('/'), c.toLower(), c.toLower() + QLatin1Char('/')};
  QStringList tried;
  for (const QString& key : tries) {
    if (tried.contains(key)) continue;
    tried << key;
    if (auto v = map.value(key)) return v;
  }
  for (const auto& [key, value] : map)
    if (_canonicalSubscriptionUrl(key) == c) return value;
  return std::nullopt;
}

std::optional<SubscriptionMeta> _subscriptionMetaForUrl(const KeyedList<SubscriptionMeta>& metas, const QString& url);

// One metadata value cleaned: quotes, up to three rounds of percent-decoding,
// base64 only where it is plainly meant (the metadata code's one rule), white
// space collapsed; empty, still-marked and "null" values give none.
std::optional<QString> _decodeMetaText(const std::optional<QString>& value);
// "+" reads as a blank; a malformed escape or bad UTF-8 gives none.
std::optional<QString> _tryDecodeUrlComponent(const QString& text);
bool _looksReadable(const QString& text);

std::optional<QString> _normalizeTelegramLink(const std::optional<QString>& value);
std::optional<QString> _telegramChannelName(const std::optional<QString>& link);
std::optional<QString> _titleFromTelegramLink(const std::optional<QString>& link);
std::optional<QString> _avatarFromTelegramLink(const std::optional<QString>& link);
std::optional<QString> _normalizeAvatarLink(const std::optional<QString>& value);

QString _subscriptionTitle(const QString& url, int index, const std::optional<SubscriptionMeta>& meta,
                           const AppLocalizations& l10n);
std::optional<QString> _subscriptionDescription(const QString& url, const std::optional<SubscriptionMeta>& meta,
                                                const AppLocalizations& l10n);
std::optional<QString> _subscriptionTelegramUrl(const QString& url, const KeyedList<SubscriptionMeta>& metas);
std::optional<QString> _subscriptionAvatarUrl(const QString& url, const KeyedList<SubscriptionMeta>& metas);

// Opens a group's support or portal link in the browser, only when it is an http
// or https address with a host; anything else (a custom scheme, a file, a bare
// word) is refused. True when handed to the launcher.
bool openSubscriptionLink(const QString& link, UrlLauncher& launcher);
bool isBrowserLink(const QString& link);

}  // namespace tamrik::ui

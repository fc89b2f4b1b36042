#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "servers/models/server.h"

namespace tamrik {

// Removes leading white space and the leading run of flag emojis (pairs of
// regional-indicator symbols, each pair optionally followed by white space),
// then trims.
QString _stripLeadingFlag(const QString& text);

// Fixes the country names that providers commonly get wrong for the stored code:
// LV servers named "Lithuania" and LT servers named "Latvia" swap, and a TR
// server named by any spelling of Turkey ("turkey", "turkiye", "türkiye") is
// shown as "Turkey". Other names are kept (trimmed).
QString _normalizeCountryName(const QString& text, const QString& storedCode);

// Two letters from the first two code points of a flag emoji, or none.
std::optional<QString> _flagEmojiToCountryCode(const QString& text);

// The flag emoji of a two-letter code; the globe for codes we cannot draw.
QString _countryCodeToEmoji(const QString& code);

// Words of a text: maximal runs of letters and digits, in order.
QStringList splitWords(const QString& text);
// True when `words` holds `phrase` (itself split into words) as a contiguous run
// of whole words. With `prefixLast`, the phrase's last word may also be the start
// of a longer word ("swed" matches "sweden").
bool containsWordSequence(const QStringList& words, const QStringList& phrase, bool prefixLast = false);

// Orders by effective latency (no measurement counts as 99999), then by id.
bool _compareServerByLatency(const Server& a, const Server& b);
// Auto-recommended first, then unrestricted transports, then latency, then id.
bool _compareServerByThroughput(const Server& a, const Server& b);

// The server to connect to: among the preferred ids when any of them is present,
// else among all. An empty list gives a placeholder ("Unknown", code "XX").
Server pickBestServer(const QList<Server>& servers, const QSet<QString>& preferredIds, bool preferLatency);

// The placeholder `pickBestServer` gives for an empty list.
Server placeholderServer();

template <typename T>
std::optional<T> firstOrNull(const QList<T>& list) {
  if (list.isEmpty()) return std::nullopt;
  return list.first();
}

}  // namespace tamrik

/*
 * Turns pasted text and import failures into what the import flow uses. Error texts are mapped
 * onto the fixed import_text messages, and free text is cleaned and searched for the first http(s)
 * address. Fetched servers, metadata and traffic figures are merged with what was stored.
 * _extractFirstHttpUrl passes each candidate through _cleanUrlCandidate, _isHttpUrl, parseAddress
 * and withoutFragment, then cleans it again. The helpers keep no state of their own.
 */
#include "engine/controller/road/import_text.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include "common/text.h"
#include "servers/import/server_catalog.h"
#include "servers/network/url_text.h"

namespace tamrik::controller {

QString import_text::imported(int count) {
  return QStringLiteral("Imported ") + QString::number(count) + QStringLiteral(" server(s) from link");
}

namespace {

bool isInvisible(QChar c) {
  const char16_t u = c.unicode();
  return u == 0x200B || u == 0x200C || u == 0x200D || u == 0x2060 || u == 0xFEFF || u == 0x00A0;
}

}  // namespace

QString _normalizeImportErrorMessage(const QString& errorText) {
  QString text = trimText(errorText);
  // Only the first matching prefix is stripped, and the match is case-sensitive: "Error:
  // Exception: x" becomes "Exception: x", while "error: x" is kept whole.
  for (const QString& prefix : {QStringLiteral("Exception:"), QStringLiteral("Error:")}) {
    if (text.startsWith(prefix)) {
      text = trimText(text.mid(prefix.size()));
      break;
    }
  }
  // A text that was empty, blank or only a prefix gives the generic failure.
  if (text.isEmpty()) return import_text::kImportFailed;
  // The first match wins, so the specific size and damage texts are tested before the broad
  // download test, where "connection" alone matches many texts.
  const QString lower = text.toLower();
  // The size refusals of the download and of the inflation: the download failed
  // for a reason no retry or other network changes.
  if (lower.contains(u"response body is larger than")) return import_text::kSubscriptionTooLarge;
  if (lower.contains(u"decompressed subscription is larger than")) return import_text::kSubscriptionTooLargeUnpacked;
  if (lower.contains(u"compressed subscription body is damaged")) return import_text::kDownloadDamaged;
  // Both "subscription" and "fetch" anywhere, or any mention of a socket, handshake or connection,
  // counts as a download failure; "Connection refused" gives kDownloadFailed.
  if (lower.contains(u"unable to fetch subscription") || (lower.contains(u"subscription") && lower.contains(u"fetch")) ||
      lower.contains(u"socketexception") || lower.contains(u"handshakeexception") || lower.contains(u"connection"))
    return import_text::kDownloadFailed;
  if (lower.contains(u"invalid base64 data")) return import_text::kInvalidFormat;
  if (lower.contains(u"only subscription links are supported")) return import_text::kOnlySubscriptionLinks;
  // Unrecognised texts reach the user with only the prefix removed and the ends trimmed.
  return text;
}

QString _cleanUrlCandidate(const QString& text) {
  // Invisible joiners and no-break spaces pasted with an address go first, then
  // the shared quote-and-bracket clean-up.
  QString t;
  t.reserve(text.size());
  for (QChar c : text)
    if (!isInvisible(c)) t.append(c);
  return cleanUrlCandidate(t);
}

bool _isHttpUrl(const QString& text) { return startsWithHttpScheme(text); }

std::optional<QUrl> parseAddress(const QString& text) {
  // A text without a scheme, such as "example.com/x", fails here. The host is not checked in this
  // function; _extractFirstHttpUrl tests it after the call.
  const QUrl url(text, QUrl::TolerantMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return url;
}

QString withoutFragment(const QUrl& url) {
  QUrl copy = url;
  copy.setFragment(QString());
  return QString::fromUtf8(copy.toEncoded(QUrl::FullyEncoded));
}

std::optional<QString> _extractFirstHttpUrl(const QString& text) {
  // The result is cleaned a second time, so the text left after the fragment is cut gets the same
  // end trimming as the input did.
  auto accept = [](const QString& candidate) -> std::optional<QString> {
    const QString cleaned = _cleanUrlCandidate(candidate);
    if (!_isHttpUrl(cleaned)) return std::nullopt;
    const auto url = parseAddress(cleaned);
    if (!url || url->host().isEmpty()) return std::nullopt;
    return _cleanUrlCandidate(withoutFragment(*url));
  };
  // The whole text is tried first, so a paste that is exactly one address is taken as it stands;
  // only then is the text scanned for matches.
  if (auto whole = accept(text)) return whole;
  // Static, so the pattern is compiled once. Each match stops at whitespace, a double quote or an
  // angle bracket, and the scheme matches in any letter case.
  static const QRegularExpression link(QStringLiteral("https?://[^\\s\"<>]+"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
  auto it = link.globalMatch(text);
  while (it.hasNext()) {
    // Matches are tried in order of appearance; one that fails a check, such as having no host, is
    // skipped for the next.
    if (auto found = accept(it.next().captured(0))) return found;
  }
  return std::nullopt;
}

QList<Server> _normalizeImportedServers(QList<Server> servers) {
  // The fetcher's parser merges by id already, so the list mostly comes back as it is.
  return ServerCatalog::keepLastById(std::move(servers));
}

SubscriptionMeta mergeImportedMeta(const SubscriptionMeta& fresh, const std::optional<SubscriptionMeta>& stored) {
  // Without stored metadata, the fresh copy is taken unchanged.
  if (!stored) return fresh;
  // A text counts as missing when it is absent or blank. A blank fresh text with nothing stored
  // stays blank rather than becoming absent.
  auto text = [](const std::optional<QString>& now, const std::optional<QString>& before) {
    if ((!now || trimText(*now).isEmpty()) && before) return before;
    return now;
  };
  // Numbers fall back only when absent, so a fresh 0 replaces a stored 5.
  auto number = [](const std::optional<qint64>& now, const std::optional<qint64>& before) {
    return now ? now : before;
  };
  // Starting from fresh keeps every field not listed below as the new import gave it.
  SubscriptionMeta m = fresh;
  m.title = text(fresh.title, stored->title);
  m.description = text(fresh.description, stored->description);
  m.avatarUrl = text(fresh.avatarUrl, stored->avatarUrl);
  m.telegramUrl = text(fresh.telegramUrl, stored->telegramUrl);
  m.uploadBytes = number(fresh.uploadBytes, stored->uploadBytes);
  m.downloadBytes = number(fresh.downloadBytes, stored->downloadBytes);
  m.totalBytes = number(fresh.totalBytes, stored->totalBytes);
  m.expireSeconds = number(fresh.expireSeconds, stored->expireSeconds);
  return m;
}

ImportTraffic importTraffic(const std::optional<SubscriptionRemoteInfo>& remote,
                            const std::optional<SubscriptionMeta>& meta, const Clock& clock) {
  ImportTraffic t;
  // Used bytes are upload plus download, with a missing half counted as 0: a remote upload of 100
  // with no download gives 100. Used, total and expiry each pick their source separately, so the
  // total may come from the metadata while the used figure comes from the remote info.
  if (remote && (remote->upload || remote->download)) {
    t.usedBytes = remote->upload.value_or(0) + remote->download.value_or(0);
  } else if (meta && (meta->uploadBytes || meta->downloadBytes)) {
    t.usedBytes = meta->uploadBytes.value_or(0) + meta->downloadBytes.value_or(0);
  }
  if (remote && remote->total) {
    t.totalBytes = remote->total;
  } else if (meta && meta->totalBytes) {
    t.totalBytes = meta->totalBytes;
  }
  if (remote) t.expiryMs = remote->expiryUpdateMillis(clock);
  // When the remote info yields no expiry, the metadata's seconds become milliseconds: 90 gives
  // 90000. Zero or negative seconds mean no expiry.
  if (!t.expiryMs && meta && meta->expireSeconds && *meta->expireSeconds >= 1) t.expiryMs = *meta->expireSeconds * 1000;
  return t;
}

}  // namespace tamrik::controller

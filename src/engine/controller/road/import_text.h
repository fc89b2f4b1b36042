#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "common/clock.h"
#include "servers/models/server.h"
#include "servers/models/subscription_meta.h"
#include "servers/subscription/subscription_remote_info.h"

namespace tamrik::controller {

// The import's user-facing texts, shown in snack bars unchanged.
namespace import_text {
inline const QString kOnlySubscriptionLinks =
    QStringLiteral("Only subscription links are supported. Paste full https:// URL");
inline const QString kDownloadFailed =
    QStringLiteral("Failed to download subscription. Check URL and internet connection");
inline const QString kNoValidServers = QStringLiteral("Remote subscription contains no valid servers");
// A body past the download cap (16 MiB), past the inflated cap (32 MiB), or a
// compressed body that does not inflate; the screens show them in the user's
// language.
inline const QString kSubscriptionTooLarge = QStringLiteral("The subscription is larger than 16 MB.");
inline const QString kSubscriptionTooLargeUnpacked = QStringLiteral("The subscription is larger than 32 MB unpacked.");
inline const QString kDownloadDamaged = QStringLiteral("The subscription could not be read: the download was damaged.");
inline const QString kInvalidFormat =
    QStringLiteral("Invalid import format. Paste full subscription link in https:// format");
inline const QString kImportFailed = QStringLiteral("Import failed");
inline const QString kClipboardEmpty = QStringLiteral("Clipboard is empty");
inline const QString kClipboardNoLink =
    QStringLiteral("Clipboard must contain full subscription link in https:// format");
// Internal: mapped to the download message before anyone sees it.
inline const QString kFetcherNotAvailable = QStringLiteral("Subscription fetcher not available");
// "Imported N server(s) from link".
QString imported(int count);
}  // namespace import_text

// The text a failed import shows, from the failure's text form: one leading
// "Exception:" or "Error:" (exact case) stripped, then download, format and
// link-kind failures mapped to their fixed messages; anything else passes as is.
QString _normalizeImportErrorMessage(const QString& errorText);

// Removes the invisible characters that pasted links pick up (zero-width ones,
// word joiner, BOM, no-break space) anywhere, trims, and peels opening quotes and
// brackets off the front and punctuation, quotes and closing brackets off the end.
QString _cleanUrlCandidate(const QString& text);

// The lower-cased text begins with "http://" or "https://".
bool _isHttpUrl(const QString& text);

// The text as an address when it parses (tolerantly) into one with a scheme and a
// non-empty host; none otherwise.
std::optional<QUrl> parseAddress(const QString& text);

// The address's text without its fragment, escapes kept as written.
QString withoutFragment(const QUrl& url);

// The first http(s) address in a free text: the whole cleaned text when it is one,
// else the first match in it that, cleaned, parses with a host. Without fragment.
std::optional<QString> _extractFirstHttpUrl(const QString& text);

// One server per id, at the position where the id first appeared, holding the
// last server seen with that id.
QList<Server> _normalizeImportedServers(QList<Server> servers);

// The metadata stored for a subscription after an import: the new metadata, with
// missing or blank texts and missing numbers taken from what was stored before.
SubscriptionMeta mergeImportedMeta(const SubscriptionMeta& fresh, const std::optional<SubscriptionMeta>& stored);

// Traffic and expiry an import hands to the subscription-state store.
struct ImportTraffic {
  std::optional<qint64> usedBytes;
  std::optional<qint64> totalBytes;
  std::optional<qint64> expiryMs;
  bool any() const { return usedBytes || totalBytes || expiryMs; }
  bool operator==(const ImportTraffic&) const = default;
};

// The remote info's figures first, the metadata's when it has none.
ImportTraffic importTraffic(const std::optional<SubscriptionRemoteInfo>& remote,
                            const std::optional<SubscriptionMeta>& meta, const Clock& clock);

}  // namespace tamrik::controller

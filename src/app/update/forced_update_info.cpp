/*
 * Maps check statuses to and from their names through one table, and builds the update dialog's
 * texts from an info, filling blank or absent texts with defaults chosen by whether the update is
 * required.
 */
#include "app/update/forced_update_info.h"

#include "common/text.h"

namespace tamrik {

namespace {

struct StatusName {
  ForcedUpdateCheckStatus status;
  const char* name;
};

constexpr StatusName kStatusNames[] = {
    {ForcedUpdateCheckStatus::skipped, "skipped"},   {ForcedUpdateCheckStatus::upToDate, "upToDate"},
    {ForcedUpdateCheckStatus::required, "required"}, {ForcedUpdateCheckStatus::optional, "optional"},
    {ForcedUpdateCheckStatus::failed, "failed"},
};

// Whitespace-only text counts as blank, but kept text is returned untrimmed: "  Hi " stays "  Hi
// ".
QString orDefault(const std::optional<QString>& text, const QString& fallback) {
  if (text && !trimText(*text).isEmpty()) return *text;
  return fallback;
}

}  // namespace

QString toString(ForcedUpdateCheckStatus status) {
  for (const auto& entry : kStatusNames) {
    if (entry.status == status) return QString::fromLatin1(entry.name);
  }
  // A status value outside the table is named "skipped".
  return QStringLiteral("skipped");
}

// Matching is exact and case-sensitive: "UpToDate" gives no status.
std::optional<ForcedUpdateCheckStatus> forcedUpdateCheckStatusFromString(const QString& name) {
  for (const auto& entry : kStatusNames) {
    if (name == QLatin1String(entry.name)) return entry.status;
  }
  return std::nullopt;
}

ForcedUpdateDialogContent forcedUpdateDialogContent(const ForcedUpdateInfo& info) {
  ForcedUpdateDialogContent content;
  content.title = orDefault(info.title, info.required ? QStringLiteral("Update Required")
                                                      : QStringLiteral("Update Available"));
  content.message =
      orDefault(info.message, QStringLiteral("A new version is required to continue. Please update Tamrik."));
  // A required update leaves laterLabel empty, so the dialog offers no later button.
  if (!info.required) content.laterLabel = orDefault(info.cancelButtonText, QStringLiteral("Later"));
  content.updateLabel = orDefault(info.updateButtonText, QStringLiteral("Update"));
  content.dismissible = !info.required;
  return content;
}

}  // namespace tamrik

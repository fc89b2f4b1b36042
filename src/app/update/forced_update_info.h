#pragma once

#include <QString>
#include <optional>

namespace tamrik {

enum class ForcedUpdateCheckStatus { skipped, upToDate, required, optional, failed };

QString toString(ForcedUpdateCheckStatus status);
std::optional<ForcedUpdateCheckStatus> forcedUpdateCheckStatusFromString(const QString& name);

// What an available update brings and how the dialog presents it.
struct ForcedUpdateInfo {
  qint64 versionCode = 0;  // the build number the update brings or requires
  std::optional<QString> versionName;
  QString updateUrl;  // the address the update button opens
  bool required = true;
  std::optional<QString> title;
  std::optional<QString> message;
  std::optional<QString> updateButtonText;
  std::optional<QString> cancelButtonText;

  bool operator==(const ForcedUpdateInfo&) const = default;
};

struct ForcedUpdateCheckResult {
  ForcedUpdateCheckStatus status = ForcedUpdateCheckStatus::skipped;
  std::optional<ForcedUpdateInfo> info;
  std::optional<QString> reason;
};

// What the update dialog shows for an info: the info's own texts where they are
// not blank, else the defaults. A required update has no later button and cannot
// be dismissed.
struct ForcedUpdateDialogContent {
  QString title;
  QString message;
  std::optional<QString> laterLabel;  // only for an optional update
  QString updateLabel;
  bool dismissible = false;
};

ForcedUpdateDialogContent forcedUpdateDialogContent(const ForcedUpdateInfo& info);

}  // namespace tamrik

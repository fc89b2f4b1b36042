#include "app/update/package_info.h"

#include "app/app_info.h"
#include "app/l10n/text_form.h"
#include "common/text.h"

// Packaging passes the store build number in; a developer build is build 1.
#ifndef TAMRIK_BUILD_NUMBER
#define TAMRIK_BUILD_NUMBER "1"
#endif

namespace tamrik {

PackageInfo PackageInfo::current() {
  return PackageInfo{QString::fromLatin1(kAppVersion), QStringLiteral(TAMRIK_BUILD_NUMBER)};
}

qint64 PackageInfo::buildNumberValue() const { return parseWholeNumber(trimText(buildNumber)).value_or(0); }

}  // namespace tamrik

#pragma once

#include <QString>

namespace tamrik {

// The installed package's version, as the update check compares it.
struct PackageInfo {
  QString versionName;
  QString buildNumber;  // text as packaged; one that is no whole number counts as 0
  QString packageName = QStringLiteral("io.tamrik.tamrik");  // the application's identifier

  // This build: the application's version and the build number it was packaged with.
  static PackageInfo current();
  // The build number as a whole number (0 when it is none).
  qint64 buildNumberValue() const;
};

}  // namespace tamrik

#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/app_paths.h"

namespace tamrik {

// The core's runtime folder "tamrik_core" under the application-support folder,
// with the core executable and the wintun driver library in its "bin", copied from
// the core folders shipped beside the application.
//
// Only folders under the executable's own folder are searched: the working folder
// is whatever a shortcut or a download folder makes it, and a core planted there
// would be copied and run (elevated in TUN mode). An installed copy that differs
// from the shipped file in size or SHA-256 is replaced, so an update that ships a
// new core does not keep running the old one against the new configuration.
//
// The core is tens of megabytes, so the two files are not compared on every
// connect: each install notes the size and modification time of both files in
// "bin" (the copy takes the shipped file's time), and while both still show what
// was noted the copy counts as current without either being read. Only when they
// show something else (an update, a copy changed in place) are the two hashed.
class CoreRuntimeFolder {
 public:
  static constexpr auto kRuntimeFolderName = u"tamrik_core";
  static constexpr auto kBinFolderName = u"bin";
  static constexpr auto kCoreFileName = u"sing-box.exe";
  static constexpr auto kWintunFileName = u"wintun.dll";
  // In "bin": what the files looked like when they were last installed or checked.
  static constexpr auto kInstallRecordFileName = u"install-record.json";
  // The UI toolkit's asset folder under "data".
  static constexpr auto kToolkitAssetFolder = u"app_assets";

  explicit CoreRuntimeFolder(AppPaths paths);

  // The runtime folder, created with its parents when missing.
  QString ensureRuntimeDir() const;
  // The core executable in "bin", installed or refreshed from the shipped core
  // folders, with the wintun library beside it. Throws AppError when no core is
  // installed and none is shipped, or when a copy fails.
  QString ensureSingBoxBinary();
  bool tryInstallBundledCore(const QString& binDir, const QString& targetFile);
  std::optional<QString> findBundledCoreFile(const QString& fileName) const;
  QStringList bundledCoreDirectories() const;
  void ensureBundledWintun(const QString& binDir);

  // Joins with the host's separator; the Windows build joins with "\" (joinWindowsPath).
  static QString join(const QString& folder, const QString& name);
  // The folder, a "\" unless it already ends in "\" or "/", then the name.
  static QString joinWindowsPath(const QString& folder, const QString& name);
  // Drops later entries equal to an earlier one after lower-casing and turning every
  // "/" into "\".
  static QStringList withoutDuplicateFolders(const QStringList& folders);
  // Same size and same SHA-256.
  static bool sameContent(const QString& a, const QString& b);
  // Whether the installed `target` is a current copy of the shipped `source`: from
  // the install record when both files still look as it noted, else by content
  // (noting the answer, so the next call needs no reading).
  bool installedCopyIsCurrent(const QString& source, const QString& target);

  // How many times this object compared the two files by content.
  int contentComparisons() const { return m_contentComparisons; }

  // Files copied into "bin" by this object, in order (for the caller's diagnostics).
  const QStringList& installedFiles() const { return m_installed; }

 private:
  void installFile(const QString& source, const QString& target);
  void noteInstalled(const QString& source, const QString& target);

  AppPaths m_paths;
  QStringList m_installed;
  int m_contentComparisons = 0;
};

inline constexpr auto kMissingCoreBinariesMessage =
    u"Desktop core binaries are missing. Runtime download is disabled for release builds to reduce antivirus "
    u"detections. Bundle sing-box.exe (+wintun.dll) into windows/core before building.";

}  // namespace tamrik

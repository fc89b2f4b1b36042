#include "engine/runtime/core_runtime_folder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "common/errors.h"
#include "platform/atomic_file.h"
#include "platform/host.h"

namespace tamrik {

namespace {

QString s(const char16_t* text) { return QString::fromUtf16(text); }

std::optional<QByteArray> fileSha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return std::nullopt;
  return hash.result();
}

// A file time this close to the moment it was noted may hide a later change made
// within the same tick of a coarse file-system clock (two seconds on FAT): such
// a note is confirmed by content once more.
constexpr qint64 kCoarseClockMs = 2000;

qint64 modifiedMs(const QFileInfo& info) { return info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch(); }

QString recordPath(const QString& target) {
  return QDir(QFileInfo(target).absolutePath()).filePath(QString::fromUtf16(CoreRuntimeFolder::kInstallRecordFileName));
}

QJsonObject readRecord(const QString& target) {
  QFile file(recordPath(target));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

CoreRuntimeFolder::CoreRuntimeFolder(AppPaths paths) : m_paths(std::move(paths)) {}

QString CoreRuntimeFolder::joinWindowsPath(const QString& folder, const QString& name) {
  if (folder.endsWith(u'\\') || folder.endsWith(u'/')) return folder + name;
  return folder + u'\\' + name;
}

QString CoreRuntimeFolder::join(const QString& folder, const QString& name) {
  return hostIsWindows() ? joinWindowsPath(folder, name) : QDir(folder).filePath(name);
}

QStringList CoreRuntimeFolder::withoutDuplicateFolders(const QStringList& folders) {
  QStringList result;
  QSet<QString> seen;
  for (const QString& folder : folders) {
    QString key = folder.toLower();
    key.replace(u'/', u'\\');
    if (seen.contains(key)) continue;
    seen.insert(key);
    result.append(folder);
  }
  return result;
}

bool CoreRuntimeFolder::sameContent(const QString& a, const QString& b) {
  const QFileInfo infoA(a), infoB(b);
  if (!infoA.isFile() || !infoB.isFile() || infoA.size() != infoB.size()) return false;
  const auto hashA = fileSha256(a);
  const auto hashB = fileSha256(b);
  return hashA && hashB && *hashA == *hashB;
}

bool CoreRuntimeFolder::installedCopyIsCurrent(const QString& source, const QString& target) {
  const QFileInfo shipped(source), installed(target);
  if (!shipped.isFile() || !installed.isFile() || shipped.size() != installed.size()) return false;
  const QJsonObject noted = readRecord(target).value(installed.fileName()).toObject();
  const qint64 notedAt = noted.value(QStringLiteral("notedAt")).toInteger(0);
  const qint64 shippedTime = modifiedMs(shipped);
  const qint64 installedTime = modifiedMs(installed);
  const bool asNoted = !noted.isEmpty() && noted.value(QStringLiteral("source")).toString() == source &&
                       noted.value(QStringLiteral("sourceSize")).toInteger(-1) == shipped.size() &&
                       noted.value(QStringLiteral("sourceModified")).toInteger(-1) == shippedTime &&
                       noted.value(QStringLiteral("size")).toInteger(-1) == installed.size() &&
                       noted.value(QStringLiteral("modified")).toInteger(-1) == installedTime;
  if (asNoted && std::max(shippedTime, installedTime) < notedAt - kCoarseClockMs) return true;
  ++m_contentComparisons;
  if (!sameContent(source, target)) return false;
  noteInstalled(source, target);
  return true;
}

void CoreRuntimeFolder::noteInstalled(const QString& source, const QString& target) {
  const QFileInfo shipped(source), installed(target);
  QJsonObject record = readRecord(target);
  record.insert(installed.fileName(), QJsonObject{{QStringLiteral("source"), source},
                                                  {QStringLiteral("sourceSize"), shipped.size()},
                                                  {QStringLiteral("sourceModified"), modifiedMs(shipped)},
                                                  {QStringLiteral("size"), installed.size()},
                                                  {QStringLiteral("modified"), modifiedMs(installed)},
                                                  {QStringLiteral("notedAt"), QDateTime::currentMSecsSinceEpoch()}});
  // Best effort: without the note the next connect compares by content again.
  (void)writeFileAtomically(recordPath(target), QJsonDocument(record).toJson());
}

QString CoreRuntimeFolder::ensureRuntimeDir() const {
  const QString dir = join(m_paths.appSupportDir, s(kRuntimeFolderName));
  const QString failure = QStringLiteral("Failed to create the core runtime folder.");
  // Owner-only: it holds the configuration with the server's credentials, the
  // start-error file with the core's output, and the core that runs. Created so
  // from the start; one left wider by an earlier version is narrowed.
  constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  if (!QFileInfo(dir).isDir()) {
    if (!QDir().mkpath(m_paths.appSupportDir)) throw AppError(failure);
    if (!QDir().mkdir(dir, ownerOnly) && !QFileInfo(dir).isDir()) throw AppError(failure);
  }
  // (On Windows the folder takes the per-user profile's access rules instead.)
  if (!hostIsWindows() && !QFile::setPermissions(dir, ownerOnly)) throw AppError(failure);
  return dir;
}

QStringList CoreRuntimeFolder::bundledCoreDirectories() const {
  if (m_paths.executableDir.isEmpty()) return {};
  const QString exe = m_paths.executableDir;
  const QString assets = join(join(join(exe, QStringLiteral("data")), s(kToolkitAssetFolder)), QStringLiteral("assets"));
  return withoutDuplicateFolders({
      join(exe, QStringLiteral("core")),
      join(join(exe, QStringLiteral("data")), QStringLiteral("core")),
      join(assets, QStringLiteral("core")),
      join(join(assets, QStringLiteral("windows")), QStringLiteral("core")),
  });
}

std::optional<QString> CoreRuntimeFolder::findBundledCoreFile(const QString& fileName) const {
  for (const QString& folder : bundledCoreDirectories()) {
    const QString candidate = join(folder, fileName);
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  return std::nullopt;
}

void CoreRuntimeFolder::installFile(const QString& source, const QString& target) {
  // Copied beside the target first, so a failed copy never leaves half a core.
  const QString partial = target + QStringLiteral(".part");
  QFile::remove(partial);
  const QString failure = QStringLiteral("Failed to install %1 into the core folder.").arg(QFileInfo(target).fileName());
  if (!QFile::copy(source, partial)) throw AppError(failure);
  // A copy does not reliably carry the execute permission: set it explicitly.
  QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                     QFileDevice::ExeOther);
  if (QFileInfo::exists(target) && !QFile::remove(target)) {
    QFile::remove(partial);
    throw AppError(failure);
  }
  if (!QFile::rename(partial, target)) {
    QFile::remove(partial);
    throw AppError(failure);
  }
  m_installed.append(target);
  // The copy carries the shipped file's time, so that the note is not one of a
  // file changed a moment ago (which a later check would confirm by content).
  {
    QFile copy(target);
    const QDateTime shippedTime = QFileInfo(source).fileTime(QFileDevice::FileModificationTime);
    if (copy.open(QIODevice::ReadWrite)) copy.setFileTime(shippedTime, QFileDevice::FileModificationTime);
  }
  noteInstalled(source, target);
}

bool CoreRuntimeFolder::tryInstallBundledCore(const QString& binDir, const QString& targetFile) {
  const auto core = findBundledCoreFile(s(kCoreFileName));
  if (!core) return false;
  if (!installedCopyIsCurrent(*core, targetFile)) installFile(*core, targetFile);
  if (const auto wintun = findBundledCoreFile(s(kWintunFileName))) {
    const QString target = join(binDir, s(kWintunFileName));
    if (!installedCopyIsCurrent(*wintun, target)) installFile(*wintun, target);
  }
  return true;
}

void CoreRuntimeFolder::ensureBundledWintun(const QString& binDir) {
  // A missing library is not our failure to report: the core names it at start.
  const auto wintun = findBundledCoreFile(s(kWintunFileName));
  if (!wintun) return;
  const QString target = join(binDir, s(kWintunFileName));
  if (installedCopyIsCurrent(*wintun, target)) return;
  installFile(*wintun, target);
}

QString CoreRuntimeFolder::ensureSingBoxBinary() {
  const QString binDir = join(ensureRuntimeDir(), s(kBinFolderName));
  if (!QDir().mkpath(binDir)) throw AppError(QStringLiteral("Failed to create the core runtime folder."));
  const QString executable = join(binDir, s(kCoreFileName));
  const bool present = QFileInfo(executable).isFile();
  const auto shipped = findBundledCoreFile(s(kCoreFileName));
  if (!present) {
    if (!tryInstallBundledCore(binDir, executable)) throw AppError(s(kMissingCoreBinariesMessage));
  } else if (shipped && !installedCopyIsCurrent(*shipped, executable)) {
    installFile(*shipped, executable);  // the library is seen to below
  }
  ensureBundledWintun(binDir);
  return executable;
}

}  // namespace tamrik

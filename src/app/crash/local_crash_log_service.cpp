/*
 * Builds a plain-text support bundle for a tunnel failure from the crash details and the tail of
 * the diagnostics log, with any addresses cut down by redaction. The export writes it under a
 * timestamped name in the crash_reports folder, then writes the same bytes as latest_crash.txt. It
 * then prunes the oldest timestamped bundles. bundleFiles parses file names with the bundle
 * pattern to find which are oldest.
 */
#include "app/crash/local_crash_log_service.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "platform/atomic_file.h"
#include "common/errors.h"
#include "common/text.h"

namespace tamrik {

namespace {

// An absent value, or one that is blank after trimming, reads as "unknown".
QString orUnknown(const std::optional<QString>& value) {
  if (!value) return QStringLiteral("unknown");
  const QString trimmed = trimText(*value);
  return trimmed.isEmpty() ? QStringLiteral("unknown") : trimmed;
}

const QRegularExpression& bundleName() {
  // Capture 1 is the date_time stamp and capture 2 the optional same-second suffix;
  // latest_crash.txt does not match, so pruning never touches it.
  static const QRegularExpression re(QStringLiteral(R"(^tunnel_crash_(\d+_\d{6})(?:_(\d+))?\.txt$)"));
  return re;
}

}  // namespace

LocalCrashLogService::LocalCrashLogService(DiagnosticsLogger& logger, QString appSupportDir, const Clock& clock,
                                           int keptBundles)
    : m_logger(logger),
      m_folder(QDir(appSupportDir).filePath(QStringLiteral("crash_reports"))),
      m_clock(clock),
      m_keptBundles(keptBundles) {}

QString LocalCrashLogService::latestPath() const { return QDir(m_folder).filePath(QStringLiteral("latest_crash.txt")); }

QString LocalCrashLogService::composeBundle(const TunnelCrashDetails& d, const QDateTime& generatedUtc,
                                            const QString& diagnostics) {
  QStringList lines{
      QStringLiteral("tamrik_support_bundle=1"),
      QStringLiteral("generated_at_utc=") + generatedUtc.toUTC().toString(Qt::ISODateWithMs),
      QStringLiteral("reason=") + d.reason,
      QStringLiteral("vpn_status=") + (d.vpnStatus ? *d.vpnStatus : QStringLiteral("unknown")),
      QStringLiteral("user_id=") + orUnknown(d.userId),
      QStringLiteral("lifecycle_state=") + orUnknown(d.lifecycleState),
      QStringLiteral("error=") + d.error.describe(),
  };
  if (d.metadata.is_object() && !d.metadata.empty()) lines << QStringLiteral("metadata=") + dumpJson(d.metadata);
  if (d.stackTrace) lines << QString() << QStringLiteral("--- stack_trace ---") << *d.stackTrace;
  // Only the last kTailCharacters (64000) characters of the log are kept, so a long log cannot
  // grow the bundle without bound.
  const QString tail = diagnostics.size() > kTailCharacters ? diagnostics.right(kTailCharacters) : diagnostics;
  lines << QString() << QStringLiteral("--- diagnostics_tail ---") << tail;
  return redactUrlsInText(lines.join(u'\n'));
}

QStringList LocalCrashLogService::bundleFiles() const {
  struct Item {
    QString stamp;
    int suffix;
    QString path;
  };
  std::vector<Item> items;
  const QDir dir(m_folder);
  for (const auto& name : dir.entryList(QDir::Files)) {
    const auto m = bundleName().match(name);
    if (!m.hasMatch()) continue;
    // A bundle with no suffix counts as suffix 0, so it sorts before its "_1" sibling from the
    // same second.
    items.push_back({m.captured(1), m.captured(2).isEmpty() ? 0 : m.captured(2).toInt(), dir.filePath(name)});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    // A shorter stamp sorts first, so the digit strings are ordered by value rather than as text.
    if (a.stamp.size() != b.stamp.size()) return a.stamp.size() < b.stamp.size();
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    return a.suffix < b.suffix;
  });
  QStringList out;
  for (const auto& i : items) out << i.path;
  return out;
}

QCoro::Task<QString> LocalCrashLogService::exportTunnelCrashLog(TunnelCrashDetails details) {
  if (!QDir().mkpath(m_folder)) throw AppError(QStringLiteral("Cannot create crash_reports"));
  const QDateTime now = m_clock.nowUtc();
  auto read = m_logger.formattedLog();
  const QString diagnostics = co_await std::move(read);
  const QByteArray bundle = composeBundle(details, now, diagnostics).toUtf8();

  // Two reports within one second (a failed connect files two) each keep their
  // own bundle.
  const QString stem = QStringLiteral("tunnel_crash_") + now.toString(QStringLiteral("yyyyMMdd_HHmmss"));
  const QDir dir(m_folder);
  QString path = dir.filePath(stem + QStringLiteral(".txt"));
  // Takes the first free name: stem.txt, then stem_1.txt, stem_2.txt and so on.
  for (int n = 1; QFile::exists(path); ++n) path = dir.filePath(stem + QStringLiteral("_%1.txt").arg(n));

  writeFileAtomically(path, bundle).throwIfFailed();
  // The latest copy is written only after the timestamped bundle succeeded; either failure throws
  // AppError.
  writeFileAtomically(latestPath(), bundle).throwIfFailed();

  // Bundles hold plain log text: keep only the newest few.
  const QStringList bundles = bundleFiles();
  // With 22 bundles and 20 kept, indices 0 and 1, the two oldest, are removed.
  for (qsizetype i = 0; i + m_keptBundles < bundles.size(); ++i) QFile::remove(bundles[i]);
  co_return path;
}

}  // namespace tamrik

#include "engine/runtime/core_start_diagnostics.h"

#include <QRegularExpression>

#include "common/text.h"

namespace tamrik {

namespace {

const QStringList& errorWords() {
  // The last one is how the stand-in core refuses what only the real one can do.
  static const QStringList words{"error",  "failed",           "fatal",     "panic",     "exception", "permission",
                                 "denied", "access is denied", "forbidden", "wintun",    "unable to", "cannot",
                                 "needs a real sing-box core"};
  return words;
}

// Failures that every stack and interface name would meet again. The last one
// is the stand-in core's answer to any TUN document: it opens no device at all.
const QStringList& tunFatalPhrases() {
  static const QStringList phrases{"access is denied", "permission denied", "requested operation requires elevation",
                                   "requires administrator", "cannot find the file specified",
                                   "needs a real sing-box core"};
  return phrases;
}

bool containsAny(const QString& text, const QStringList& parts) {
  const QString lower = text.toLower();
  for (const QString& part : parts) {
    if (lower.contains(part)) return true;
  }
  return false;
}

QString hexNoPadding(qint64 value) { return QString::number(value, 16); }

qint64 positiveMod(qint64 value, qint64 modulus) {
  const qint64 rest = value % modulus;
  return rest < 0 ? rest + modulus : rest;
}

}  // namespace

QString stripAnsiCodes(const QString& text) {
  static const QRegularExpression ansi(QStringLiteral("\\x1b\\[[0-9;?]*[A-Za-z]"));
  QString result = text;
  result.remove(ansi);
  return result;
}

std::optional<QString> CoreStartupLines::remember(const QString& line) {
  std::optional<QString> error;
  // The core can end a line with a lone "\r" (progress-style output).
  for (const QString& part : line.split(u'\r')) {
    const QString trimmed = trimText(stripAnsiCodes(part));
    if (trimmed.isEmpty()) continue;
    if (m_lines.size() >= kMaxLines) m_lines.removeFirst();
    m_lines.append(trimmed);
    if (looksLikeCoreError(trimmed)) error = trimmed;
  }
  return error;
}

std::optional<QString> coreLogLevel(const QString& line) {
  // "ERROR[0012] ..." on a plain stream; "+0000 2026-01-01 10:00:00 ERROR [id 0ms] ..."
  // when the core writes its timestamps.
  static const QRegularExpression level(QStringLiteral(
      "^(?:[+-]\\d{4} \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\s+)?(TRACE|DEBUG|INFO|WARN|WARNING|ERROR|FATAL|PANIC)\\b"));
  const auto match = level.match(line.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toLower();
}

bool looksLikeCoreError(const QString& line) {
  // A line with a level says itself whether it is an error: a warning that
  // mentions a failure (or a feature going away) did not end the core.
  if (const auto level = coreLogLevel(line)) {
    return *level == u"error" || *level == u"fatal" || *level == u"panic";
  }
  if (line.toLower().contains(QStringLiteral("deprecated"))) return false;
  return containsAny(line, errorWords());
}

bool isTunFatalStartError(const QString& text) { return containsAny(text, tunFatalPhrases()); }

bool isStartupTimeoutError(const QString& text) { return text.toLower().contains(QStringLiteral("sing-box startup timed out")); }

std::optional<QString> extractCoreErrorFromLogs(const QStringList& lines) {
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    if (looksLikeCoreError(lines[i])) return trimText(lines[i]);
  }
  // Ordinary output (a start-up note, a warning) is no reason for a failure: the
  // caller's own text says more.
  return std::nullopt;
}

QString resolveCoreStartFailureReason(const QString& lastError, const QStringList& lines, const QString& fallback) {
  const QString last = trimText(lastError);
  if (!last.isEmpty()) return last;
  if (const auto fromLogs = extractCoreErrorFromLogs(lines); fromLogs && !fromLogs->isEmpty()) return *fromLogs;
  return fallback;
}

QStringList resolveTunAddresses(int interfaceIndex, int stackIndex, int apiPort, qint64 seed) {
  const qint64 i = interfaceIndex, j = stackIndex, p = apiPort, s = seed;
  const QString v4 = QStringLiteral("100.%1.%2.1/24")
                         .arg(64 + positiveMod(11 * i + s, 16))
                         .arg(20 + positiveMod(p + s + 67 * j, 200));
  const QString v6 = QStringLiteral("fd52:%1:%2::1/120")
                         .arg(hexNoPadding(positiveMod(s + 31 * j + 17 * i, 4095)),
                              hexNoPadding(positiveMod(p + s, 4095)));
  return {v4, v6};
}

QStringList tunInterfaceNames(int apiPort, qint64 seed, CorePlatform platform) {
  const QString stem = QStringLiteral("tamrik-tun");
  const auto numbered = [&](qint64 number) {
    const QString name = stem + u'-' + QString::number(number);
    // IFNAMSIZ is 16 with the closing NUL; the name is ASCII, one byte a character.
    constexpr qsizetype kLinuxNameLimit = 15;
    if (platform == CorePlatform::windows || name.size() <= kLinuxNameLimit) return name;
    return stem + u'-' + name.right(kLinuxNameLimit - stem.size() - 1);
  };
  return {QString(), stem, numbered(apiPort), numbered(seed)};
}

QString localIsoTimestamp(const QDateTime& time) {
  const int offset = time.offsetFromUtc();
  const int minutes = qAbs(offset) / 60;
  return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
         QStringLiteral("%1%2:%3")
             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
             .arg(minutes / 60, 2, 10, QLatin1Char('0'))
             .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString formatStartErrorFile(const StartErrorRecord& record) {
  QStringList out;
  out << QStringLiteral("timestamp=") + localIsoTimestamp(record.timestamp);
  out << QStringLiteral("mode=") + toString(record.mode);
  out << QStringLiteral("tun_stack=") + record.stack;
  out << QStringLiteral("tun_interface=") + record.interfaceName;
  out << QStringLiteral("error=") + record.errorTextForm;
  if (!trimText(record.lastError).isEmpty()) out << QStringLiteral("last_error=") + record.lastError;
  out << QStringLiteral("reason=") + record.reason;
  out << QStringLiteral("recent_logs:");
  if (record.lines.isEmpty()) out << QStringLiteral("(empty)");
  for (const QString& line : record.lines) out << QStringLiteral("  ") + line;
  return out.join(u'\n') + u'\n';
}

}  // namespace tamrik

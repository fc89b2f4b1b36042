#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

#include "engine/core_config/sing_box_config_builder.h"
#include "engine/vpn/desktop_runtime_mode.h"

namespace tamrik {

// The core's recent output lines of one start attempt, oldest first.
class CoreStartupLines {
 public:
  static constexpr qsizetype kMaxLines = 10;

  // Takes one output line (which may hold several "\r"-separated lines): colour
  // codes removed, trimmed, blanks ignored, the oldest dropped past ten. Gives the
  // last kept line that looks like an error, if any.
  std::optional<QString> remember(const QString& line);
  const QStringList& lines() const { return m_lines; }

 private:
  QStringList m_lines;
};

// Removes ANSI colour and cursor sequences ("\x1b[31m") the core prints on a terminal.
QString stripAnsiCodes(const QString& text);

// The level of a core log line ("error", "warn", ...), lower-cased; none for a
// line without one (a Go panic, a message of the operating system).
std::optional<QString> coreLogLevel(const QString& line);
// A line of level error, fatal or panic; a line without a level that holds an
// error word and is no deprecation notice.
bool looksLikeCoreError(const QString& line);
bool isTunFatalStartError(const QString& text);
bool isStartupTimeoutError(const QString& text);

// From the newest line back, the first that looks like an error; none without one.
std::optional<QString> extractCoreErrorFromLogs(const QStringList& lines);

// lastError trimmed when not blank, else the lines' error, else the fallback.
QString resolveCoreStartFailureReason(const QString& lastError, const QStringList& lines, const QString& fallback);

// The IPv4 and IPv6 prefixes of TUN attempt (interface i, stack j) for API port
// and seed.
QStringList resolveTunAddresses(int interfaceIndex, int stackIndex, int apiPort, qint64 seed);

// The TUN interface names a start tries, in order: none (the core picks one),
// "tamrik-tun", then "tamrik-tun-" with the API port and with the seed. Outside
// Windows the kernel takes names of at most 15 bytes: a longer one keeps the stem
// and as many of the digits' last ones as fit.
QStringList tunInterfaceNames(int apiPort, qint64 seed, CorePlatform platform);

// What one failed attempt leaves in the start-error file.
struct StartErrorRecord {
  QDateTime timestamp;  // local time; written in its own zone
  DesktopRuntimeMode mode = DesktopRuntimeMode::proxy;
  QString stack;
  QString interfaceName;
  QString errorTextForm;  // "Exception: " + message
  QString lastError;
  QString reason;
  QStringList lines;
};

// The file's text: "\n"-separated lines with a final "\n".
QString formatStartErrorFile(const StartErrorRecord& record);

// The time in ISO-8601 with fractional seconds and its zone offset, always
// signed ("+03:00", "-05:30", "+00:00"), in the time's own zone (the runtime
// hands in local time).
QString localIsoTimestamp(const QDateTime& time);

}  // namespace tamrik

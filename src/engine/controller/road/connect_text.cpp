/*
 * Builds user-facing text for connection failures: a start-failure message for each runtime mode,
 * cleanup of raw error text, and a tuning label chosen from the mode and the gaming flag.
 */
#include "engine/controller/road/connect_text.h"

#include "common/text.h"

namespace tamrik::controller {

QString connect_text::windowsStartFailed(DesktopRuntimeMode mode) {
  return mode == DesktopRuntimeMode::tun ? QStringLiteral("Failed to start Windows TUN runtime")
                                         : QStringLiteral("Failed to start Windows proxy runtime");
}

QString _formatConnectError(const QString& errorText) {
  QString text = trimText(errorText);
  static const QString prefix = QStringLiteral("Exception:");
  // A leading "Exception:", matched case-insensitively, is cut off and the rest trimmed again; if
  // nothing is left, the generic connect-failed text is returned.
  if (text.startsWith(prefix, Qt::CaseInsensitive)) text = text.mid(prefix.size());
  text = trimText(text);
  if (text.isEmpty()) return connect_text::kConnectFailed;
  return text;
}

QString tuningProfileLabel(DesktopRuntimeMode mode, bool gaming) {
  if (mode == DesktopRuntimeMode::proxy) return QStringLiteral("default");
  return gaming ? QStringLiteral("gaming-low-latency") : QStringLiteral("speed-throughput");
}

}  // namespace tamrik::controller

#include "platform/host.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tamrik {

bool hostIsWindows() { return true; }

std::optional<QString> windowsSystemFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length > 0 && length <= MAX_PATH) return QString::fromWCharArray(buffer, static_cast<int>(length));
  // Without the system folder nothing safe can be run; this path cannot resolve.
  return QStringLiteral("C:\\Windows\\System32");
}

QString hostUserTag() { return qEnvironmentVariable("USERNAME"); }

qint64 unacknowledgedSentBytes(qintptr) { return 0; }

}  // namespace tamrik

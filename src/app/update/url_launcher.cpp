/*
 * Opens addresses through Qt's desktop services; instance() returns one process-wide launcher
 * built on first use.
 */
#include "app/update/url_launcher.h"

#include <QDesktopServices>

namespace tamrik {

bool DesktopUrlLauncher::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

DesktopUrlLauncher& DesktopUrlLauncher::instance() {
  static DesktopUrlLauncher launcher;
  return launcher;
}

}  // namespace tamrik

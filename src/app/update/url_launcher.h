#pragma once

#include <QUrl>

namespace tamrik {

// Opens an address with the system's default handler (the browser for web pages).
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // False when no handler could open it.
  virtual bool openUrl(const QUrl& url) = 0;
};

class DesktopUrlLauncher final : public UrlLauncher {
 public:
  bool openUrl(const QUrl& url) override;
  static DesktopUrlLauncher& instance();
};

}  // namespace tamrik

#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "app/providers/app_providers.h"
#include "support/temp_dir.h"

namespace tamrik::test {

// The application's real controller, built over the app's providers in a
// temporary folder, whose installed applications are a folder of desktop
// entries for small programs of the folder.
class DesktopEntryController {
 public:
  struct App {
    QString name;
    QString program;  // file name of the program the entry runs
  };

  explicit DesktopEntryController(const QList<App>& apps);
  ~DesktopEntryController();

  ProfileNotifier& notifier() { return *m_notifier; }
  // Whether the controller finished its start-up.
  bool started() const;

 private:
  TempDir m_dir;
  ProviderContainer m_container;
  std::shared_ptr<ProfileNotifier> m_notifier;
};

}  // namespace tamrik::test

#pragma once

#include <QPointer>

#include "app/bootstrap/tamrik_app_controller.h"
#include "engine/controller/profile_notifier.h"

namespace tamrik {

// The tray's view of the controller's connection: what it shows and what its
// toggle and quit call.
class ProfileConnectionPort final : public ConnectionPort {
  Q_OBJECT
 public:
  explicit ProfileConnectionPort(ProfileNotifier& notifier, QObject* parent = nullptr);

  ConnectionSnapshot snapshot() override;
  void toggleConnection() override;
  QCoro::Task<> disconnect() override;

 private:
  QPointer<ProfileNotifier> m_notifier;
};

}  // namespace tamrik

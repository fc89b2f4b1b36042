/*
 * Adapts the profile notifier to the tray's ConnectionPort. Both of the notifier's change signals
 * re-emit changed. snapshot copies the published state into connected and connecting flags and a
 * run-mode name. The toggle and disconnect calls forward to the notifier. The notifier is held
 * through a QPointer, so each call first checks that it still exists.
 */
#include "app/bootstrap/profile_connection_port.h"

namespace tamrik {

ProfileConnectionPort::ProfileConnectionPort(ProfileNotifier& notifier, QObject* parent)
    : ConnectionPort(parent), m_notifier(&notifier) {
  QObject::connect(&notifier, &ProfileNotifier::stateChanged, this, &ConnectionPort::changed);
  QObject::connect(&notifier, &ProfileNotifier::statusChanged, this, &ConnectionPort::changed);
}

ConnectionSnapshot ProfileConnectionPort::snapshot() {
  ConnectionSnapshot snap;
  // With no notifier or no published state yet, the snapshot is returned as default-constructed,
  // without hasState set.
  if (!m_notifier || !m_notifier->value()) return snap;
  const ProfileUiState state = *m_notifier->value();
  snap.hasState = true;
  snap.connected = state.connectionState == VpnConnectionState::connected;
  snap.connecting = state.connectionState == VpnConnectionState::connecting;
  snap.runModeName = toString(state.profile->connectionRunMode);
  return snap;
}

void ProfileConnectionPort::toggleConnection() {
  if (!m_notifier) return;
  // The coroutine takes its own QPointer copy and checks it again after being started.
  fireAndForget([](QPointer<ProfileNotifier> notifier) -> QCoro::Task<> {
    if (!notifier) co_return;
    std::optional<QString> ignored = co_await notifier->toggleConnection();
    (void)ignored;
  }(m_notifier));
}

QCoro::Task<> ProfileConnectionPort::disconnect() {
  QPointer<ProfileNotifier> notifier = m_notifier;
  if (!notifier) co_return;
  co_await notifier->disconnect();
}

}  // namespace tamrik

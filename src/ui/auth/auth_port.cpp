/*
 * Relays the sign-in notifier to the pages: its state changes are forwarded, state() falls back to
 * a default AuthState, and logins are handed to fireAndForget unawaited, each only while the
 * notifier is still alive.
 */
#include "ui/auth/auth_port.h"

#include "common/async.h"

namespace tamrik::ui {

AuthAdapter::AuthAdapter(AuthNotifier* notifier, QObject* parent) : AuthPort(parent), m_notifier(notifier) {
  if (m_notifier) connect(m_notifier, &AuthNotifier::stateChanged, this, &AuthPort::stateChanged);
}

AuthState AuthAdapter::state() const { return m_notifier ? m_notifier->state() : AuthState{}; }

void AuthAdapter::login() {
  if (m_notifier) fireAndForget(m_notifier->login());
}

void AuthAdapter::loginWithMagicLink() {
  if (m_notifier) fireAndForget(m_notifier->loginWithMagicLink());
}

}  // namespace tamrik::ui

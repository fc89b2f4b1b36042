#pragma once

#include "ui/auth/auth_port.h"

namespace tamrik::test {

// A sign-in state the test publishes by hand; it counts the calls, which take no
// arguments by construction.
class FakeAuthPort : public ui::AuthPort {
  Q_OBJECT

 public:
  using ui::AuthPort::AuthPort;

  AuthState current;  // signed out
  int loginCalls = 0;
  int magicLinkCalls = 0;

  AuthState state() const override { return current; }
  void login() override { ++loginCalls; }
  void loginWithMagicLink() override { ++magicLinkCalls; }

  void publish(const AuthState& next) {
    current = next;
    emit stateChanged();
  }
  static AuthState signedOut(std::optional<QString> error = std::nullopt) { return AuthState{std::nullopt, false, error}; }
  static AuthState signedIn() { return AuthNotifier::guestState(); }
};

}  // namespace tamrik::test

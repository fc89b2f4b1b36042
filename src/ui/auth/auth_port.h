#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "engine/controller/auth_notifier.h"

namespace tamrik::ui {

// What the sign-in pages see of the sign-in state, and the two ways to sign in.
// Neither call takes an argument: nothing typed into the pages' fields (e-mail,
// password, promo code, pasted link or token) ever leaves the page.
class AuthPort : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY stateChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)

 public:
  using QObject::QObject;

  virtual AuthState state() const = 0;
  bool signedIn() const { return state().user.has_value(); }
  QString errorMessage() const { return state().errorMessage.value_or(QString()); }

  // Started, not awaited.
  Q_INVOKABLE virtual void login() = 0;
  Q_INVOKABLE virtual void loginWithMagicLink() = 0;

 signals:
  void stateChanged();
};

// The application's port over the sign-in notifier (the pages see it as Services.auth).
class AuthAdapter final : public AuthPort {
  Q_OBJECT

 public:
  explicit AuthAdapter(AuthNotifier* notifier, QObject* parent = nullptr);

  AuthState state() const override;
  void login() override;
  void loginWithMagicLink() override;

 private:
  QPointer<AuthNotifier> m_notifier;
};

}  // namespace tamrik::ui

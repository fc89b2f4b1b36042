#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "engine/controller/auth_notifier.h"
#include "ui/auth/auth_port.h"

namespace tamrik {
class UrlLauncher;
}

namespace tamrik::ui {

// The sign-in and registration pages' decisions. On the sign-in page (`reacts`)
// a new signed-in user opens the map once and each new error text shows once,
// both after the current frame; the registration page only signs in.
class SignInViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* auth READ auth WRITE setAuth NOTIFY authChanged)
  Q_PROPERTY(bool reacts READ reacts WRITE setReacts NOTIFY reactsChanged)
  Q_PROPERTY(QString signInAddress READ signInAddress CONSTANT)
  // The registration page's required fields left empty at the last submit: the
  // page shows their hints (what to enter) while they stay empty.
  Q_PROPERTY(bool emailHintShown READ emailHintShown NOTIFY hintsChanged)
  Q_PROPERTY(bool passwordHintShown READ passwordHintShown NOTIFY hintsChanged)

 public:
  explicit SignInViewModel(QObject* parent = nullptr);

  QObject* auth() const { return m_authObject; }
  void setAuth(QObject* value);
  bool reacts() const { return m_reacts; }
  void setReacts(bool value);
  // The browser opener (the system's unless a test says otherwise).
  void setUrlLauncher(UrlLauncher* launcher) { m_launcher = launcher; }

  // The service's web sign-in page.
  static QString signInAddress();

  Q_INVOKABLE void signIn();
  // "Зарегистрироваться": signs in as the sign-in button does, and points at the
  // required fields left empty. The texts are only looked at, never kept.
  Q_INVOKABLE void submitRegistration(const QString& email, const QString& password);
  bool emailHintShown() const { return m_emailHint; }
  bool passwordHintShown() const { return m_passwordHint; }
  Q_INVOKABLE void signInWithLink();
  Q_INVOKABLE void openBrowser();
  // "Купить подписку" on the sign-in page, "Войти" on the registration page.
  Q_INVOKABLE void openRegistration();
  Q_INVOKABLE void backToSignIn();

  static inline const QString kBrowserFailed = QStringLiteral("Could not launch browser");

 signals:
  void authChanged();
  void reactsChanged();
  void goRequested(const QString& location);
  void pushRequested(const QString& location);
  // Back to the page underneath; with none, replace the location with the fallback.
  void popRequested(const QString& fallbackLocation);
  // A sign-in failure: shown on the red snack bar.
  void errorRequested(const QString& text);
  void snackBarRequested(const QString& text);
  void hintsChanged();

 private:
  void onStateChanged();

  QPointer<QObject> m_authObject;
  QPointer<AuthPort> m_port;
  QMetaObject::Connection m_stateConnection;
  std::optional<AuthState> m_previous;
  bool m_reacts = false;
  bool m_emailHint = false;
  bool m_passwordHint = false;
  UrlLauncher* m_launcher = nullptr;
};

}  // namespace tamrik::ui

/*
 * Turns sign-in state changes into navigation and error requests, and the pages' buttons into
 * sign-in calls and route requests. setAuth binds to an AuthPort and remembers its state.
 * onStateChanged compares each new state with the remembered one and, only while reacts is set,
 * queues a map navigation for a newly present user and an error signal for a new error text.
 * Submitting the registration form updates the empty-field hints before signing in.
 */
#include "ui/auth/sign_in_view_model.h"

#include <QUrl>

#include "app/router/app_route_paths.h"
#include "app/update/url_launcher.h"
#include "servers/network/service_hosts.h"

namespace tamrik::ui {

SignInViewModel::SignInViewModel(QObject* parent) : QObject(parent) {}

void SignInViewModel::setAuth(QObject* value) {
  if (m_authObject == value) return;
  // Cuts the old port's connection first, so a replaced port no longer drives this model.
  if (m_stateConnection) disconnect(m_stateConnection);
  m_authObject = value;
  // An object that is not an AuthPort leaves m_port null, and every call below then does nothing.
  m_port = qobject_cast<AuthPort*>(value);
  // Only changes from here on count: the state at opening moves nothing.
  m_previous = m_port ? std::optional<AuthState>(m_port->state()) : std::nullopt;
  if (m_port) m_stateConnection = connect(m_port, &AuthPort::stateChanged, this, &SignInViewModel::onStateChanged);
  emit authChanged();
}

void SignInViewModel::setReacts(bool value) {
  if (m_reacts == value) return;
  m_reacts = value;
  emit reactsChanged();
}

void SignInViewModel::onStateChanged() {
  if (!m_port) return;
  const AuthState next = m_port->state();
  // The remembered state moves on even while not reacting, so switching reacts on later replays
  // nothing seen before.
  const std::optional<AuthState> previous = std::exchange(m_previous, next);
  if (!m_reacts) return;
  const bool hadUser = previous && previous->user.has_value();
  if (next.user && !hadUser) {
    // After the current frame; a page gone by then takes its queued call with it.
    QMetaObject::invokeMethod(
        this, [this] { emit goRequested(AppRoutePaths::map); }, Qt::QueuedConnection);
  }
  const std::optional<QString> previousError = previous ? previous->errorMessage : std::nullopt;
  // A repeated text shows once; an error that is cleared and then raised again with the same text
  // shows again, since the previous error was empty by then.
  if (next.errorMessage && next.errorMessage != previousError) {
    const QString text = *next.errorMessage;
    QMetaObject::invokeMethod(
        this, [this, text] { emit errorRequested(text); }, Qt::QueuedConnection);
  }
}

QString SignInViewModel::signInAddress() {
  return QStringLiteral("https://") + ServiceHosts::defaults().portalHost + QStringLiteral("/auth/login");
}

void SignInViewModel::signIn() {
  if (m_port) m_port->login();
}

void SignInViewModel::submitRegistration(const QString& email, const QString& password) {
  const bool emailHint = email.trimmed().isEmpty();
  const bool passwordHint = password.trimmed().isEmpty();
  // hintsChanged goes out only when a hint flips: an empty e-mail submitted twice emits once.
  if (emailHint != m_emailHint || passwordHint != m_passwordHint) {
    m_emailHint = emailHint;
    m_passwordHint = passwordHint;
    emit hintsChanged();
  }
  signIn();
}

void SignInViewModel::signInWithLink() {
  if (m_port) m_port->loginWithMagicLink();
}

void SignInViewModel::openBrowser() {
  // The launcher from setUrlLauncher, when set, is used instead of the desktop one.
  UrlLauncher& launcher = m_launcher ? *m_launcher : DesktopUrlLauncher::instance();
  if (!launcher.openUrl(QUrl(signInAddress()))) emit snackBarRequested(kBrowserFailed);
}

void SignInViewModel::openRegistration() { emit pushRequested(AppRoutePaths::registerPath); }

void SignInViewModel::backToSignIn() { emit popRequested(AppRoutePaths::login); }

}  // namespace tamrik::ui

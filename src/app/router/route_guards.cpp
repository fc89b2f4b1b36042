/*
 * Holds the sign-in and onboarding rule as a pure function, the import-link guard, and
 * makeAppRedirect, which chains a queued magic-link trigger, the import guard and that rule into
 * one RouteRedirect closure.
 */
#include "app/router/route_guards.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrlQuery>

#include "app/router/app_route_paths.h"

namespace tamrik {

std::optional<QString> OnboardingGuard::redirect(bool defaultMapMode, bool isAuthenticated, const QString& location,
                                                 bool onboardingSeen) {
  const QString home = defaultMapMode ? AppRoutePaths::map : AppRoutePaths::servers;
  // Signed out, every location except "/login" goes to sign-in, onboarding and home included.
  if (!isAuthenticated && location != AppRoutePaths::login) return AppRoutePaths::login;
  if (isAuthenticated && location == AppRoutePaths::login) {
    return onboardingSeen ? home : AppRoutePaths::onboarding;
  }
  if (location == AppRoutePaths::onboarding && onboardingSeen) return home;
  return std::nullopt;
}

std::optional<QString> ImportLinkGuard::redirect(const QUrl& location) const {
  const std::optional<QString> url = m_parser.extract(location);
  // A link that parses to an empty string counts as no link, so nothing is set pending.
  if (!url || url->isEmpty()) return std::nullopt;
  if (m_setPending) m_setPending(*url);
  return AppRoutePaths::map;
}

RouteRedirect makeAppRedirect(AppRedirectServices services) {
  auto guard = std::make_shared<ImportLinkGuard>(services.parser, services.setPendingImportUrl);
  return [services = std::move(services), guard](const QString& location) -> std::optional<QString> {
    const QUrl url(location);
    const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (!token.isEmpty() && services.loginWithMagicLink) {
      // Queued on the application object, the sign-in runs from the event loop after this redirect
      // returns, and navigation continues meanwhile.
      QMetaObject::invokeMethod(QCoreApplication::instance(), services.loginWithMagicLink, Qt::QueuedConnection);
    }
    if (auto imported = guard->redirect(url)) return imported;
    const std::optional<RouterProfileFlags> flags =
        services.profileFlags ? services.profileFlags() : std::optional<RouterProfileFlags>();
    const bool authenticated = services.isAuthenticated && services.isAuthenticated();
    // Only the path is judged, so "/login?token=x" counts as "/login"; with no profile flags, home
    // is "/servers" and onboarding counts as unseen.
    return OnboardingGuard::redirect(flags ? flags->defaultMapMode : false, authenticated, url.path(),
                                     flags ? flags->onboardingSeen : false);
  };
}

}  // namespace tamrik

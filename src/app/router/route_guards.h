#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "servers/navigation/import_link_parser.h"

namespace tamrik {

// Sends a visitor to sign-in or onboarding when needed. Home is "/map" in map
// mode, else "/servers".
struct OnboardingGuard {
  static std::optional<QString> redirect(bool defaultMapMode, bool isAuthenticated, const QString& location,
                                         bool onboardingSeen);
};

// Turns a location that is an importable link into a pending import: the home
// page asks the user before it imports anything, so a link opened from outside
// never replaces the servers on its own.
class ImportLinkGuard {
 public:
  using PendingImportSink = std::function<void(const QString& normalizedUrl)>;
  ImportLinkGuard(ImportLinkParser parser, PendingImportSink setPendingImportUrl)
      : m_parser(std::move(parser)), m_setPending(std::move(setPendingImportUrl)) {}

  // The full location (scheme and host included); "/map" after a hit.
  std::optional<QString> redirect(const QUrl& location) const;

 private:
  ImportLinkParser m_parser;
  PendingImportSink m_setPending;
};

// What the redirect reads from the controller's state; none while there is no state.
struct RouterProfileFlags {
  bool onboardingSeen = false;
  bool defaultMapMode = false;
};

struct AppRedirectServices {
  std::function<void()> loginWithMagicLink;  // run from the event loop, after the redirect
  ImportLinkGuard::PendingImportSink setPendingImportUrl;
  std::function<std::optional<RouterProfileFlags>()> profileFlags;
  std::function<bool()> isAuthenticated;
  ImportLinkParser parser;
};

using RouteRedirect = std::function<std::optional<QString>(const QString& location)>;

// The global redirect: a "token" query starts a magic-link sign-in (and the
// navigation goes on), an import link becomes a pending import at "/map", then
// the onboarding guard decides. It runs once per navigation, on the location as
// asked for; its answer is not redirected again, so an import link lands on the
// map whatever the sign-in state.
RouteRedirect makeAppRedirect(AppRedirectServices services);

}  // namespace tamrik

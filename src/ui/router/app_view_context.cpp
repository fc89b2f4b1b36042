/*
 * Keeps exactly one ViewServices per engine, as the engine's direct child; both the QML singleton
 * factory and installAppViewContext reach it through of(), which creates it on first use.
 */
#include "ui/router/app_view_context.h"

#include <QQmlEngine>

#include "app/l10n/app_localizations_model.h"

namespace tamrik::ui {

ViewServices* ViewServices::of(QQmlEngine& engine) {
  // The search covers direct children only, and a repeated call returns the first object, so the
  // singleton and the installer always fill and read the same instance.
  if (auto* own = engine.findChild<ViewServices*>(QString(), Qt::FindDirectChildrenOnly)) return own;
  return new ViewServices(&engine);
}

ViewServices* ViewServices::create(QQmlEngine* engine, QJSEngine*) {
  ViewServices* services = of(*engine);
  // The engine's child: it goes with the engine, not with the singleton.
  QJSEngine::setObjectOwnership(services, QJSEngine::CppOwnership);
  return services;
}

void installAppViewContext(QQmlEngine& engine, const AppViewContext& context) {
  ViewServices* services = ViewServices::of(engine);
  services->m_profile = context.profile;
  services->m_auth = context.auth;
  services->m_diagnostics = context.diagnostics;
  services->m_speedTest = context.speedTest;
  services->m_router = context.router;
  services->m_bootstrap = context.bootstrap;
  services->m_routePages = context.routePages;
  // The localisations are not kept in ViewServices; they attach themselves to the engine, and a
  // null l10n leaves no texts table attached.
  if (context.l10n) context.l10n->attachTo(engine);
}

}  // namespace tamrik::ui

#pragma once

class QQmlEngine;

namespace tamrik {
class AppRouter;
class AppLocalizationsModel;
class TamrikBootstrapAppModel;
}  // namespace tamrik

namespace tamrik::ui {

class RoutePages;

// The objects the root view reads, as the context properties `router`,
// `bootstrap`, `L10n` and `routePages`. The caller owns them and keeps them
// alive for as long as the engine.
struct AppViewContext {
  AppRouter* router = nullptr;
  TamrikBootstrapAppModel* bootstrap = nullptr;
  AppLocalizationsModel* l10n = nullptr;
  RoutePages* routePages = nullptr;
};

void installAppViewContext(QQmlEngine& engine, const AppViewContext& context);

}  // namespace tamrik::ui

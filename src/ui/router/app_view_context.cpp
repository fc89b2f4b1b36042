#include "ui/router/app_view_context.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "app/bootstrap/bootstrap_app_model.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_model.h"
#include "app/router/app_router.h"
#include "ui/router/route_pages.h"

namespace tamrik::ui {

void installAppViewContext(QQmlEngine& engine, const AppViewContext& context) {
  QQmlContext* root = engine.rootContext();
  root->setContextProperty(QStringLiteral("router"), context.router);
  root->setContextProperty(QStringLiteral("bootstrap"), context.bootstrap);
  root->setContextProperty(QString::fromLatin1(AppLocalizations::kContextProperty), context.l10n);
  root->setContextProperty(QStringLiteral("routePages"), context.routePages);
}

}  // namespace tamrik::ui

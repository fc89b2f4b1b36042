#pragma once

#include <QObject>
#include <QPointer>

#include "app/bootstrap/bootstrap_app_model.h"
#include "app/router/app_router.h"
#include "engine/speedtest/speed_test_service.h"
#include "ui/auth/auth_port.h"
#include "ui/controller/profile_adapter.h"
#include "ui/logs/diagnostics_source.h"
#include "ui/router/route_pages.h"

class QQmlEngine;
class QJSEngine;

namespace tamrik {
class AppLocalizationsModel;
}  // namespace tamrik

namespace tamrik::ui {

// The run's services the views read. The caller owns them and keeps them alive
// for as long as the engine; one left out is absent (null) for the views, as a
// page test that needs no sign-in leaves out `auth`.
struct AppViewContext {
  AppRouter* router = nullptr;
  TamrikBootstrapAppModel* bootstrap = nullptr;
  AppLocalizationsModel* l10n = nullptr;
  RoutePages* routePages = nullptr;
  ProfileAdapter* profile = nullptr;
  AuthPort* auth = nullptr;
  DiagnosticsSource* diagnostics = nullptr;
  SpeedTestService* speedTest = nullptr;
};

// What the QML singleton `Services` shows of an engine's AppViewContext: one
// object per engine, a child of it. The services are set before the first view
// loads and stay for the engine's life.
class ViewServices : public QObject {
  Q_OBJECT
  Q_PROPERTY(tamrik::ProfileAdapter* profile READ profile CONSTANT)
  Q_PROPERTY(tamrik::ui::AuthPort* auth READ auth CONSTANT)
  Q_PROPERTY(tamrik::ui::DiagnosticsSource* diagnostics READ diagnostics CONSTANT)
  Q_PROPERTY(tamrik::SpeedTestService* speedTest READ speedTest CONSTANT)
  Q_PROPERTY(tamrik::AppRouter* router READ router CONSTANT)
  Q_PROPERTY(tamrik::TamrikBootstrapAppModel* bootstrap READ bootstrap CONSTANT)
  Q_PROPERTY(tamrik::ui::RoutePages* routePages READ routePages CONSTANT)

 public:
  // The engine's own, made on first use (every service absent until installed).
  static ViewServices* of(QQmlEngine& engine);
  // The QML singleton's factory.
  static ViewServices* create(QQmlEngine* engine, QJSEngine*);

  ProfileAdapter* profile() const { return m_profile; }
  AuthPort* auth() const { return m_auth; }
  DiagnosticsSource* diagnostics() const { return m_diagnostics; }
  SpeedTestService* speedTest() const { return m_speedTest; }
  AppRouter* router() const { return m_router; }
  TamrikBootstrapAppModel* bootstrap() const { return m_bootstrap; }
  RoutePages* routePages() const { return m_routePages; }

 private:
  explicit ViewServices(QObject* parent) : QObject(parent) {}
  friend void installAppViewContext(QQmlEngine& engine, const AppViewContext& context);

  // Guarded: a test's service may go before the engine does.
  QPointer<ProfileAdapter> m_profile;
  QPointer<AuthPort> m_auth;
  QPointer<DiagnosticsSource> m_diagnostics;
  QPointer<SpeedTestService> m_speedTest;
  QPointer<AppRouter> m_router;
  QPointer<TamrikBootstrapAppModel> m_bootstrap;
  QPointer<RoutePages> m_routePages;
};

// Hands the services to the engine's views: `Services.profile`, `Services.router`, …
// and the localisations as `L10n`. Call before the first view loads.
void installAppViewContext(QQmlEngine& engine, const AppViewContext& context);

}  // namespace tamrik::ui

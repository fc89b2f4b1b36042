/*
 * Registers C++ classes with the QML module `Tamrik` from outside those classes. Each empty struct
 * pairs Q_GADGET with QML_FOREIGN, which names the C++ class, and QML_NAMED_ELEMENT, which gives
 * its QML name. The classes themselves stay free of QML macros. The build's type registrar reads
 * these declarations and produces qml_register_types_Tamrik, which registerUiTypes references so
 * the registrations are linked in. `Services` is a per-engine singleton. The service types are
 * readable through it but cannot be created from QML, while the view models and items below are
 * created from QML like any element.
 */
#pragma once

// Every C++ type the QML module `Tamrik` shows, in one place: the classes
// themselves carry no QML macros, and the build's type registrar reads these
// declarations (so qmllint and the QML compiler see every property).

#include <QQmlEngine>

#include "app/l10n/app_localizations_model.h"
#include "ui/auth/sign_in_view_model.h"
#include "ui/home/home_view_model.h"
#include "ui/home/startup_refresh.h"
#include "ui/import_sheet/import_sheet_view_model.h"
#include "ui/logs/logs_view_model.h"
#include "ui/map/home_map_item.h"
#include "ui/map/marker_flag.h"
#include "ui/notice/notice_slot.h"
#include "ui/onboarding/onboarding_view_model.h"
#include "ui/router/app_view_context.h"
#include "ui/servers/server_list_view_model.h"
#include "ui/settings/app_bypass_view_model.h"
#include "ui/settings/settings_hub_view_model.h"
#include "ui/settings/tunnel_settings_view_model.h"
#include "ui/shell/focus_item.h"
#include "ui/shell/shell_view_model.h"
#include "ui/shell/window_fit.h"
#include "ui/speedtest/speed_test_view_model.h"
#include "ui/subscription/subscription_card_view_model.h"
#include "ui/theme/animated_background_item.h"
#include "ui/theme/theme_typography.h"

namespace tamrik::ui::qml {

// The run's services (Services.profile, Services.router, …) and the texts
// table (Localizations; the pages read it through L10n.qml).
struct ServicesSingleton {
  // Q_GADGET gives the struct the meta-object that the registrar reads its QML class info from;
  // without it the QML macros declare nothing.
  Q_GADGET
  QML_FOREIGN(tamrik::ui::ViewServices)
  QML_NAMED_ELEMENT(Services)
  QML_SINGLETON

 public:
  // The singleton factory forwards to ViewServices::create, so each engine gets its own child
  // ViewServices rather than one shared object for the process.
  static ViewServices* create(QQmlEngine* engine, QJSEngine* js) { return ViewServices::create(engine, js); }
};

// The services' types, for the properties above; made only in C++.
struct ProfileAdapterService {
  // The uncreatable text is the error QML reports if a page tries to instantiate the type; the
  // type stays known so properties typed with it can be checked and read.
  Q_GADGET
  QML_FOREIGN(tamrik::ProfileAdapter)
  QML_NAMED_ELEMENT(ProfileAdapter)
  QML_UNCREATABLE("The run's services come from Services.")
};

struct AuthPortService {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::AuthPort)
  QML_NAMED_ELEMENT(AuthPort)
  QML_UNCREATABLE("The run's services come from Services.")
};

struct DiagnosticsSourceService {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::DiagnosticsSource)
  QML_NAMED_ELEMENT(DiagnosticsSource)
  QML_UNCREATABLE("The run's services come from Services.")
};

struct SpeedTestServiceService {
  Q_GADGET
  QML_FOREIGN(tamrik::SpeedTestService)
  QML_NAMED_ELEMENT(SpeedTestService)
  QML_UNCREATABLE("The run's services come from Services.")
};

struct AppRouterService {
  Q_GADGET
  QML_FOREIGN(tamrik::AppRouter)
  QML_NAMED_ELEMENT(AppRouter)
  QML_UNCREATABLE("The run's services come from Services.")
};

struct BootstrapAppModelService {
  Q_GADGET
  QML_FOREIGN(tamrik::TamrikBootstrapAppModel)
  QML_NAMED_ELEMENT(BootstrapAppModel)
  QML_UNCREATABLE("The run's services come from Services.")
};

struct RoutePagesService {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::RoutePages)
  QML_NAMED_ELEMENT(RoutePages)
  QML_UNCREATABLE("The run's services come from Services.")
};

// Text styles are read from the theme and cannot be created, so only the theme hands them out.
struct ThemeTextStyleType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::ThemeTextStyle)
  QML_NAMED_ELEMENT(ThemeTextStyle)
  QML_UNCREATABLE("Read styles from Theme")
};

// The components' and pages' C++ halves, made in QML.
struct ThemeTypographyType {
  // No QML_UNCREATABLE here or below, so pages may declare these types as elements and each
  // instance is owned by its QML parent.
  Q_GADGET
  QML_FOREIGN(tamrik::ui::ThemeTypography)
  QML_NAMED_ELEMENT(ThemeTypography)
};

struct AnimatedBackgroundItemType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::AnimatedBackgroundItem)
  QML_NAMED_ELEMENT(AnimatedBackgroundItem)
};

struct NoticeSlotType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::NoticeSlot)
  QML_NAMED_ELEMENT(NoticeSlot)
};

struct WindowFitterType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::WindowFitter)
  QML_NAMED_ELEMENT(WindowFitter)
};

struct FocusItemType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::FocusItem)
  QML_NAMED_ELEMENT(FocusItem)
};

// The QML name need not match the C++ one: here SubscriptionCardViewModel is known in QML as
// SubscriptionCardModel.
struct SubscriptionCardModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::SubscriptionCardViewModel)
  QML_NAMED_ELEMENT(SubscriptionCardModel)
};

struct SettingsHubViewModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::SettingsHubViewModel)
  QML_NAMED_ELEMENT(SettingsHubViewModel)
};

struct TunnelSettingsViewModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::TunnelSettingsViewModel)
  QML_NAMED_ELEMENT(TunnelSettingsViewModel)
};

struct SignInViewModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::SignInViewModel)
  QML_NAMED_ELEMENT(SignInViewModel)
};

struct SpeedTestViewModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::SpeedTestViewModel)
  QML_NAMED_ELEMENT(SpeedTestViewModel)
};

struct OnboardingViewModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::OnboardingViewModel)
  QML_NAMED_ELEMENT(OnboardingViewModel)
};

// The map item from the map namespace is shown to QML as HomeMapView.
struct HomeMapViewType {
  Q_GADGET
  QML_FOREIGN(tamrik::map::HomeMapItem)
  QML_NAMED_ELEMENT(HomeMapView)
};

struct MarkerFlagType {
  Q_GADGET
  QML_FOREIGN(tamrik::map::MarkerFlag)
  QML_NAMED_ELEMENT(MarkerFlag)
};

struct ServerListViewModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::ServerListViewModel)
  QML_NAMED_ELEMENT(ServerListViewModel)
};

struct AppBypassViewModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::AppBypassViewModel)
  QML_NAMED_ELEMENT(AppBypassViewModel)
};

struct LogsViewModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::LogsViewModel)
  QML_NAMED_ELEMENT(LogsViewModel)
};

struct HomeViewModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::HomeViewModel)
  QML_NAMED_ELEMENT(HomeViewModel)
};

struct StartupRefreshHookType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::StartupRefreshHook)
  QML_NAMED_ELEMENT(StartupRefreshHook)
};

struct ImportSheetViewModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::ImportSheetViewModel)
  QML_NAMED_ELEMENT(ImportSheetViewModel)
};

// A type that is not declared here is unknown to qmllint and the QML compiler, even if its class
// is a QObject.
struct ShellViewModelType {
  Q_GADGET
  QML_FOREIGN(tamrik::ui::ShellViewModel)
  QML_NAMED_ELEMENT(ShellViewModel)
};

}  // namespace tamrik::ui::qml

#include "ui/qml_setup.h"

#include <QQmlEngine>

#include "ui/auth/sign_in_view_model.h"
#include "ui/common/shipped_pictures.h"
#include "ui/home/home_types.h"
#include "ui/logs/logs_view_model.h"
#include "ui/map/home_map_item.h"
#include "ui/map/marker_flag.h"
#include "ui/notice/notice_slot.h"
#include "ui/onboarding/onboarding_view_model.h"
#include "ui/speedtest/speed_test_view_model.h"
#include "ui/servers/avatar_store.h"
#include "ui/servers/server_list_view_model.h"
#include "ui/settings/app_bypass_view_model.h"
#include "ui/settings/settings_hub_view_model.h"
#include "ui/settings/tunnel_settings_view_model.h"
#include "ui/shell/focus_item.h"
#include "ui/shell/window_fit.h"
#include "ui/subscription/subscription_card_view_model.h"
#include "ui/theme/animated_background_item.h"
#include "ui/theme/theme_typography.h"

namespace tamrik::ui {

void registerUiTypes(QQmlEngine& engine) {
  // Pages import their components by folder, relative to qrc:/ui/qml/.
  engine.addImportPath(QStringLiteral("qrc:/ui/qml"));

  // The C++ halves of the QML components; pages use the QML wrappers
  // ("import theme", …), which import these.
  static const bool registered = [] {
    qmlRegisterType<ThemeTypography>("Tamrik.Native", 1, 0, "ThemeTypography");
    qmlRegisterUncreatableType<ThemeTextStyle>("Tamrik.Native", 1, 0, "ThemeTextStyle",
                                               QStringLiteral("Read styles from Theme"));
    qmlRegisterType<AnimatedBackgroundItem>("Tamrik.Native", 1, 0, "AnimatedBackgroundItem");
    qmlRegisterType<NoticeSlot>("Tamrik.Native", 1, 0, "NoticeSlot");
    qmlRegisterType<WindowFitter>("Tamrik.Native", 1, 0, "WindowFitter");
    qmlRegisterType<FocusItem>("Tamrik.Native", 1, 0, "FocusItem");
    qmlRegisterType<SubscriptionCardViewModel>("Tamrik.Native", 1, 0, "SubscriptionCardModel");
    qmlRegisterType<SettingsHubViewModel>("Tamrik.Native", 1, 0, "SettingsHubViewModel");
    qmlRegisterType<TunnelSettingsViewModel>("Tamrik.Native", 1, 0, "TunnelSettingsViewModel");
    qmlRegisterType<SignInViewModel>("Tamrik.Native", 1, 0, "SignInViewModel");
    qmlRegisterType<SpeedTestViewModel>("Tamrik.Native", 1, 0, "SpeedTestViewModel");
    qmlRegisterType<OnboardingViewModel>("Tamrik.Native", 1, 0, "OnboardingViewModel");
    qmlRegisterType<map::HomeMapItem>("Tamrik.Map", 1, 0, "HomeMapView");
    qmlRegisterType<map::MarkerFlag>("Tamrik.Map", 1, 0, "MarkerFlag");
    qmlRegisterType<ServerListViewModel>("Tamrik.Native", 1, 0, "ServerListViewModel");
    qmlRegisterType<AppBypassViewModel>("Tamrik.Native", 1, 0, "AppBypassViewModel");
    qmlRegisterType<LogsViewModel>("Tamrik.Native", 1, 0, "LogsViewModel");
    qmlRegisterUncreatableType<DiagnosticsSource>("Tamrik.Native", 1, 0, "DiagnosticsSource",
                                                  QStringLiteral("The app provides the diagnostics log"));
    return true;
  }();
  (void)registered;
  registerHomeTypes();
  // Group avatars come from the app's own bounded downloads, never from QML.
  if (!engine.imageProvider(QLatin1String(AvatarStore::kProviderId)))
    engine.addImageProvider(QLatin1String(AvatarStore::kProviderId), new AvatarImageProvider(AvatarStore::shared()));
  // Flags, the lock, the earth and the default avatar, drawn once at their shown size.
  if (!engine.imageProvider(QLatin1String(ShippedPictures::kProviderId)))
    engine.addImageProvider(QLatin1String(ShippedPictures::kProviderId), new ShippedPictureProvider);
}

}  // namespace tamrik::ui

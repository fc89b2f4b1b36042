/*
 * Sends the import analytics event through the injected service and records push-switch changes in
 * the diagnostics log.
 */
#include "app/firebase/analytics_and_push.h"

namespace tamrik {

QCoro::Task<> TamrikAnalytics::logSubscriptionImported(int serverCount, bool viaDeepLink) {
  Json params = Json::object();
  params["server_count"] = serverCount;
  params["via_clipboard"] = false;
  params["via_deeplink"] = viaDeepLink;
  m_analytics.logEvent(QStringLiteral("subscription_imported"), params);
  co_return;
}

QCoro::Task<> PushNotificationsService::setEnabled(bool enabled) {
  m_enabled = enabled;
  auto write = m_logger.write(DiagnosticsLogLevel::info, QStringLiteral("Push setEnabled skipped on unsupported platform"),
                              QStringLiteral("PushNotifications"));
  // Awaited, so a failed log write fails setEnabled, though the flag is already set by then.
  co_await std::move(write);
}

}  // namespace tamrik

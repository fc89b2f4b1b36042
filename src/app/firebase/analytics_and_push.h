#pragma once

#include "app/diagnostics/diagnostics_logger.h"
#include "app/firebase/firebase_clients.h"
#include "common/reporting.h"

namespace tamrik {

// The application's one analytics event.
class TamrikAnalytics final : public ImportAnalytics {
 public:
  explicit TamrikAnalytics(AnalyticsService& analytics) : m_analytics(analytics) {}
  // "subscription_imported" with server_count, via_clipboard (always false) and
  // via_deeplink.
  QCoro::Task<> logSubscriptionImported(int serverCount, bool viaDeepLink) override;

 private:
  AnalyticsService& m_analytics;
};

// Holds the push-notification switch. There is no push channel on this
// platform: setting it only records the flag and says so in the log.
class PushNotificationsService final : public PushNotificationSwitch {
 public:
  PushNotificationsService(MessagingService& messaging, TamrikAnalytics& analytics, DiagnosticsLogger& logger)
      : m_messaging(messaging), m_analytics(analytics), m_logger(logger) {}

  QCoro::Task<> setEnabled(bool enabled) override;
  bool isEnabled() const { return m_enabled; }
  // Nothing is subscribed on this platform, so there is nothing to cancel.
  void dispose() {}

 private:
  [[maybe_unused]] MessagingService& m_messaging;
  [[maybe_unused]] TamrikAnalytics& m_analytics;
  DiagnosticsLogger& m_logger;
  bool m_enabled = true;
};

}  // namespace tamrik

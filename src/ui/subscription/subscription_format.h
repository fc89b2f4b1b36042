#pragma once

#include <QString>
#include <optional>

#include "app/l10n/app_localizations.h"
#include "common/clock.h"
#include "servers/preferences/subscription_repository.h"

namespace tamrik::ui {

// Byte counts in steps of 1024: "1023 B", "1.5 KB", "12.0 MB", "5.00 GB". The unit
// is picked before rounding, so 1048575 B reads "1024.0 KB".
QString _formatBytes(qint64 bytes);

// The card's own labels, outside the localisation table.
struct SubscriptionCardLabels {
  QString spent, remaining, unlimited, period, until, month1, month3, month6, year1;
};
const SubscriptionCardLabels& subscriptionCardLabels(const QString& languageCode);

// "Not set", "Expired", "Less than 1 day" or "15 days" (whole days, rounded down).
QString _formatSubscriptionRemaining(std::optional<qint64> expiryAtMs, qint64 nowMs, const AppLocalizations& l10n);
// The expiry as a local date "dd.MM.yyyy"; "" without a positive expiry.
QString _formatExpiryDateCompact(std::optional<qint64> expiryAtMs);
// Below 1: 30; else the first of 30, 90, 180, 365 at least d; above 365: 365.
qint64 _normalizePlanPeriodDays(qint64 days);
std::optional<qint64> _subscriptionPlanPeriodDays(const SubscriptionState& state, const Clock& clock);
QString _formatPlanPeriod(qint64 days, const QString& languageCode);
// The share of the subscription left, 0..1: time first, traffic otherwise.
double _subscriptionProgress(const SubscriptionState& state, std::optional<qint64> planDays, const Clock& clock);

// "Spent: 2.50 GB  -  Remaining: 7.50 GB" (or "Unlimited" without a limit).
QString subscriptionUsageLine(const SubscriptionState& state, const QString& languageCode);
// "Period: 1 month  -  Until: 01.02.2027", parts left out when unknown; "" when both are.
QString subscriptionDetailsLine(const SubscriptionState& state, const Clock& clock, const QString& languageCode);

}  // namespace tamrik::ui

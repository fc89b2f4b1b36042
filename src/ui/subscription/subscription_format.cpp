/*
 * Free helpers that turn a SubscriptionState and a clock into the subscription card's lines: byte
 * sizes, time left, plan period, expiry date and a 0..1 remaining share. Labels are chosen by
 * normalized language code, with English for any code not matched. The plan period is snapped to
 * 30, 90, 180 or 365 days. Both the period line and the progress share use that snapped value.
 */
#include "ui/subscription/subscription_format.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>

namespace tamrik::ui {

namespace {
constexpr qint64 kDayMs = 86'400'000;
const QString kSeparator = QStringLiteral("  -  ");
}  // namespace

// Steps are powers of 1024. 1536 gives "1.5 KB", MB keeps one decimal and GB keeps two.
QString _formatBytes(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  const double k = double(bytes) / 1024.0;
  if (k < 1024) return QString::number(k, 'f', 1) + QStringLiteral(" KB");
  const double m = k / 1024.0;
  if (m < 1024) return QString::number(m, 'f', 1) + QStringLiteral(" MB");
  return QString::number(m / 1024.0, 'f', 2) + QStringLiteral(" GB");
}

// The tables are built once on first call and returned by reference.
const SubscriptionCardLabels& subscriptionCardLabels(const QString& languageCode) {
  static const SubscriptionCardLabels en{"Spent",  "Remaining", "Unlimited", "Period", "Until",
                                         "1 month", "3 months", "6 months",  "1 year"};
  static const SubscriptionCardLabels ru{QStringLiteral("Потрачено"), QStringLiteral("Остаток"),
                                         QStringLiteral("Безлимит"),  QStringLiteral("Период"),
                                         QStringLiteral("До"),        QStringLiteral("1 месяц"),
                                         QStringLiteral("3 месяца"),  QStringLiteral("6 месяцев"),
                                         QStringLiteral("1 год")};
  static const SubscriptionCardLabels es{"Gastado", "Restante", "Ilimitado", "Periodo", "Hasta",
                                         "1 mes",   "3 meses",  "6 meses",   QStringLiteral("1 año")};
  static const SubscriptionCardLabels de{"Verbraucht", "Rest",     "Unbegrenzt", "Zeitraum", "Bis",
                                         "1 Monat",    "3 Monate", "6 Monate",   "1 Jahr"};
  const QString code = AppLocalizations::normalizeLanguageCode(languageCode);
  if (code == QLatin1String("ru")) return ru;
  if (code == QLatin1String("es")) return es;
  if (code == QLatin1String("de")) return de;
  return en;
}

// A missing or non-positive expiry reads "not set". Days use integer division, so 36 hours left
// gives 1 day and 20 hours gives "less than a day".
QString _formatSubscriptionRemaining(std::optional<qint64> expiryAtMs, qint64 nowMs, const AppLocalizations& l10n) {
  if (!expiryAtMs || *expiryAtMs <= 0) return l10n.t(QStringLiteral("common.not_set"));
  const qint64 left = *expiryAtMs - nowMs;
  if (left <= 0) return l10n.t(QStringLiteral("common.expired"));
  const qint64 days = left / kDayMs;
  if (days == 0) return l10n.t(QStringLiteral("common.less_than_day"));
  return QString::number(days) + QLatin1Char(' ') + l10n.dayLabel(days);
}

// Shown in local time as dd.MM.yyyy, and empty when there is no usable expiry.
QString _formatExpiryDateCompact(std::optional<qint64> expiryAtMs) {
  if (!expiryAtMs || *expiryAtMs <= 0) return QString();
  return QDateTime::fromMSecsSinceEpoch(*expiryAtMs).toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
}

// Rounds up to the next known plan: 45 gives 90, 200 gives 365. Anything over 365 stays at 365,
// and anything below 1 gives 30.
qint64 _normalizePlanPeriodDays(qint64 days) {
  if (days < 1) return 30;
  for (qint64 step : {30, 90, 180, 365})
    if (step >= days) return step;
  return 365;
}

// A stored period wins. Otherwise the remaining days are snapped, so 12 days left gives 30. With
// neither, there is no period.
std::optional<qint64> _subscriptionPlanPeriodDays(const SubscriptionState& state, const Clock& clock) {
  if (state.periodDays && *state.periodDays > 0) return _normalizePlanPeriodDays(*state.periodDays);
  const auto remaining = state.remainingDays(clock);
  if (remaining && *remaining > 0) return _normalizePlanPeriodDays(*remaining);
  return std::nullopt;
}

// Any length other than 30, 90 or 180 gets the one-year label.
QString _formatPlanPeriod(qint64 days, const QString& languageCode) {
  const auto& labels = subscriptionCardLabels(languageCode);
  if (days == 30) return labels.month1;
  if (days == 90) return labels.month3;
  if (days == 180) return labels.month6;
  return labels.year1;
}

// A plan of 30 with 12 days left gives a time share of 0.4. Traffic with 4 of 10 units used gives
// 0.6. A positive time share wins. At 0 the traffic share is used if positive. With no time
// information the traffic share is used, or 1 when there is none.
double _subscriptionProgress(const SubscriptionState& state, std::optional<qint64> planDays, const Clock& clock) {
  const std::optional<qint64> plan = planDays ? planDays : _subscriptionPlanPeriodDays(state, clock);
  const std::optional<qint64> remaining = state.remainingDays(clock);
  std::optional<double> timeShare;
  if (plan && *plan >= 1 && remaining) {
    timeShare = std::clamp(double(*remaining) / double(*plan), 0.0, 1.0);
  } else if (state.expiryAtMs && *state.expiryAtMs > 0 && remaining) {
    timeShare = std::clamp(double(*remaining) / double(_normalizePlanPeriodDays(*remaining)), 0.0, 1.0);
  }
  std::optional<double> trafficShare;
  if (state.totalBytes && *state.totalBytes >= 1) {
    const qint64 total = *state.totalBytes;
    const qint64 used = std::clamp<qint64>(state.usedBytes, 0, total);
    trafficShare = std::clamp(double(total - used) / double(total), 0.0, 1.0);
  }
  if (!timeShare) return trafficShare.value_or(1.0);
  if (*timeShare > 0) return *timeShare;
  return trafficShare && *trafficShare > 0 ? *trafficShare : 0.0;
}

// Used bytes below 0 show as 0. The remainder stops at 0 when usage exceeds the total. No total
// reads "Unlimited", for example "Spent: 1.5 KB  -  Remaining: Unlimited".
QString subscriptionUsageLine(const SubscriptionState& state, const QString& languageCode) {
  const auto& labels = subscriptionCardLabels(languageCode);
  const qint64 used = std::max<qint64>(state.usedBytes, 0);
  const QString left = state.totalBytes ? _formatBytes(std::max<qint64>(*state.totalBytes - state.usedBytes, 0))
                                        : labels.unlimited;
  return labels.spent + QStringLiteral(": ") + _formatBytes(used) + kSeparator + labels.remaining +
         QStringLiteral(": ") + left;
}

// Each part appears only when it has data, so a state with no period and no expiry gives an empty
// line.
QString subscriptionDetailsLine(const SubscriptionState& state, const Clock& clock, const QString& languageCode) {
  const auto& labels = subscriptionCardLabels(languageCode);
  QStringList parts;
  if (const auto plan = _subscriptionPlanPeriodDays(state, clock))
    parts << labels.period + QStringLiteral(": ") + _formatPlanPeriod(*plan, languageCode);
  const QString date = _formatExpiryDateCompact(state.expiryAtMs);
  if (!date.isEmpty()) parts << labels.until + QStringLiteral(": ") + date;
  return parts.join(kSeparator);
}

}  // namespace tamrik::ui

/*
 * Holds one SubscriptionState and derives the card's texts and progress share from it, the clock
 * and the language. A followed repository, setState and the QML setters all go through applyState.
 * applyState ignores equal states, emits stateChanged and then calls recompute. recompute rebuilds
 * every derived text and emits textsChanged. A minute timer also calls recompute, so time-based
 * text moves on with the clock.
 */
#include "ui/subscription/subscription_card_view_model.h"

#include <cmath>

#include "app/l10n/app_localizations.h"
#include "ui/subscription/subscription_format.h"

namespace tamrik::ui {

namespace {

// An invalid or null value, a non-number or an infinite value gives none. Other values are
// rounded, so 2.6 gives 3.
std::optional<qint64> toOptionalInt(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  const double d = value.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return qint64(std::llround(d));
}

// None becomes an invalid QVariant, which QML sees as empty. Other values are passed as double.
QVariant fromOptional(const std::optional<qint64>& value) {
  return value ? QVariant(double(*value)) : QVariant();
}

}  // namespace

SubscriptionCardViewModel::SubscriptionCardViewModel(QObject* parent)
    : SubscriptionCardViewModel(SystemClock::instance(), parent) {}

// The clock is held by reference and must outlive the view model. recompute runs once here so the
// texts exist before any state arrives.
SubscriptionCardViewModel::SubscriptionCardViewModel(const Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock) {
  m_minuteTimer.setInterval(kMinuteMs);
  connect(&m_minuteTimer, &QTimer::timeout, this, &SubscriptionCardViewModel::recompute);
  m_minuteTimer.start();
  recompute();
}

// The previous repository's connection is dropped first so its later states are not applied. With
// no repository the state goes back to empty.
void SubscriptionCardViewModel::followRepository(SubscriptionRepository* repository) {
  if (m_repositoryConnection) disconnect(m_repositoryConnection);
  m_repository = repository;
  if (!repository) {
    applyState(SubscriptionState{});
    return;
  }
  m_repositoryConnection = connect(repository, &SubscriptionRepository::stateChanged, this,
                                   [this](const SubscriptionState& state) { applyState(state); });
  applyState(repository->state());
}

void SubscriptionCardViewModel::setState(const SubscriptionState& state) { applyState(state); }

void SubscriptionCardViewModel::applyState(const SubscriptionState& state) {
  if (state == m_state) return;
  m_state = state;
  emit stateChanged();
  recompute();
}

// A non-finite value stores 0, and other values are rounded to whole bytes.
void SubscriptionCardViewModel::setUsedBytes(double bytes) {
  SubscriptionState next = m_state;
  next.usedBytes = std::isfinite(bytes) ? qint64(std::llround(bytes)) : 0;
  applyState(next);
}

QVariant SubscriptionCardViewModel::totalBytes() const { return fromOptional(m_state.totalBytes); }
void SubscriptionCardViewModel::setTotalBytes(const QVariant& bytes) {
  SubscriptionState next = m_state;
  next.totalBytes = toOptionalInt(bytes);
  applyState(next);
}

QVariant SubscriptionCardViewModel::expiryAtMs() const { return fromOptional(m_state.expiryAtMs); }
void SubscriptionCardViewModel::setExpiryAtMs(const QVariant& ms) {
  SubscriptionState next = m_state;
  next.expiryAtMs = toOptionalInt(ms);
  applyState(next);
}

QVariant SubscriptionCardViewModel::periodDays() const { return fromOptional(m_state.periodDays); }
void SubscriptionCardViewModel::setPeriodDays(const QVariant& days) {
  SubscriptionState next = m_state;
  next.periodDays = toOptionalInt(days);
  applyState(next);
}

// A language change alters only derived texts, so it emits textsChanged through recompute and not
// stateChanged.
void SubscriptionCardViewModel::setLanguageCode(const QString& code) {
  if (code == m_languageCode) return;
  m_languageCode = code;
  recompute();
}

void SubscriptionCardViewModel::setRefreshing(bool refreshing) {
  if (refreshing == m_refreshing) return;
  m_refreshing = refreshing;
  emit refreshingChanged();
}

QString SubscriptionCardViewModel::title() const {
  return AppLocalizations::forLanguageCode(m_languageCode).t(QStringLiteral("common.subscription"));
}
QString SubscriptionCardViewModel::importTooltip() const {
  return AppLocalizations::forLanguageCode(m_languageCode).t(QStringLiteral("common.import_subscription"));
}
QString SubscriptionCardViewModel::refreshTooltip() const {
  return AppLocalizations::forLanguageCode(m_languageCode).t(QStringLiteral("common.update_configuration"));
}

void SubscriptionCardViewModel::requestImport() { emit importRequested(); }

// While a refresh is in progress the request is dropped without a signal.
void SubscriptionCardViewModel::requestRefresh() {
  if (m_refreshing) return;
  emit refreshRequested();
}

// Progress is given no plan, so it derives the plan length from the state itself.
void SubscriptionCardViewModel::recompute() {
  const AppLocalizations l10n = AppLocalizations::forLanguageCode(m_languageCode);
  m_remainingText = _formatSubscriptionRemaining(m_state.expiryAtMs, m_clock.nowMs(), l10n);
  m_usageText = subscriptionUsageLine(m_state, m_languageCode);
  m_detailsText = subscriptionDetailsLine(m_state, m_clock, m_languageCode);
  m_progress = _subscriptionProgress(m_state, std::nullopt, m_clock);
  emit textsChanged();
}

}  // namespace tamrik::ui

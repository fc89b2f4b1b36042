/*
 * Keeps at most one notice for a page and hides it kShowMs after it was shown, through a
 * replaceable one-shot timer. Each show cancels the pending hide, bumps the sequence and arms a
 * callback tied to that sequence; the helpers build TopNoticeData in the slot's language and go
 * through show.
 */
#include "ui/notice/notice_slot.h"

#include <cmath>

#include "app/l10n/app_localizations.h"
#include "common/text.h"

namespace tamrik::ui {

QtNoticeTimer::QtNoticeTimer() {
  m_timer.setSingleShot(true);
  // The callback is moved out and cleared before it runs, so a callback that calls start again
  // keeps the new callback it installs.
  QObject::connect(&m_timer, &QTimer::timeout, [this] {
    auto fire = std::move(m_fire);
    m_fire = nullptr;
    if (fire) fire();
  });
}

void QtNoticeTimer::start(int intervalMs, std::function<void()> fire) {
  m_fire = std::move(fire);
  m_timer.start(intervalMs);
}

void QtNoticeTimer::cancel() {
  m_timer.stop();
  m_fire = nullptr;
}

NoticeSlot::NoticeSlot(QObject* parent) : NoticeSlot(std::make_unique<QtNoticeTimer>(), parent) {}

NoticeSlot::NoticeSlot(std::unique_ptr<NoticeTimer> timer, QObject* parent)
    : QObject(parent), m_timer(std::move(timer)) {}

NoticeSlot::~NoticeSlot() {
  // Drops the pending callback, which captures this.
  if (m_timer) m_timer->cancel();
}

// Example: the third show of a warning gives notice_3|warning|Title|Message, so showing the same
// notice again still changes the key.
QString NoticeSlot::bannerKey() const {
  if (!m_notice) return QStringLiteral("empty");
  return QStringLiteral("notice_") + QString::number(m_sequence) + QLatin1Char('|') + m_notice->stableKey();
}

void NoticeSlot::setLanguageCode(const QString& code) {
  if (code == m_languageCode) return;
  m_languageCode = code;
  emit languageCodeChanged();
}

void NoticeSlot::show(const TopNoticeData& notice) {
  m_timer->cancel();
  const int shown = ++m_sequence;
  m_notice = notice;
  emit noticeChanged();
  // An earlier notice's timer was cancelled above; the sequence check also keeps
  // a late firing from clearing a newer notice.
  m_timer->start(kShowMs, [this, shown] {
    if (m_sequence != shown || !m_notice) return;
    m_notice.reset();
    emit noticeChanged();
  });
}

void NoticeSlot::showConnectResult(const QString& errorText) {
  // Blank text leaves any current notice in place; the via-proxy hint is taken from the untrimmed
  // text.
  if (trimText(errorText).isEmpty()) return;
  show(resolveTopNoticeData(m_languageCode, errorText, topNoticeViaProxyHint(errorText)));
}

void NoticeSlot::showConnectResult(const std::optional<QString>& errorText) {
  if (errorText) showConnectResult(*errorText);
}

void NoticeSlot::showWriteRefused() {
  const AppLocalizations l10n = AppLocalizations::forLanguageCode(m_languageCode);
  show(TopNoticeData{.title = l10n.t(QStringLiteral("common.write_refused_title")),
                     .message = l10n.t(QStringLiteral("common.write_refused")),
                     .severity = TopNoticeSeverity::warning});
}

void NoticeSlot::clear() {
  // The timer is cancelled even without a notice, but noticeChanged fires only if a notice was
  // actually removed.
  m_timer->cancel();
  if (!m_notice) return;
  m_notice.reset();
  emit noticeChanged();
}

QVariantMap NoticeSlot::bannerGeometry(double k, double availableWidth) const {
  // Zero, negative, NaN and infinite widths all become no width, which the target width turns into
  // 420.
  const bool bounded = availableWidth > 0 && std::isfinite(availableWidth);
  const auto g = topNoticeBannerGeometry(k, bounded ? std::optional<double>(availableWidth) : std::nullopt);
  return {{QStringLiteral("width"), g.width},     {QStringLiteral("height"), g.height},
          {QStringLiteral("radius"), g.radius},   {QStringLiteral("dy"), g.dy},
          {QStringLiteral("opacity"), g.opacity}, {QStringLiteral("textOpacity"), g.textOpacity}};
}

}  // namespace tamrik::ui

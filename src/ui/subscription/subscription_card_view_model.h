#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include "common/clock.h"
#include "servers/preferences/subscription_repository.h"

namespace tamrik::ui {

// Everything the subscription card shows, from one SubscriptionState. The state
// comes either from a repository it follows (C++) or from the four values bound
// in QML (usually the controller's copy of the repository state); without either
// it shows the empty state. A minute timer keeps "15 days" current during long
// sessions, since nothing else changes then.
class SubscriptionCardViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(double usedBytes READ usedBytes WRITE setUsedBytes NOTIFY stateChanged)
  // null/undefined for none.
  Q_PROPERTY(QVariant totalBytes READ totalBytes WRITE setTotalBytes NOTIFY stateChanged)
  Q_PROPERTY(QVariant expiryAtMs READ expiryAtMs WRITE setExpiryAtMs NOTIFY stateChanged)
  Q_PROPERTY(QVariant periodDays READ periodDays WRITE setPeriodDays NOTIFY stateChanged)
  Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY textsChanged)
  // The home page's refresh runs: the refresh button spins and does nothing.
  Q_PROPERTY(bool refreshing READ refreshing WRITE setRefreshing NOTIFY refreshingChanged)

  Q_PROPERTY(QString title READ title NOTIFY textsChanged)
  Q_PROPERTY(QString importTooltip READ importTooltip NOTIFY textsChanged)
  Q_PROPERTY(QString refreshTooltip READ refreshTooltip NOTIFY textsChanged)
  Q_PROPERTY(QString remainingText READ remainingText NOTIFY textsChanged)
  Q_PROPERTY(QString usageText READ usageText NOTIFY textsChanged)
  Q_PROPERTY(QString detailsText READ detailsText NOTIFY textsChanged)
  Q_PROPERTY(double progress READ progress NOTIFY textsChanged)

 public:
  static constexpr int kMinuteMs = 60'000;

  explicit SubscriptionCardViewModel(QObject* parent = nullptr);
  SubscriptionCardViewModel(const Clock& clock, QObject* parent = nullptr);

  // Follows the repository: its current state now, then every published one.
  // nullptr goes back to the empty state.
  void followRepository(SubscriptionRepository* repository);
  void setState(const SubscriptionState& state);
  const SubscriptionState& state() const { return m_state; }

  double usedBytes() const { return double(m_state.usedBytes); }
  void setUsedBytes(double bytes);
  QVariant totalBytes() const;
  void setTotalBytes(const QVariant& bytes);
  QVariant expiryAtMs() const;
  void setExpiryAtMs(const QVariant& ms);
  QVariant periodDays() const;
  void setPeriodDays(const QVariant& days);
  QString languageCode() const { return m_languageCode; }
  void setLanguageCode(const QString& code);
  bool refreshing() const { return m_refreshing; }
  void setRefreshing(bool refreshing);

  QString title() const;
  QString importTooltip() const;
  QString refreshTooltip() const;
  QString remainingText() const { return m_remainingText; }
  QString usageText() const { return m_usageText; }
  QString detailsText() const { return m_detailsText; }
  double progress() const { return m_progress; }

  // The buttons. Import always asks; refresh is ignored while refreshing.
  Q_INVOKABLE void requestImport();
  Q_INVOKABLE void requestRefresh();
  // Recomputes the time-dependent texts (the minute timer calls it).
  Q_INVOKABLE void recompute();

 signals:
  void stateChanged();
  void textsChanged();
  void refreshingChanged();
  void importRequested();
  void refreshRequested();

 private:
  void applyState(const SubscriptionState& state);

  const Clock& m_clock;
  SubscriptionState m_state;
  QPointer<SubscriptionRepository> m_repository;
  QMetaObject::Connection m_repositoryConnection;
  QString m_languageCode = QStringLiteral("en");
  bool m_refreshing = false;
  QString m_remainingText;
  QString m_usageText;
  QString m_detailsText;
  double m_progress = 1;
  QTimer m_minuteTimer;
};

}  // namespace tamrik::ui

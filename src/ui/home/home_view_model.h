#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

#include "ui/home/controller_port.h"
#include "ui/home/home_rules.h"
#include "ui/home/startup_refresh.h"
#include "ui/notice/notice_slot.h"

namespace tamrik::ui {

// The home page's decisions: the connect button, the current-server plate, the
// pulse when a connection comes up, the card's refresh, and the pending import
// a routed link left behind. QML only lays these out and forwards taps.
class HomeViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY textsChanged)
  Q_PROPERTY(int buttonState READ buttonState NOTIFY textsChanged)
  Q_PROPERTY(QString connectLabel READ connectLabel NOTIFY textsChanged)
  Q_PROPERTY(QString connectSubtitle READ connectSubtitle NOTIFY textsChanged)
  Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY textsChanged)
  Q_PROPERTY(QString plateServerLine READ plateServerLine NOTIFY textsChanged)
  Q_PROPERTY(QString platePingLine READ platePingLine NOTIFY textsChanged)
  Q_PROPERTY(int pulseCount READ pulseCount NOTIFY pulseCountChanged)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
  // Whether the page is on screen: the start-up refresh's message goes to a
  // page the user sees.
  Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
  // The page's top notice (TopNotice.qml draws it).
  Q_PROPERTY(tamrik::ui::NoticeSlot* noticeSlot READ noticeSlot CONSTANT)
  // The subscription card reads these (the names the controller adapter uses too).
  Q_PROPERTY(double subscriptionUsedBytes READ subscriptionUsedBytes NOTIFY textsChanged)
  Q_PROPERTY(QVariant subscriptionTotalBytes READ subscriptionTotalBytes NOTIFY textsChanged)
  Q_PROPERTY(QVariant subscriptionExpiryAtMs READ subscriptionExpiryAtMs NOTIFY textsChanged)
  Q_PROPERTY(QVariant subscriptionPeriodDays READ subscriptionPeriodDays NOTIFY textsChanged)
  Q_PROPERTY(bool confirmVisible READ confirmVisible NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmHost READ confirmHost NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmMessage READ confirmMessage NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmAcceptLabel READ confirmAcceptLabel NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmCancelLabel READ confirmCancelLabel NOTIFY confirmChanged)

 public:
  explicit HomeViewModel(QObject* parent = nullptr);

  QObject* controller() const { return m_controllerObject; }
  void setController(QObject* value);
  void setPort(ControllerPort* port);

  QString languageCode() const { return m_l10n.languageCode(); }
  int buttonState() const { return static_cast<int>(m_button.state); }
  QString connectLabel() const { return m_button.label; }
  QString connectSubtitle() const { return m_button.subtitle; }
  bool connectEnabled() const { return m_button.enabled; }
  QString plateServerLine() const { return m_plate.serverLine; }
  QString platePingLine() const { return m_plate.pingLine; }
  int pulseCount() const { return m_pulseCount; }
  // The card's own refresh, or the one a start runs for an empty list.
  bool refreshing() const;
  bool shown() const { return m_shown; }
  void setShown(bool value);
  NoticeSlot* noticeSlot() const { return m_notice; }
  double subscriptionUsedBytes() const { return static_cast<double>(m_state.subscription.usedBytes); }
  QVariant subscriptionTotalBytes() const { return optionalNumber(m_state.subscription.totalBytes); }
  QVariant subscriptionExpiryAtMs() const { return optionalNumber(m_state.subscription.expiryAtMs); }
  QVariant subscriptionPeriodDays() const { return optionalNumber(m_state.subscription.periodDays); }
  bool confirmVisible() const { return m_confirmUrl.has_value(); }
  QString confirmHost() const;
  QString confirmTitle() const;
  QString confirmMessage() const;
  QString confirmAcceptLabel() const;
  QString confirmCancelLabel() const;

  // The connect button: toggles the connection; a failure text comes back as
  // connectFailed. Does nothing while connecting.
  Q_INVOKABLE void connectTapped();
  // The subscription card's refresh: downloads the subscription whose servers are shown.
  Q_INVOKABLE void refreshSubscription();
  // The pending-import confirmation's two answers.
  Q_INVOKABLE void confirmPendingImport();
  Q_INVOKABLE void cancelPendingImport();
  // A marker tap on the map.
  Q_INVOKABLE void selectServerById(const QString& serverId);
  // For the pulse painter: the ring at a progress for a button of that size.
  Q_INVOKABLE QVariantMap pulseGeometry(double progress, double width, double height) const;
  // The import sheet's snack bars land on the page that opened it.
  Q_INVOKABLE void showSnackBar(const QString& text);

  const ProfileUiState& shownState() const { return m_state; }

 signals:
  void controllerChanged();
  void textsChanged();
  void pulseCountChanged();
  void refreshingChanged();
  void shownChanged();
  void confirmChanged();
  void snackBarRequested(const QString& text);
  // The connection failed with this text; the page shows it as a top notice.
  void connectFailed(const QString& text, bool viaProxyHint);
  // A connection came up: the page drops its notice.
  void noticeClearRequested();

 private:
  static QVariant optionalNumber(const std::optional<qint64>& value) {
    return value ? QVariant(static_cast<double>(*value)) : QVariant();
  }
  void onStateChanged();
  void schedulePendingImport(const QString& url);
  void setRefreshing(bool value);
  void takeStartupMessage();
  // The one notice of a run that a store refused a write.
  void showWriteRefusedNotice();
  friend struct HomeFlows;

  QPointer<QObject> m_controllerObject;
  QPointer<ControllerPort> m_port;
  QPointer<StartupRefresh> m_startup;
  NoticeSlot* m_notice = nullptr;
  ProfileUiState m_state = ProfileUiState::initial();
  AppLocalizations m_l10n = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  ConnectButtonTexts m_button;
  PlateTexts m_plate;
  bool m_hadState = false;
  int m_pulseCount = 0;
  bool m_refreshing = false;
  bool m_shown = true;
  bool m_confirmRunning = false;
  std::optional<QString> m_lastPendingImportUrl;
  std::optional<QString> m_confirmUrl;
};

}  // namespace tamrik::ui

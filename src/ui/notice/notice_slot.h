#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "ui/notice/top_notice.h"

namespace tamrik::ui {

// A one-shot timer the slot hides its notice with; tests fire it by hand.
class NoticeTimer {
 public:
  virtual ~NoticeTimer() = default;
  virtual void start(int intervalMs, std::function<void()> fire) = 0;
  virtual void cancel() = 0;
};

class QtNoticeTimer final : public NoticeTimer {
 public:
  QtNoticeTimer();
  void start(int intervalMs, std::function<void()> fire) override;
  void cancel() override;

 private:
  QTimer m_timer;
  std::function<void()> m_fire;
};

// The notice a page shows at its top right: at most one at a time, each for six
// seconds. A page owns one (the home page and the server list each keep theirs).
// TopNotice.qml draws it; `bannerKey` changes with every show, so the same text
// shown again replays the opening animation.
class NoticeSlot : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
  Q_PROPERTY(QString title READ title NOTIFY noticeChanged)
  Q_PROPERTY(QString message READ message NOTIFY noticeChanged)
  // "warning" or "error"; "" without a notice.
  Q_PROPERTY(QString severity READ severity NOTIFY noticeChanged)
  Q_PROPERTY(QString bannerKey READ bannerKey NOTIFY noticeChanged)
  Q_PROPERTY(QString stableKey READ stableKey NOTIFY noticeChanged)
  Q_PROPERTY(int sequence READ sequence NOTIFY noticeChanged)
  // The language the notices are written in (the settings record's code).
  Q_PROPERTY(QString languageCode READ languageCode WRITE setLanguageCode NOTIFY languageCodeChanged)

 public:
  static constexpr int kShowMs = 6000;

  explicit NoticeSlot(QObject* parent = nullptr);
  NoticeSlot(std::unique_ptr<NoticeTimer> timer, QObject* parent = nullptr);
  ~NoticeSlot() override;

  const std::optional<TopNoticeData>& notice() const { return m_notice; }
  bool hasNotice() const { return m_notice.has_value(); }
  QString title() const { return m_notice ? m_notice->title : QString(); }
  QString message() const { return m_notice ? m_notice->message : QString(); }
  QString severity() const { return m_notice ? toString(m_notice->severity) : QString(); }
  QString stableKey() const { return m_notice ? m_notice->stableKey() : QString(); }
  // "notice_" + sequence + "|" + stableKey; "empty" without a notice.
  QString bannerKey() const;
  int sequence() const { return m_sequence; }
  QString languageCode() const { return m_languageCode; }
  void setLanguageCode(const QString& code);

  void show(const TopNoticeData& notice);
  // The outcome of a connect: none or an empty text shows nothing; any other text
  // is classified in the slot's language and shown.
  Q_INVOKABLE void showConnectResult(const QString& errorText);
  void showConnectResult(const std::optional<QString>& errorText);
  // That a change could not be stored, in the slot's language.
  Q_INVOKABLE void showWriteRefused();
  Q_INVOKABLE void clear();

  // The banner's shape at animation value k for a width (≤ 0 or infinite:
  // unbounded): width, height, radius, dy, opacity, textOpacity.
  Q_INVOKABLE QVariantMap bannerGeometry(double k, double availableWidth) const;
  // The switcher's curves, so QML animates with the same curves the tests check.
  Q_INVOKABLE double easeOutCubic(double t) const { return ui::easeOutCubic(t); }
  Q_INVOKABLE double easeInCubic(double t) const { return ui::easeInCubic(t); }

 signals:
  void noticeChanged();
  void languageCodeChanged();

 private:
  std::unique_ptr<NoticeTimer> m_timer;
  std::optional<TopNoticeData> m_notice;
  int m_sequence = 0;
  QString m_languageCode = QStringLiteral("en");
};

}  // namespace tamrik::ui

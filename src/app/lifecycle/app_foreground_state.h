#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "common/async.h"
#include "common/clock.h"

namespace tamrik {

enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };
QString toString(AppLifecycleState state);

// Whether the application is in the foreground, from the toolkit's lifecycle
// notifications, with the time spent away reported on return. Listeners hear
// of a change of the state or of the foreground flag (the `changed` signal).
class AppForegroundState : public QObject {
  Q_OBJECT
 public:
  using Callback = std::function<QCoro::Task<>()>;
  using ResumedCallback = std::function<QCoro::Task<>(std::chrono::milliseconds away)>;
  using ErrorCallback = std::function<QCoro::Task<>(std::exception_ptr error, std::optional<QString> stackTrace)>;

  explicit AppForegroundState(const Clock& clock = SystemClock::instance(), QObject* parent = nullptr);

  // Follows the application's state (active, inactive, hidden, suspended) and
  // its end; does nothing when already observing.
  void start();
  void disposeObserver();
  bool isObserving() const { return m_observing; }

  void configure(Callback onDetached, ErrorCallback onError, Callback onPaused, ResumedCallback onResumed);

  void didChangeAppLifecycleState(AppLifecycleState state);

  bool isForeground() const { return m_isForeground; }
  AppLifecycleState state() const { return m_state; }
  std::optional<qint64> backgroundedAtMs() const { return m_backgroundedAtMs; }

 signals:
  void changed();

 private:
  void markBackground();
  void runGuarded(std::function<QCoro::Task<>()> callback);

  const Clock& m_clock;
  bool m_isForeground = true;
  bool m_observing = false;
  AppLifecycleState m_state = AppLifecycleState::resumed;
  std::optional<qint64> m_backgroundedAtMs;
  Callback m_onPaused;
  ResumedCallback m_onResumed;
  Callback m_onDetached;
  ErrorCallback m_onError;
  QMetaObject::Connection m_stateConnection;
  QMetaObject::Connection m_quitConnection;
};

}  // namespace tamrik

/*
 * Turns the toolkit's application-state changes and its quit notice into one lifecycle state and a
 * foreground flag. start connects both notifications to didChangeAppLifecycleState, which records
 * the state, stamps the first moment spent in the background, reports the time away on return, and
 * starts the callbacks given to configure without waiting for them. A failure in a callback goes
 * to the configured error callback. disposeObserver cuts both connections, after which start may
 * connect them again.
 */
#include "app/lifecycle/app_foreground_state.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace tamrik {

QString toString(AppLifecycleState state) {
  switch (state) {
    case AppLifecycleState::detached: return QStringLiteral("detached");
    case AppLifecycleState::resumed: return QStringLiteral("resumed");
    case AppLifecycleState::inactive: return QStringLiteral("inactive");
    case AppLifecycleState::hidden: return QStringLiteral("hidden");
    case AppLifecycleState::paused: return QStringLiteral("paused");
  }
  // Reached only for a value outside the enumeration, which then reads as "resumed".
  return QStringLiteral("resumed");
}

AppForegroundState::AppForegroundState(const Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

void AppForegroundState::start() {
  if (m_observing) return;
  // Application states come only from a GUI application; under a plain core application only the
  // quit notice is followed.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    m_stateConnection = connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      switch (s) {
        case Qt::ApplicationActive: didChangeAppLifecycleState(AppLifecycleState::resumed); break;
        case Qt::ApplicationInactive: didChangeAppLifecycleState(AppLifecycleState::inactive); break;
        case Qt::ApplicationHidden: didChangeAppLifecycleState(AppLifecycleState::hidden); break;
        case Qt::ApplicationSuspended: didChangeAppLifecycleState(AppLifecycleState::paused); break;
      }
    });
  }
  if (auto* app = QCoreApplication::instance()) {
    m_quitConnection = connect(app, &QCoreApplication::aboutToQuit, this,
                               [this] { didChangeAppLifecycleState(AppLifecycleState::detached); });
  }
  m_observing = true;
}

void AppForegroundState::disposeObserver() {
  if (!m_observing) return;
  disconnect(m_stateConnection);
  disconnect(m_quitConnection);
  m_observing = false;
}

void AppForegroundState::configure(Callback onDetached, ErrorCallback onError, Callback onPaused,
                                   ResumedCallback onResumed) {
  m_onDetached = std::move(onDetached);
  m_onError = std::move(onError);
  m_onPaused = std::move(onPaused);
  m_onResumed = std::move(onResumed);
}

void AppForegroundState::markBackground() {
  // Only the first step away is stamped: inactive at 1000 ms, paused at 1500 and resumed at 4000
  // reports 3000 ms away.
  if (!m_backgroundedAtMs) m_backgroundedAtMs = m_clock.nowMs();
  m_isForeground = false;
}

void AppForegroundState::didChangeAppLifecycleState(AppLifecycleState state) {
  const AppLifecycleState previousState = m_state;
  const bool previousForeground = m_isForeground;
  m_state = state;
  switch (state) {
    case AppLifecycleState::resumed: {
      // A resume with no stamp, such as one while already in the foreground, reports zero.
      const std::chrono::milliseconds away(m_backgroundedAtMs ? m_clock.nowMs() - *m_backgroundedAtMs : 0);
      m_backgroundedAtMs.reset();
      m_isForeground = true;
      // The task holds its own copies of the callback and of the duration, so it reads no member
      // later.
      if (m_onResumed) runGuarded([callback = m_onResumed, away] { return callback(away); });
      break;
    }
    case AppLifecycleState::inactive:
    case AppLifecycleState::hidden:
      markBackground();
      break;
    case AppLifecycleState::paused:
      markBackground();
      if (m_onPaused) runGuarded(m_onPaused);
      break;
    case AppLifecycleState::detached:
      // Detaching clears the flag but leaves no stamp.
      m_isForeground = false;
      if (m_onDetached) runGuarded(m_onDetached);
      break;
  }
  // Emitted at most once per call and only on a difference: hidden after inactive emits for the
  // state alone, and a repeated state stays silent.
  if (previousState != m_state || previousForeground != m_isForeground) emit changed();
}

void AppForegroundState::runGuarded(std::function<QCoro::Task<>()> callback) {
  // Not awaited: the lifecycle handler returns at once.
  fireAndForget(
      [](std::function<QCoro::Task<>()> run, ErrorCallback onError) -> QCoro::Task<> {
        // The failure is kept and handled after the catch block because a coroutine cannot
        // co_await inside a handler; the error callback gets no stack trace.
        std::exception_ptr failure;
        try {
          co_await run();
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure && onError) co_await onError(failure, std::nullopt);
      }(std::move(callback), m_onError));
}

}  // namespace tamrik

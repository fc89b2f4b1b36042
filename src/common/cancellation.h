#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

#include "common/errors.h"

namespace tamrik {

// Work that was told to stop before it finished.
class CancelledError : public AppError {
 public:
  CancelledError() : AppError(QStringLiteral("Work was cancelled")) {}
};

// A stop request shared by everything one run of work started. Steps check it
// between waits; waits that can be cut short (network replies, connection
// probes) register an OnCancel and abort at once.
class CancellationToken : public QObject {
  Q_OBJECT
 public:
  bool isCancelled() const { return m_cancelled; }
  // Idempotent. The flag is set at once; `cancelled` is emitted once.
  void cancel();
  void throwIfCancelled() const {
    if (m_cancelled) throw CancelledError();
  }

 signals:
  void cancelled();

 private:
  bool m_cancelled = false;
};

inline bool isCancelled(const std::shared_ptr<CancellationToken>& token) { return token && token->isCancelled(); }
inline void throwIfCancelled(const std::shared_ptr<CancellationToken>& token) {
  if (token) token->throwIfCancelled();
}

// Runs an action when the token is cancelled while this object lives (also when
// it was cancelled before). The action runs from the event loop, never inside
// cancel(): aborting a reply resumes the waiting coroutines at once, and they may
// end the very run (and drop the token) that asked them to stop.
class OnCancel {
 public:
  OnCancel(const std::shared_ptr<CancellationToken>& token, std::function<void()> action);
  ~OnCancel();
  OnCancel(const OnCancel&) = delete;
  OnCancel& operator=(const OnCancel&) = delete;

 private:
  struct State {
    bool alive = true;
    bool fired = false;
    std::function<void()> action;
  };
  std::shared_ptr<State> m_state;
  QMetaObject::Connection m_connection;
};

// One run of work with a deadline of its own: its token is cancelled when the
// outer token is (if any), or when the limit passes; expired() tells the two
// apart.
class DeadlineScope {
 public:
  DeadlineScope(const std::shared_ptr<CancellationToken>& outer, std::chrono::milliseconds limit);
  ~DeadlineScope();
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

  const std::shared_ptr<CancellationToken>& token() const { return m_token; }
  bool expired() const { return m_expired; }
  std::chrono::milliseconds limit() const { return m_limit; }

 private:
  std::shared_ptr<CancellationToken> m_token = std::make_shared<CancellationToken>();
  std::chrono::milliseconds m_limit;
  QTimer m_timer;
  bool m_expired = false;
  QMetaObject::Connection m_outer;
};

}  // namespace tamrik

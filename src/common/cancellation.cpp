#include "common/cancellation.h"

#include <QCoreApplication>

namespace tamrik {

void CancellationToken::cancel() {
  if (m_cancelled) return;
  m_cancelled = true;
  emit cancelled();
}

namespace {

void postAction(const std::weak_ptr<void>& weak, const std::function<void()>& run) {
  QObject* target = QCoreApplication::instance();
  if (!target) return;
  QMetaObject::invokeMethod(
      target,
      [weak, run] {
        if (weak.lock()) run();
      },
      Qt::QueuedConnection);
}

}  // namespace

OnCancel::OnCancel(const std::shared_ptr<CancellationToken>& token, std::function<void()> action)
    : m_state(std::make_shared<State>()) {
  m_state->action = std::move(action);
  if (!token) return;
  const std::weak_ptr<State> weak = m_state;
  auto fire = [weak] {
    const auto state = weak.lock();
    if (!state || !state->alive || state->fired) return;
    state->fired = true;
    // The state is held for the call: the action may end the scope this hook lives in.
    const auto keep = state;
    keep->action();
  };
  const auto post = [weak, fire] { postAction(weak, fire); };
  if (token->isCancelled()) {
    post();
    return;
  }
  m_connection = QObject::connect(token.get(), &CancellationToken::cancelled, token.get(), post);
}

OnCancel::~OnCancel() {
  m_state->alive = false;
  QObject::disconnect(m_connection);
}

DeadlineScope::DeadlineScope(const std::shared_ptr<CancellationToken>& outer, std::chrono::milliseconds limit)
    : m_limit(limit) {
  m_timer.setSingleShot(true);
  // Both hooks live no longer than this scope: the timer is a member and the
  // outer connection ends in the destructor.
  QObject::connect(&m_timer, &QTimer::timeout, m_token.get(), [this] {
    m_expired = true;
    m_token->cancel();
  });
  if (outer && outer->isCancelled()) {
    m_token->cancel();
    return;
  }
  if (outer) {
    m_outer = QObject::connect(outer.get(), &CancellationToken::cancelled, m_token.get(), [this] {
      m_timer.stop();
      m_token->cancel();
    });
  }
  m_timer.start(limit);
}

DeadlineScope::~DeadlineScope() {
  m_timer.stop();
  QObject::disconnect(m_outer);
}

}  // namespace tamrik

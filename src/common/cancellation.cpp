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

}  // namespace tamrik

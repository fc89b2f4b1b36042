#include "app/workers/background_task_runner.h"

#include "common/errors.h"

namespace tamrik {

QCoro::Task<bool> BackgroundTaskRunner::runTask(QString taskName, std::optional<Json> inputData) {
  if (!m_callback) backgroundTaskDispatcher(*this);
  // Copied: the callback may be replaced while the task runs.
  const BackgroundTaskCallback callback = m_callback;
  bool ok = false;
  m_lastFailure.clear();
  try {
    const bool answer = co_await callback(taskName, std::move(inputData));
    ok = answer;
  } catch (...) {
    ok = false;
    m_lastFailure = stripExceptionPrefix(errorTextForm(std::current_exception()));
  }
  co_return ok;
}

}  // namespace tamrik

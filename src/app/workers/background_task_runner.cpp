#include "app/workers/background_task_runner.h"

namespace tamrik {

QCoro::Task<bool> BackgroundTaskRunner::runTask(QString taskName, std::optional<Json> inputData) {
  if (!m_callback) backgroundTaskDispatcher(*this);
  // Copied: the callback may be replaced while the task runs.
  const BackgroundTaskCallback callback = m_callback;
  bool ok = false;
  try {
    const bool answer = co_await callback(taskName, std::move(inputData));
    ok = answer;
  } catch (...) {
    ok = false;
  }
  co_return ok;
}

}  // namespace tamrik

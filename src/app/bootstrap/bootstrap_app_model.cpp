/*
 * Runs the start-up bootstrap once as a detached coroutine and keeps its result for the view. run
 * refuses repeat starts, runOnce awaits the bootstrap and turns a thrown failure into an error
 * result, and finish records the first result, builds the forced-update dialog texts and emits
 * doneChanged so every property refreshes. takeForcedUpdateDialog then hands out the dialog a
 * single time.
 */
#include "app/bootstrap/bootstrap_app_model.h"

#include <QPointer>

namespace tamrik {

TamrikBootstrapAppModel::TamrikBootstrapAppModel(QObject* parent) : QObject(parent) {}

void TamrikBootstrapAppModel::run(Bootstrap bootstrap) {
  if (m_started || m_done) return;
  m_started = true;
  fireAndForget(runOnce(std::move(bootstrap)));
}

QCoro::Task<> TamrikBootstrapAppModel::runOnce(Bootstrap bootstrap) {
  // The model may be destroyed while the bootstrap is suspended, so finish runs only if it still
  // exists.
  QPointer<TamrikBootstrapAppModel> self(this);
  TamrikBootstrapResult result;
  try {
    result = co_await bootstrap();
  } catch (...) {
    // A bootstrap that fails as a whole shows the banner and no update dialog.
    result = TamrikBootstrapResult{true, std::nullopt, nullptr};
  }
  if (self) self->finish(std::move(result));
}

void TamrikBootstrapAppModel::finish(TamrikBootstrapResult result) {
  // finish is also public, so a result arriving after one was already set is dropped.
  if (m_done) return;
  m_result = std::move(result);
  if (m_result.forcedUpdateInfo) m_content = forcedUpdateDialogContent(*m_result.forcedUpdateInfo);
  m_done = true;
  emit doneChanged();
}

bool TamrikBootstrapAppModel::updateRequired() const {
  return m_result.forcedUpdateInfo ? m_result.forcedUpdateInfo->required : false;
}
QString TamrikBootstrapAppModel::updateTitle() const { return m_content.title; }
QString TamrikBootstrapAppModel::updateMessage() const { return m_content.message; }
QString TamrikBootstrapAppModel::updateLaterLabel() const { return m_content.laterLabel.value_or(QString()); }
QString TamrikBootstrapAppModel::updateButtonLabel() const { return m_content.updateLabel; }

bool TamrikBootstrapAppModel::takeForcedUpdateDialog() {
  if (m_dialogScheduled || !m_done) return false;
  // Both the update info and the gate are needed, because openStore calls the gate with that info.
  if (!m_result.forcedUpdateInfo || !m_result.forcedUpdateGate) return false;
  m_dialogScheduled = true;
  return true;
}

bool TamrikBootstrapAppModel::openStore() {
  if (!m_result.forcedUpdateInfo || !m_result.forcedUpdateGate) return false;
  return m_result.forcedUpdateGate->openStore(*m_result.forcedUpdateInfo);
}

}  // namespace tamrik

/*
 * Clear counts each call, waits for releaseClear() when holdClear is set, then throws clearFailure
 * or empties the entries and emits entriesChanged.
 */
#include "ui/support/fake_diagnostics_source.h"

#include <QCoro/QCoroSignal>

#include "common/errors.h"

namespace tamrik::test {

QCoro::Task<> FakeDiagnosticsSource::clear() {
  ++clearCalls;
  if (holdClear) co_await qCoro(this, &FakeDiagnosticsSource::clearReleased);
  if (!clearFailure.isEmpty()) throw AppError(clearFailure);
  current.clear();
  emit entriesChanged();
  co_return;
}

}  // namespace tamrik::test

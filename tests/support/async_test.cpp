#include "support/async_test.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>

namespace tamrik::test {

namespace {

// One turn of the loop as a running application's loop takes it. A bare
// processEvents from the test's body leaves out the deletions asked for from
// that body (a page that a router call there removed): without a loop running,
// Qt keeps them until some nested loop happens to run, so such an object goes
// on reacting to signals, bindings and all, for a while that depends on timing.
void spinOnce() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QThread::msleep(1);
}

}  // namespace

void spinFor(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) spinOnce();
}

bool spinUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
  limit = std::max(limit, kHangLimit);
  QElapsedTimer timer;
  timer.start();
  while (!predicate()) {
    if (timer.elapsed() >= limit.count()) return predicate();
    spinOnce();
  }
  return true;
}

}  // namespace tamrik::test

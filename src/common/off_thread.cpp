/*
 * Creates the two worker pools lazily as children of the application object, makes a pool again
 * when a new application object appears, and lets their idle threads expire soon.
 */
#include "common/off_thread.h"

#include <QCoreApplication>
#include <QPointer>

namespace tamrik {

namespace {

// A pool owned by the application object, made again for a later one.
QThreadPool* appPool(QPointer<QThreadPool>& pool, int threads, const char* name) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return nullptr;
  // A pool the old application deleted leaves the QPointer null, and a pool whose parent is not
  // the current application is replaced too.
  if (!pool || pool->parent() != app) {
    pool = new QThreadPool(app);
    pool->setMaxThreadCount(threads);
    pool->setObjectName(QString::fromLatin1(name));
    endIdleThreadsSoon(*pool);
  }
  return pool;
}

}  // namespace

void endIdleThreadsSoon(QThreadPool& pool) { pool.setExpiryTimeout(int(kIdleWorkerLifetime.count())); }

QThreadPool* valueWorkers() {
  static QPointer<QThreadPool> pool;
  return appPool(pool, 2, "value-workers");
}

QThreadPool* releaseWorker() {
  static QPointer<QThreadPool> pool;
  return appPool(pool, 1, "value-release");
}

}  // namespace tamrik

#include "common/off_thread.h"

#include <QCoreApplication>
#include <QPointer>

namespace tamrik {

QThreadPool* valueWorkers() {
  static QPointer<QThreadPool> pool;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return nullptr;
  if (!pool || pool->parent() != app) {
    pool = new QThreadPool(app);
    pool->setMaxThreadCount(2);
    pool->setObjectName(QStringLiteral("value-workers"));
  }
  return pool;
}

}  // namespace tamrik

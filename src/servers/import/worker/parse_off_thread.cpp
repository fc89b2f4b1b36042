#include "servers/import/worker/parse_off_thread.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <memory>

#include "common/off_thread.h"
#include "servers/import/vless_import.h"

namespace tamrik {

namespace {

// Parses run on threads of their own, away from the threads other work borrows
// from the global pool; a few may run at once (a refresh of several
// subscriptions). The application object owns the pool, so its end waits for a
// parse still running, before any static data the parser reads is torn down.
QThreadPool& parsePool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool(QCoreApplication::instance());
    p->setMaxThreadCount(4);
    endIdleThreadsSoon(*p);
    return p;
  }();
  return *pool;
}

}  // namespace

QCoro::Task<QList<Server>> parseServersOffThread(QString body, ServerParser parser) {
  if (!parser) parser = [](const QString& text) { return VlessImport::parseServers(text); };
  auto promise = std::make_shared<QPromise<QList<Server>>>();
  QFuture<QList<Server>> future = promise->future();
  promise->start();
  parsePool().start([promise, body = std::move(body), parser = std::move(parser)] {
    QList<Server> servers;
    try {
      servers = parser(body);
    } catch (...) {
      // A parser never throws, and this worker has no log: a body that broke it holds no servers.
      servers.clear();
    }
    promise->addResult(std::move(servers));
    promise->finish();
  });
  co_return co_await future;
}

}  // namespace tamrik

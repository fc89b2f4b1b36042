#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>

#include "ui/home/controller_port.h"

namespace tamrik::ui {

// The steps the home page and the server list share. Each takes the page as a
// guarded pointer: the controller's work always ends, but a page that is gone by
// then is not called back.
struct PageFlows {
  // Toggles the connection; a failure text reaches `failed`, with whether it
  // names the proxy check.
  static QCoro::Task<> toggleConnection(QPointer<QObject> page, QPointer<ControllerPort> port,
                                        std::function<void(const QString& text, bool viaProxy)> failed);

  // Downloads the subscription the shown servers came from (chooseRefreshUrl over
  // the stored server ids; the newest address when they cannot be read in time)
  // as stored. `showResult` gets the import's message, `finished` runs on every
  // way out while the page lives, a throw included; the throw is then passed on.
  static QCoro::Task<> refreshSubscription(QPointer<QObject> page, QPointer<ControllerPort> port,
                                           QStringList candidates, QList<Server> shown,
                                           std::function<void(const QString& message)> showResult,
                                           std::function<void()> finished, bool atStart = false);
};

}  // namespace tamrik::ui

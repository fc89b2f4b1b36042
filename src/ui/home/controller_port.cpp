#include "ui/home/controller_port.h"

#include <QVariant>

namespace tamrik::ui {

namespace {
constexpr const char* kPortProperty = "_tamrikControllerPort";
}

ControllerPort* controllerPortFor(QObject* value) {
  if (!value) return nullptr;
  if (auto* port = qobject_cast<ControllerPort*>(value)) return port;
  return qobject_cast<ControllerPort*>(value->property(kPortProperty).value<QObject*>());
}

void registerControllerPort(QObject* controllerObject, ControllerPort* port) {
  if (controllerObject) controllerObject->setProperty(kPortProperty, QVariant::fromValue<QObject*>(port));
}

}  // namespace tamrik::ui

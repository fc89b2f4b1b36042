/*
 * Finds the ControllerPort behind a QML value: the value itself, else the port stored in its
 * dynamic property, else a NotifierControllerPort built over a ProfileAdapter's notifier. Any
 * other object, or null, yields null.
 */
#include "ui/home/controller_port.h"

#include <QVariant>

#include "ui/controller/profile_adapter.h"
#include "ui/home/notifier_controller_port.h"

namespace tamrik::ui {

namespace {
constexpr const char* kPortProperty = "_tamrikControllerPort";
}

ControllerPort* controllerPortFor(QObject* value) {
  if (!value) return nullptr;
  if (auto* port = qobject_cast<ControllerPort*>(value)) return port;
  if (auto* registered = qobject_cast<ControllerPort*>(value->property(kPortProperty).value<QObject*>())) {
    return registered;
  }
  // The application's adapter: one port over its controller, kept with it.
  if (auto* adapter = qobject_cast<ProfileAdapter*>(value)) {
    auto* port = new NotifierControllerPort(adapter->notifier(), adapter);
    // Storing the port on the adapter lets the second check answer later lookups, so each adapter
    // gets one port.
    registerControllerPort(adapter, port);
    return port;
  }
  return nullptr;
}

void registerControllerPort(QObject* controllerObject, ControllerPort* port) {
  if (controllerObject) controllerObject->setProperty(kPortProperty, QVariant::fromValue<QObject*>(port));
}

}  // namespace tamrik::ui

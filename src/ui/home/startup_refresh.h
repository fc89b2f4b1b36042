#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <optional>

#include "ui/home/controller_port.h"

namespace tamrik::ui {

// Servers are never stored (they carry secrets), so every start has an empty
// list until the subscription is downloaded again. Once per start, after the
// first frame, when the list is empty and a subscription address is stored, this
// downloads it as the subscription card's refresh does: the same address, the
// same import, its own message. The pages show their refresh spinners while it
// runs and one of them shows the message.
//
// One per controller port, kept with it (the application has one port per run).
class StartupRefresh : public QObject {
  Q_OBJECT

 public:
  // How long the refresh waits for the controller's first state.
  static constexpr std::chrono::milliseconds kFirstStateLimit{30000};

  // The port's own; none without a port.
  static StartupRefresh* of(ControllerPort* port);

  // The window has drawn its first frame. Only the first call counts.
  void firstFrameShown();
  bool started() const { return m_started; }
  bool running() const { return m_running; }
  // The refresh's message, handed out once: to the first page that asks for it
  // while it is shown. None before the refresh ended, or once taken.
  std::optional<QString> takeMessage();

 signals:
  void runningChanged();
  // The refresh ended with a message waiting (takeMessage).
  void messageReady();

 private:
  explicit StartupRefresh(ControllerPort* port);
  friend struct StartupRefreshFlow;
  void setRunning(bool value);

  QPointer<ControllerPort> m_port;
  bool m_started = false;
  bool m_running = false;
  std::optional<QString> m_message;
};

// The application view's handle on its controller's start-up refresh
// (`StartupRefreshHook { controller: profile }`): it says when the first frame is drawn.
class StartupRefreshHook : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)

 public:
  using QObject::QObject;
  QObject* controller() const { return m_controller; }
  void setController(QObject* value);
  Q_INVOKABLE void firstFrameShown();

 signals:
  void controllerChanged();

 private:
  QPointer<QObject> m_controller;
};

}  // namespace tamrik::ui

#include "ui/home/startup_refresh.h"

#include <QDeadlineTimer>
#include <QVariant>
#include <functional>

#include "common/async.h"
#include "ui/home/home_rules.h"
#include "ui/home/page_flows.h"

namespace tamrik::ui {

namespace {
constexpr const char* kRefreshProperty = "_tamrikStartupRefresh";
}  // namespace

struct StartupRefreshFlow {
  // Whether a start with this state needs its servers downloaded again: no
  // servers yet, and an address the card's refresh would download.
  static bool wanted(const ControllerPort& port) {
    if (!port.hasState()) return false;
    const ProfileUiState state = port.state();
    return state.mapServers.isEmpty() && state.profile && !refreshCandidates(state.profile->subscriptionUrls).isEmpty();
  }

  static QCoro::Task<> run(QPointer<StartupRefresh> self, QPointer<ControllerPort> port) {
    // The first frame may come before the controller's first state.
    const QDeadlineTimer deadline(StartupRefresh::kFirstStateLimit);
    while (port && !port->hasState() && !port->startFailed() && !deadline.hasExpired()) {
      const auto left = std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
      ControllerPort* sender = port.data();
      auto published = waitForSignal(sender, &ControllerPort::stateChanged, left);
      co_await std::move(published);
    }
    if (!self || !port || !wanted(*port)) co_return;
    // The spinners turn as soon as the refresh is decided; the controller may
    // still be handing its importer over.
    self->setRunning(true);
    auto ready = port->whenImportReady();
    co_await std::move(ready);
    if (!self) co_return;
    if (!port || !wanted(*port)) {
      // Servers came in meanwhile (an import of the user's own): nothing to do.
      self->setRunning(false);
      co_return;
    }
    const ProfileUiState state = port->state();
    const QStringList candidates = refreshCandidates(state.profile->subscriptionUrls);
    QPointer<StartupRefresh> guarded = self;
    std::function<void(const QString&)> keepMessage = [guarded](const QString& message) {
      if (guarded) guarded->m_message = message;
    };
    std::function<void()> finished = [guarded] {
      if (!guarded) return;
      guarded->setRunning(false);
      if (guarded->m_message) emit guarded->messageReady();
    };
    // The card's own refresh, with its choice of address and its message.
    auto refresh = PageFlows::refreshSubscription(self.data(), port, candidates, state.mapServers,
                                                  std::move(keepMessage), std::move(finished), /*atStart=*/true);
    co_await std::move(refresh);
  }
};

StartupRefresh::StartupRefresh(ControllerPort* port) : QObject(port), m_port(port) {}

StartupRefresh* StartupRefresh::of(ControllerPort* port) {
  if (!port) return nullptr;
  if (auto* existing = qobject_cast<StartupRefresh*>(port->property(kRefreshProperty).value<QObject*>()))
    return existing;
  auto* refresh = new StartupRefresh(port);
  port->setProperty(kRefreshProperty, QVariant::fromValue<QObject*>(refresh));
  return refresh;
}

void StartupRefresh::firstFrameShown() {
  if (m_started) return;
  m_started = true;
  QPointer<StartupRefresh> self(this);
  fireAndForget(StartupRefreshFlow::run(self, m_port), [self](std::exception_ptr) {
    if (self) self->setRunning(false);
  });
}

std::optional<QString> StartupRefresh::takeMessage() {
  std::optional<QString> message;
  message.swap(m_message);
  return message;
}

void StartupRefresh::setRunning(bool value) {
  if (m_running == value) return;
  m_running = value;
  emit runningChanged();
}

void StartupRefreshHook::setController(QObject* value) {
  if (m_controller == value) return;
  m_controller = value;
  emit controllerChanged();
}

void StartupRefreshHook::firstFrameShown() {
  if (StartupRefresh* refresh = StartupRefresh::of(controllerPortFor(m_controller))) refresh->firstFrameShown();
}

}  // namespace tamrik::ui

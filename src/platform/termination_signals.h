#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace tamrik {

// Turns the system's request to end the program (SIGTERM at log-out or shutdown,
// SIGINT, SIGHUP) into the end of the event loop, so the run ends as a quit does:
// aboutToQuit ends the core and puts the proxy settings back. Without it the
// signal ends the process at once and leaves both behind. One per process; does
// nothing where there are no such signals.
class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

  bool isInstalled() const { return m_installed; }

 private:
  void onSignal();

  bool m_installed = false;
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace tamrik

#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "common/log.h"
#include "platform/command_runner.h"

namespace tamrik::controller {

// "Conflicting VPN app detected: <name>. Tamrik cannot run TUN while it is active. ..."
QString conflictingAppText(const QString& name);

// Another VPN client whose core holds the same resources as ours. Looked for
// through tasklist and ended through taskkill, each call bounded; a call that
// fails or runs past its limit counts as "not found" or "not stopped".
class ConflictingVpnApps {
 public:
  using LogFn = std::function<void(DiagnosticsLogLevel, const QString&)>;

  struct Limits {
    std::chrono::milliseconds list{3'000};
    std::chrono::milliseconds kill{5'000};
  };

  // Looked for in this order, stopped in the reverse one (the core first).
  static const QStringList& names();

  // `watched` replaces the product's names (tests use names of their own).
  ConflictingVpnApps(CommandRunner& runner, Limits limits, LogFn log, QStringList watched = names());

  QCoro::Task<std::optional<QString>> _detectConflictingWindowsVpnApp();
  QCoro::Task<bool> _terminateConflictingWindowsVpnApps();

 private:
  CommandRunner& m_runner;
  Limits m_limits;
  LogFn m_log;
  QStringList m_names;
};

}  // namespace tamrik::controller

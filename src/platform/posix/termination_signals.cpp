/*
 * Turns SIGTERM, SIGINT and SIGHUP into a quit of the Qt event loop. The handler writes one byte
 * into a socket pair, and a notifier on the other end drains it and calls quit. The pair is
 * process-wide, so only the first instance installs the handlers.
 */
#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tamrik {

namespace {

// The handler may only write to a descriptor; the event loop reads the other end.
int g_signalPipe[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void handleSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  if (g_signalPipe[0] >= 0) return;  // another instance has them
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
  for (int fd : g_signalPipe) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[1], QSocketNotifier::Read);
  connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::onSignal);
  struct sigaction action = {};
  action.sa_handler = handleSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART restarts system calls these signals interrupt instead of failing them with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  m_installed = true;
}

TerminationSignals::~TerminationSignals() {
  if (!m_installed) return;
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  m_notifier.reset();
  // Reset to -1 so that a later instance can install the handlers again.
  for (int& fd : g_signalPipe) {
    ::close(fd);
    fd = -1;
  }
}

void TerminationSignals::onSignal() {
  char buffer[16];
  // Several signals may have left several bytes; the nonblocking read empties them all, then ends
  // the loop.
  while (::read(g_signalPipe[1], buffer, sizeof(buffer)) > 0) {
  }
  QCoreApplication::quit();
}

}  // namespace tamrik

#pragma once

#include <QByteArray>
#include <QMetaMethod>
#include <QProcess>
#include <QString>

#include "platform/command_runner.h"

namespace tamrik {

// Runs host programs through QProcess. No shell is ever involved: the program and
// its arguments reach exec() exactly as given, so nothing in an argument can be
// read as shell syntax.
//
// A child from start() ends with this process, however this process ends: on
// Linux through the parent-death signal (for children started from the main
// thread, the only thread whose end is the process's end), on Windows through a
// kill-on-close job object.
class QProcessCommandRunner final : public CommandRunner {
 public:
  QCoro::Task<CommandResult> run(CommandSpec spec) override;
  QCoro::Task<std::unique_ptr<ChildProcess>> start(CommandSpec spec, QString* errorText = nullptr) override;
};

// Whether the process with this id has ended: it is gone, or (on Linux) only a
// zombie is left for whoever adopted it to reap. False while it runs or when the
// host cannot say.
bool processHasEnded(qint64 pid);

// Splits a byte stream into lines as it arrives. Lines end at "\n" (a "\r" before
// it is dropped); bytes are decoded per whole line so a UTF-8 sequence cut across
// two reads is never mangled. A line that grows past maxLineBytes without an end
// is handed out as it stands, so a child that never writes a newline cannot make
// us hold unbounded memory.
class LineSplitter {
 public:
  explicit LineSplitter(qsizetype maxLineBytes = 1 << 20) : m_max(maxLineBytes) {}
  QStringList feed(const QByteArray& bytes);
  // Whatever is left once the stream has ended; none when it ended on a newline.
  std::optional<QString> finish();

 private:
  QByteArray m_pending;
  qsizetype m_max;
};

// A long-running child started through QProcessCommandRunner::start.
//
// Output that arrives before anyone has connected to a signal is held (a
// bounded number of lines) and handed out, in order, once a listener connects;
// the same goes for the end. The owner usually connects right after start()
// returns, but the event loop may already have run in between.
class QProcessChildProcess final : public ChildProcess {
  Q_OBJECT
 public:
  // Takes a process that has already started.
  explicit QProcessChildProcess(std::unique_ptr<QProcess> process, QObject* parent = nullptr);
  ~QProcessChildProcess() override;

  qint64 pid() const override;
  bool isRunning() const override;
  std::optional<int> exitCode() const override;
  void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(1500)) override;
  void kill() override;
  QCoro::Task<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10)) override;

 private:
  void readStdout();
  void readStderr();
  void onFinished(int code, QProcess::ExitStatus status);
  void hold(QStringList& held, const QString& line);
  void deliver();
  void connectNotify(const QMetaMethod& signal) override;

  std::unique_ptr<QProcess> m_process;
  qint64 m_pid = 0;
  LineSplitter m_stdout;
  LineSplitter m_stderr;
  std::optional<int> m_exitCode;
  bool m_crashed = false;
  QStringList m_heldStdout;
  QStringList m_heldStderr;
  bool m_finishHeld = false;
  bool m_deliveryQueued = false;
};

}  // namespace tamrik

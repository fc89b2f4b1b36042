#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

namespace tamrik {

// One child process to run: no shell is involved, arguments go through as given.
struct CommandSpec {
  QString program;
  QStringList arguments;
  QString workingDirectory;                 // empty: inherit
  QMap<QString, QString> environment;       // added to (or replacing in) the inherited environment
  std::chrono::milliseconds timeout{10'000};  // run(): the child is killed past it
};

struct CommandResult {
  int exitCode = -1;
  bool started = false;   // false: the program could not be started
  bool timedOut = false;  // killed at the limit
  bool crashed = false;   // ended by a signal
  QString stdoutText;
  QString stderrText;
  QString errorText;      // why it failed to start, when it did

  bool ok() const { return started && !timedOut && !crashed && exitCode == 0; }
  QStringList stdoutLines() const;
};

// A long-running child (the proxy core) whose output arrives line by line.
class ChildProcess : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~ChildProcess() override = default;

  virtual qint64 pid() const = 0;
  virtual bool isRunning() const = 0;
  virtual std::optional<int> exitCode() const = 0;
  // Asks the child to end, then kills it when it has not ended within the grace.
  virtual void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(1500)) = 0;
  virtual void kill() = 0;
  // Resolves with the exit code once the child has ended; -1 for a crash or kill.
  // Throws TimeoutError when the child is still running past the limit (it keeps
  // running; the caller decides whether to kill it).
  virtual QCoro::Task<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10)) = 0;

 signals:
  void stdoutLine(const QString& line);
  void stderrLine(const QString& line);
  void finished(int exitCode, bool crashed);
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;

  // Runs to completion (or its CommandSpec::timeout) and collects the output.
  virtual QCoro::Task<CommandResult> run(CommandSpec spec) = 0;

  // Starts a long-running child. Gives null with a reason in errorText when it
  // cannot be started. spec.timeout bounds only the start itself.
  virtual QCoro::Task<std::unique_ptr<ChildProcess>> start(CommandSpec spec, QString* errorText = nullptr) = 0;
};

}  // namespace tamrik

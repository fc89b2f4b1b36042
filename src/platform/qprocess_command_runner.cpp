#include "platform/qprocess_command_runner.h"

#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>

#include "common/async.h"
#include "common/errors.h"
#include "platform/host_processes.h"

namespace tamrik {

namespace {

// Fired when a child either ended or could not be started, so one wait covers both.
using ProcessLatch = detail::Latch;

// After a kill, how long we still wait for the host to report the child's end.
constexpr std::chrono::milliseconds kReapLimit{3000};

// Lines kept per stream while nobody listens yet; the oldest go first.
constexpr qsizetype kMaxHeldLines = 10'000;

void configure(QProcess& process, const CommandSpec& spec) {
  process.setProgram(spec.program);
  process.setArguments(spec.arguments);
  if (!spec.workingDirectory.isEmpty()) process.setWorkingDirectory(spec.workingDirectory);
  if (!spec.environment.isEmpty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = spec.environment.cbegin(); it != spec.environment.cend(); ++it) env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
  }
  process.setProcessChannelMode(QProcess::SeparateChannels);
}

std::chrono::milliseconds remaining(const QDeadlineTimer& deadline) {
  return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
}

// Waits until `done()` holds or the deadline passes, waking on each latch firing.
QCoro::Task<> waitOn(ProcessLatch& latch, const std::function<bool()>& done, QDeadlineTimer deadline) {
  while (!done()) {
    const auto left = remaining(deadline);
    if (left.count() == 0) co_return;
    co_await waitForSignal(&latch, &ProcessLatch::fired, left);
  }
}

}  // namespace

QStringList LineSplitter::feed(const QByteArray& bytes) {
  QStringList lines;
  m_pending.append(bytes);
  qsizetype start = 0;
  for (;;) {
    const qsizetype end = m_pending.indexOf('\n', start);
    if (end < 0) break;
    qsizetype len = end - start;
    if (len > 0 && m_pending.at(end - 1) == '\r') --len;
    lines.append(QString::fromUtf8(m_pending.constData() + start, len));
    start = end + 1;
  }
  m_pending.remove(0, start);
  if (m_pending.size() > m_max) {
    lines.append(QString::fromUtf8(m_pending));
    m_pending.clear();
  }
  return lines;
}

std::optional<QString> LineSplitter::finish() {
  if (m_pending.isEmpty()) return std::nullopt;
  QByteArray rest = std::exchange(m_pending, {});
  if (rest.endsWith('\r')) rest.chop(1);
  return QString::fromUtf8(rest);
}

QCoro::Task<CommandResult> QProcessCommandRunner::run(CommandSpec spec) {
  CommandResult result;
  if (spec.program.isEmpty()) {
    result.errorText = QStringLiteral("No program defined");
    co_return result;
  }
  QProcess process;
  configure(process, spec);
  ProcessLatch latch;
  bool failedToStart = false;
  bool finished = false;
  QObject::connect(&process, &QProcess::errorOccurred, &latch, [&](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    failedToStart = true;
    emit latch.fired();
  });
  QObject::connect(&process, &QProcess::finished, &latch, [&] {
    finished = true;
    emit latch.fired();
  });

  const QDeadlineTimer deadline(spec.timeout.count());
  process.start();
  // Children that read their input get an immediate end of input instead of waiting forever.
  if (!failedToStart) process.closeWriteChannel();
  const std::function<bool()> ended = [&] { return finished || failedToStart; };
  co_await waitOn(latch, ended, deadline);

  if (failedToStart) {
    result.errorText = process.errorString();
    co_return result;
  }
  result.started = true;
  if (!finished) {
    result.timedOut = true;
    process.kill();
    const std::function<bool()> reaped = [&] { return finished; };
    co_await waitOn(latch, reaped, QDeadlineTimer(kReapLimit.count()));
    if (!finished) process.waitForFinished(static_cast<int>(kReapLimit.count()));
  } else if (process.exitStatus() == QProcess::CrashExit) {
    result.crashed = true;
  } else {
    result.exitCode = process.exitCode();
  }
  result.stdoutText = QString::fromUtf8(process.readAllStandardOutput());
  result.stderrText = QString::fromUtf8(process.readAllStandardError());
  co_return result;
}

QCoro::Task<std::unique_ptr<ChildProcess>> QProcessCommandRunner::start(CommandSpec spec, QString* errorText) {
  auto fail = [errorText](const QString& why) {
    if (errorText) *errorText = why;
    return std::unique_ptr<ChildProcess>();
  };
  if (spec.program.isEmpty()) co_return fail(QStringLiteral("No program defined"));

  auto process = std::make_unique<QProcess>();
  configure(*process, spec);
  tieChildBeforeStart(*process);
  ProcessLatch latch;
  bool failedToStart = false;
  bool started = false;
  QObject::connect(process.get(), &QProcess::errorOccurred, &latch, [&](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    failedToStart = true;
    emit latch.fired();
  });
  QObject::connect(process.get(), &QProcess::started, &latch, [&] {
    started = true;
    emit latch.fired();
  });

  const QDeadlineTimer deadline(spec.timeout.count());
  process->start();
  const std::function<bool()> settled = [&] { return started || failedToStart; };
  co_await waitOn(latch, settled, deadline);
  QObject::disconnect(process.get(), nullptr, &latch, nullptr);

  if (failedToStart) co_return fail(process->errorString());
  if (!started) {
    process->kill();
    process->waitForFinished(static_cast<int>(kReapLimit.count()));
    co_return fail(QStringLiteral("The program did not start within %1 ms").arg(spec.timeout.count()));
  }
  tieChildAfterStart(*process);
  process->closeWriteChannel();
  co_return std::make_unique<QProcessChildProcess>(std::move(process));
}

QProcessChildProcess::QProcessChildProcess(std::unique_ptr<QProcess> process, QObject* parent)
    : ChildProcess(parent), m_process(std::move(process)), m_pid(m_process->processId()) {
  // Ours, so that it can be found as this object's child; the pointer above
  // still decides when it goes.
  m_process->setParent(this);
  connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &QProcessChildProcess::readStdout);
  connect(m_process.get(), &QProcess::readyReadStandardError, this, &QProcessChildProcess::readStderr);
  connect(m_process.get(), &QProcess::finished, this, &QProcessChildProcess::onFinished);
  // Output (or even the end) may already be waiting from before anyone could
  // connect to us; hand it out on the next turn of the event loop, once the
  // owner has had the chance to connect.
  QTimer::singleShot(0, this, [this] {
    readStdout();
    readStderr();
    if (!m_exitCode && m_process->state() == QProcess::NotRunning) onFinished(m_process->exitCode(), m_process->exitStatus());
  });
}

QProcessChildProcess::~QProcessChildProcess() {
  disconnect(m_process.get(), nullptr, this, nullptr);
  if (m_process->state() != QProcess::NotRunning) {
    m_process->kill();
    m_process->waitForFinished(static_cast<int>(kReapLimit.count()));
  }
  // The owner may drop this object from inside the QProcess's own finished
  // signal (its end started the clean-up): the QProcess goes once that
  // delivery has returned, not under it.
  m_process->setParent(nullptr);
  m_process.release()->deleteLater();
}

qint64 QProcessChildProcess::pid() const { return m_pid; }

bool QProcessChildProcess::isRunning() const { return !m_exitCode && m_process->state() != QProcess::NotRunning; }

std::optional<int> QProcessChildProcess::exitCode() const { return m_exitCode; }

void QProcessChildProcess::terminate(std::chrono::milliseconds grace) {
  if (!isRunning()) return;
  m_process->terminate();
  QTimer::singleShot(grace, this, [this] {
    if (isRunning()) m_process->kill();
  });
}

void QProcessChildProcess::kill() {
  if (isRunning()) m_process->kill();
}

QCoro::Task<int> QProcessChildProcess::waitForExit(std::chrono::milliseconds limit) {
  // Whatever is held goes out first, so a caller that connected and then waits
  // has seen every line once the wait returns.
  deliver();
  if (m_exitCode) {
    const int code = *m_exitCode;
    co_return code;
  }
  QPointer<QProcessChildProcess> self(this);
  const bool fired = co_await waitForSignal(this, &ChildProcess::finished, limit);
  if (!self) co_return -1;  // the owner dropped the child (which kills it) while we waited
  if (!fired && !m_exitCode) throw TimeoutError(limit);
  co_return m_exitCode.value_or(-1);
}

void QProcessChildProcess::readStdout() {
  for (const auto& line : m_stdout.feed(m_process->readAllStandardOutput())) hold(m_heldStdout, line);
  deliver();
}

void QProcessChildProcess::readStderr() {
  for (const auto& line : m_stderr.feed(m_process->readAllStandardError())) hold(m_heldStderr, line);
  deliver();
}

void QProcessChildProcess::hold(QStringList& held, const QString& line) {
  held.append(line);
  if (held.size() > kMaxHeldLines) held.removeFirst();
}

void QProcessChildProcess::connectNotify(const QMetaMethod& signal) {
  ChildProcess::connectNotify(signal);
  if (signal == QMetaMethod::fromSignal(&ChildProcess::stdoutLine) ||
      signal == QMetaMethod::fromSignal(&ChildProcess::stderrLine) ||
      signal == QMetaMethod::fromSignal(&ChildProcess::finished)) {
    // Not from inside the connect itself: the connecting code may not be ready yet.
    if (!m_deliveryQueued) {
      m_deliveryQueued = true;
      QTimer::singleShot(0, this, [this] {
        m_deliveryQueued = false;
        deliver();
      });
    }
  }
}

void QProcessChildProcess::deliver() {
  if (isSignalConnected(QMetaMethod::fromSignal(&ChildProcess::stdoutLine))) {
    for (const auto& line : std::exchange(m_heldStdout, {})) emit stdoutLine(line);
  }
  if (isSignalConnected(QMetaMethod::fromSignal(&ChildProcess::stderrLine))) {
    for (const auto& line : std::exchange(m_heldStderr, {})) emit stderrLine(line);
  }
  if (m_finishHeld && isSignalConnected(QMetaMethod::fromSignal(&ChildProcess::finished))) {
    m_finishHeld = false;
    emit finished(*m_exitCode, m_crashed);
  }
}

void QProcessChildProcess::onFinished(int code, QProcess::ExitStatus status) {
  if (m_exitCode) return;
  readStdout();
  readStderr();
  if (auto rest = m_stdout.finish()) hold(m_heldStdout, *rest);
  if (auto rest = m_stderr.finish()) hold(m_heldStderr, *rest);
  m_crashed = status == QProcess::CrashExit;
  m_exitCode = m_crashed ? -1 : code;
  m_finishHeld = true;
  deliver();
}

}  // namespace tamrik


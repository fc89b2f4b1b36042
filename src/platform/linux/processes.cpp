#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <csignal>

#include "platform/host_processes.h"
#include "platform/qprocess_command_runner.h"

namespace tamrik {

namespace {

QByteArray readFileBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace

QList<HostProcessInfo> listHostProcesses() {
  QList<HostProcessInfo> result;
  const QDir proc(QStringLiteral("/proc"));
  for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    if (!ok || pid <= 0) continue;
    const QString base = QStringLiteral("/proc/") + entry;
    const QByteArray stat = readFileBytes(base + QStringLiteral("/stat"));
    if (stat.isEmpty()) continue;  // ended meanwhile
    HostProcessInfo info;
    info.pid = pid;
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open < 0 || close < open) continue;
    const QString comm = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
    const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
    if (rest.size() < 2) continue;
    const char state = rest[0].isEmpty() ? '?' : rest[0][0];
    if (state == 'Z' || state == 'X') continue;  // already ended, waiting to be reaped
    info.parentPid = rest[1].toLongLong();
    QString exe = QFileInfo(base + QStringLiteral("/exe")).symLinkTarget();
    if (exe.endsWith(QStringLiteral(" (deleted)"))) exe.chop(10);
    info.executablePath = exe;
    QByteArray cmdline = readFileBytes(base + QStringLiteral("/cmdline"));
    while (cmdline.endsWith('\0')) cmdline.chop(1);
    cmdline.replace('\0', ' ');
    info.commandLine = QString::fromUtf8(cmdline);
    info.name = exe.isEmpty() ? comm : QFileInfo(exe).fileName();
    result.append(info);
  }
  return result;
}

bool processHasEnded(qint64 pid) {
  if (pid <= 0) return false;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  // "pid (name) S ...": the state follows the name, which may hold blanks and ")".
  const qsizetype close = text.lastIndexOf(')');
  return close >= 0 && text.mid(close + 2, 1) == "Z";
}

// The child asks for SIGKILL when its parent goes. That signal follows the
// forking *thread*, so it is only asked for when the main thread (which lives
// as long as the process) forks; and a parent that died before the request took
// effect is caught by its pid.
void tieChildBeforeStart(QProcess& process) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) {
    // Tied to a thread that may end before the process, the child would die
    // with that thread instead; it is started untied, and says so.
    qWarning("A long-running child started off the main thread does not end with this process: %s",
             qPrintable(process.program()));
    return;
  }
  const pid_t parent = ::getpid();
  process.setChildProcessModifier([parent] {
    // Between fork and exec: only async-signal-safe calls.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  });
}

void tieChildAfterStart(QProcess&) {}

}  // namespace tamrik

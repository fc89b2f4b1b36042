/*
 * Prints memory figures to stderr at the window's first frame, then quits the application after a
 * delay read from the environment. The frame handler acts only once: it arms a single-shot timer
 * that prints the figures again and exits.
 */
#include "app/diagnostics/first_frame_exit.h"

#include <QCoreApplication>
#include <QFile>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>
#include <malloc.h>

namespace tamrik {

namespace {

// The resident-set lines of /proc/self/status and the heap in use, in KiB.
QByteArray memoryLine() {
  QByteArray out;
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("VmRSS") || line.startsWith("RssAnon") || line.startsWith("RssFile") ||
          line.startsWith("RssShmem")) {
        // simplified() collapses the runs of spaces, so "VmRSS:   1234 kB" ends up as "VmRSS:
        // 1234".
        out += line.simplified().replace(" kB", "") + " ";
      }
    }
  }
  const struct mallinfo2 heap = mallinfo2();
  out += "heap_in_use: " + QByteArray::number(qulonglong(heap.uordblks / 1024)) +
         " heap_mapped: " + QByteArray::number(qulonglong(heap.hblkhd / 1024)) + " (KiB)";
  return out;
}

}  // namespace

void quitAfterFirstFrameIfAsked(QQuickWindow* window) {
  if (!window || !qEnvironmentVariableIsSet("TAMRIK_QUIT_AFTER_FIRST_FRAME")) return;
  const int after = qEnvironmentVariableIntValue("TAMRIK_QUIT_AFTER_FIRST_FRAME");
  // frameSwapped fires on every frame; the shared flag makes only the first one act.
  auto seen = std::make_shared<bool>(false);
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [seen, after] {
        if (*seen) return;
        *seen = true;
        std::fprintf(stderr, "first frame: %s\n", memoryLine().constData());
        // A negative value is clamped to 0, so the quit fires on the next pass of the event loop.
        QTimer::singleShot(std::max(after, 0), QCoreApplication::instance(), [] {
          std::fprintf(stderr, "quitting: %s\n", memoryLine().constData());
          QCoreApplication::exit(0);
        });
      },
      Qt::QueuedConnection);
}

}  // namespace tamrik

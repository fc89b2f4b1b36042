// The window thread with many servers, as a person sees it: the home page with
// its map (the page a person sees at start) and the server list over the real
// controller, its real prober and loopback servers. It imports a subscription of
// N servers, waits for the import's latency sweep, runs the list's background
// re-sweep, then scrolls the list by wheel notches, one every 16 ms, then step
// by step with each next step as soon as the last one's frame is drawn, and a
// bare list of N rows the same ways (the baseline, in the same run). A timer on the
// window thread ticking every 2 ms notes every gap between its ticks. Printed:
// the longest gaps of each phase and where the longest went (the signals of the
// controller, the view models and the list and marker models, each with every
// slot it ran, QML's included; the parts of the frames; the rest), the sweep's
// duration, the frame times of both scrolls, and the memory (resident, and the
// heap's own count of what is in use and what it holds free).
//
//   tamrik-bench-ui N               the pages, the home page's map shown under the list
//                                   (its markers follow every change; its frames cost more)
//                                   until the scrolls, which run on the list's page alone
//                                   as the shell shows it (the home page hidden)
//   tamrik-bench-ui N --map-under-list  the scrolls with the home page still drawn under the list
//   tamrik-bench-ui N --map-hidden  the same with the home page alive but hidden, as the
//                                   shell keeps it behind another page
//   tamrik-bench-ui N --import-only the import's stalls alone (no sweeps, no scrolls)
//   tamrik-bench-ui N --connect     after the import and its sweep, a click on the list's
//                                   connect button (the stand-in core behind the runtime):
//                                   the longest stalls from the click to "Connected"
//   tamrik-bench-ui N --ascii       the subscription's names in plain ASCII ("NL 1"; the
//                                   second row: real names carry flags and other scripts)
//   tamrik-bench-ui --bare-list N   the baseline alone
//   tamrik-bench-ui --start APP [BASE_APP] [--bare BARE_WINDOW] [--runs R] [--counts 60,100000]
//                                   whole-process start-up figures (start_figures.cpp)
//
// Run it on a virtual display with the software renderer:
//   QT_QUICK_BACKEND=software QT_QPA_PLATFORM=xcb xvfb-run -a tamrik-bench-ui 10000
// (QT_QPA_UPDATE_IDLE_TIME=0 lets the stepped scroll draw without the
// platform's few milliseconds between a request for a frame and the frame).
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <numeric>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>
#include <malloc.h>
#include <memory>
#include <vector>

#include "app/l10n/app_localizations_model.h"
#include "common/async.h"
#include "controller_harness.h"
#include "../subscription_feed.h"
#include "start_figures.h"
#include "ui/controller/profile_adapter.h"
#include "ui/map/home_map_item.h"
#include "ui/qml_setup.h"
#include "ui/router/app_view_context.h"
#include "ui/servers/server_list_view_model.h"

// The signal spy of Qt Core (exported, declared in its private headers): hooks
// called around every signal emission.
struct QSignalSpyCallbackSet {
  using BeginCallback = void (*)(QObject* caller, int signalOrMethodIndex, void** argv);
  using EndCallback = void (*)(QObject* caller, int signalOrMethodIndex);
  BeginCallback signal_begin_callback;
  BeginCallback slot_begin_callback;
  EndCallback signal_end_callback;
  EndCallback slot_end_callback;
};
Q_CORE_EXPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callbackSet);

namespace {

using namespace std::chrono_literals;

// One clock for the gaps and the spans, in nanoseconds since the run began.
QElapsedTimer& runClock() {
  static QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return clock;
}

// Where the run's clock began, in nanoseconds of CLOCK_MONOTONIC.
qint64 runClockStartNs() {
  static const qint64 start = [] {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 ns = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    return ns - runClock().nsecsElapsed();
  }();
  return start;
}

// Gaps between the ticks of a 2 ms timer on this thread, each noted with the
// phase it ended in; of each phase the longest one is kept with where it lay.
class GapWatch : public QObject {
 public:
  struct Gap {
    qint64 fromNs = 0;
    qint64 toNs = 0;
    qint64 ms() const { return (toNs - fromNs) / 1000000; }
  };
  GapWatch() {
    m_last = runClock().nsecsElapsed();
    m_timer.setInterval(2);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
      const qint64 now = runClock().nsecsElapsed();
      const Gap gap{m_last, now};
      m_last = now;
      auto& longest = m_longest[m_phase];
      longest.push_back(gap);
      std::sort(longest.begin(), longest.end(), [](const Gap& a, const Gap& b) { return a.ms() > b.ms(); });
      if (longest.size() > 3) longest.resize(3);
      if (gap.ms() > 50) ++m_over50[m_phase];
      if (gap.ms() >= kNotedMs) m_noted.push_back({m_phase, gap});
      if (!m_next.isEmpty()) phase(std::exchange(m_next, QString()));
    });
    m_timer.start();
  }
  void phase(const QString& name) {
    m_phase = name;
    m_order.removeAll(name);
    m_order.append(name);
  }
  // The phase that begins once the gap under way has ended: what ran up to the
  // switch without a tick in between (the tail of an awaited call, say) still
  // counts to the phase it belongs to.
  void phaseFromNextTick(const QString& name) { m_next = name; }
  void print(QTextStream& out) const {
    for (const QString& name : m_order) {
      out << "gaps " << name << ": longest";
      for (const Gap& g : m_longest.value(name)) out << ' ' << g.ms() << " ms";
      out << "; over 50 ms: " << m_over50.value(name) << "\n";
    }
  }
  std::optional<Gap> longest(const QString& phase) const {
    const auto gaps = m_longest.value(phase);
    if (gaps.empty()) return std::nullopt;
    return gaps.front();
  }
  // The three longest of a phase, longest first.
  std::vector<Gap> longestGaps(const QString& phase) const { return m_longest.value(phase); }
  // Every gap of kNotedMs or more, with its phase, in order.
  static constexpr qint64 kNotedMs = 8;
  const std::vector<std::pair<QString, Gap>>& noted() const { return m_noted; }

 private:
  qint64 m_last = 0;
  QTimer m_timer;
  QString m_phase = QStringLiteral("start");
  QString m_next;
  QStringList m_order{QStringLiteral("start")};
  QHash<QString, std::vector<Gap>> m_longest;
  QHash<QString, int> m_over50;
  std::vector<std::pair<QString, Gap>> m_noted;
};

// What the window thread did, as nested spans: the emissions of the signals of
// a few chosen objects (the controller, the view models, the list and marker
// models: each span holds every slot the signal ran, QML's included) and the
// parts of each frame (polish, sync, render, flush). Time in a span less its
// nested spans is that span's own.
class SpanTrace {
 public:
  struct Span {
    int what;
    qint64 fromNs;
    qint64 toNs;
    qint64 nestedNs;  // time in spans nested in this one
  };
  static SpanTrace& instance() {
    static SpanTrace trace;
    return trace;
  }
  int kind(const QString& name) {
    m_names.append(name);
    return static_cast<int>(m_names.size()) - 1;
  }
  void watch(const QObject* sender, int what) { m_senders.insert(sender, what); }
  QString name(int what) const { return m_names.value(what); }
  int kinds() const { return static_cast<int>(m_names.size()); }

  void begin(int what) {
    if (!m_on) return;
    m_open.push_back({what, runClock().nsecsElapsed(), 0, 0});
  }
  // Ends the innermost open span if it is of that kind.
  void end(int what) {
    if (!m_on || m_open.empty() || m_open.back().what != what) return;
    Span span = m_open.back();
    m_open.pop_back();
    span.toNs = runClock().nsecsElapsed();
    if (!m_open.empty()) m_open.back().nestedNs += span.toNs - span.fromNs;
    m_done.push_back(span);
  }
  // Whole spans only: an open one at a window's edge is cut to it.
  void start() { m_on = true; }
  void stop() {
    m_on = false;
    m_open.clear();
  }
  // Own time of each kind of span within [fromNs, toNs], in nanoseconds.
  std::vector<qint64> ownTimes(qint64 fromNs, qint64 toNs) const {
    std::vector<qint64> own(static_cast<std::size_t>(kinds()), 0);
    for (const Span& s : m_done) {
      if (s.toNs <= fromNs || s.fromNs >= toNs) continue;
      const qint64 whole = s.toNs - s.fromNs;
      const qint64 inside = std::min(s.toNs, toNs) - std::max(s.fromNs, fromNs);
      // A span cut by the window's edge keeps its share of its own time.
      own[static_cast<std::size_t>(s.what)] += whole > 0 ? (whole - s.nestedNs) * inside / whole : 0;
    }
    return own;
  }

  // The signal spy's hooks, called for every emission in the process.
  static void onSignalBegin(QObject* caller, int, void**) {
    SpanTrace& t = instance();
    if (!t.m_on || QThread::currentThread() != t.m_thread) return;
    const auto it = t.m_senders.constFind(caller);
    t.m_stackOfSignals.push_back(it != t.m_senders.cend());
    if (it != t.m_senders.cend()) t.begin(*it);
  }
  static void onSignalEnd(QObject* caller, int) {
    SpanTrace& t = instance();
    if (!t.m_on || QThread::currentThread() != t.m_thread || t.m_stackOfSignals.empty()) return;
    const bool watched = t.m_stackOfSignals.back();
    t.m_stackOfSignals.pop_back();
    if (watched) t.end(*t.m_senders.constFind(caller));
  }

 private:
  SpanTrace() : m_thread(QThread::currentThread()) {}
  QThread* m_thread;
  bool m_on = false;
  QStringList m_names;
  QHash<const QObject*, int> m_senders;
  std::vector<Span> m_open;
  std::vector<bool> m_stackOfSignals;
  std::vector<Span> m_done;
};

// Times each frame's parts on the window thread, as spans. The software render
// loop draws a frame on the window's update request: polish (up to
// afterAnimating), sync, render, then the flush to the display.
class FrameParts : public QObject {
 public:
  explicit FrameParts(QQuickWindow* window) : m_window(window) {
    SpanTrace& t = SpanTrace::instance();
    m_polish = t.kind(QStringLiteral("frame: polish (layouts, delegates made, text laid out)"));
    const int sync = t.kind(QStringLiteral("frame: sync (scene graph nodes)"));
    const int render = t.kind(QStringLiteral("frame: render (software rasterising)"));
    const int flush = t.kind(QStringLiteral("frame: flush to the display"));
    window->installEventFilter(this);
    const auto on = [window](auto signal, auto step) {
      QObject::connect(window, signal, window, step, Qt::DirectConnection);
    };
    on(&QQuickWindow::afterAnimating, [this] { SpanTrace::instance().end(m_polish); });
    on(&QQuickWindow::beforeSynchronizing, [sync] { SpanTrace::instance().begin(sync); });
    on(&QQuickWindow::afterSynchronizing, [sync] { SpanTrace::instance().end(sync); });
    on(&QQuickWindow::beforeRendering, [render] { SpanTrace::instance().begin(render); });
    on(&QQuickWindow::afterRendering, [render, flush] {
      SpanTrace::instance().end(render);
      SpanTrace::instance().begin(flush);
    });
    on(&QQuickWindow::afterFrameEnd, [flush] { SpanTrace::instance().end(flush); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_window && event->type() == QEvent::UpdateRequest) SpanTrace::instance().begin(m_polish);
    return false;
  }

 private:
  QQuickWindow* m_window;
  int m_polish = -1;
};

// Where a gap went.
void printBreakdown(QTextStream& out, const GapWatch::Gap& gap, const QString& what) {
  const SpanTrace& t = SpanTrace::instance();
  const std::vector<qint64> own = t.ownTimes(gap.fromNs, gap.toNs);
  qint64 covered = 0;
  // On the monotonic clock too, to find the gap in a profile (perf record -k CLOCK_MONOTONIC).
  const auto monotonic = [](qint64 ns) { return QString::number(double(runClockStartNs() + ns) / 1e9, 'f', 6); };
  out << what << ", " << gap.ms() << " ms (monotonic " << monotonic(gap.fromNs) << " to " << monotonic(gap.toNs)
      << " s):\n";
  for (int k = 0; k < t.kinds(); ++k) {
    const qint64 ns = own[static_cast<std::size_t>(k)];
    covered += ns;
    if (ns >= 500000) out << "  " << QString::number(double(ns) / 1e6, 'f', 1) << " ms  " << t.name(k) << "\n";
  }
  out << "  " << QString::number(double(gap.toNs - gap.fromNs - covered) / 1e6, 'f', 1)
      << " ms  the rest (queued calls, timers, input, the map's inputs)\n";
}

// Of the gaps of some phases, the longest that each part of the work led (took
// the largest share of): the blocks of an import told apart by what made them
// (the map's markers, the list's rows, a frame).
void printLeaders(QTextStream& out, const GapWatch& gaps, const QStringList& phases) {
  const SpanTrace& t = SpanTrace::instance();
  std::vector<qint64> longest(static_cast<std::size_t>(t.kinds()) + 1, 0);  // the last: the rest
  for (const auto& [phase, gap] : gaps.noted()) {
    if (!phases.contains(phase)) continue;
    std::vector<qint64> own = t.ownTimes(gap.fromNs, gap.toNs);
    own.push_back(gap.toNs - gap.fromNs - std::accumulate(own.begin(), own.end(), qint64(0)));
    const auto leader = static_cast<std::size_t>(std::max_element(own.begin(), own.end()) - own.begin());
    longest[leader] = std::max(longest[leader], gap.toNs - gap.fromNs);
  }
  out << "longest gap led by each part (" << phases.join(QStringLiteral(", ")) << "):\n";
  for (std::size_t k = 0; k < longest.size(); ++k) {
    if (longest[k] == 0) continue;
    const QString name = k < std::size_t(t.kinds()) ? t.name(int(k)) : QStringLiteral("the rest (queued calls, timers, input)");
    out << "  " << longest[k] / 1000000 << " ms  " << name << "\n";
  }
}

// Where the longest gap of a phase went.
void printBreakdown(QTextStream& out, const GapWatch& gaps, const QString& phase) {
  if (const auto gap = gaps.longest(phase)) printBreakdown(out, *gap, QStringLiteral("longest gap of ") + phase);
}

qint64 residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  }
  return -1;
}

// Resident memory, the heap's bytes in use and held free, and what is
// resident once the heap has given back what it can.
QString mib(std::size_t bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1); }

std::size_t heapInUse() {
  const struct mallinfo2 heap = mallinfo2();
  return heap.uordblks + heap.hblkhd;
}

QString memoryLine() {
  const qint64 resident = residentKiB();
  const struct mallinfo2 heap = mallinfo2();
  malloc_trim(0);
  return QStringLiteral("resident memory: %1 MiB; heap in use %2 MiB (%3 MiB of it in mapped blocks), held free %4 MiB; "
                        "resident after giving free heap back: %5 MiB")
      .arg(resident / 1024)
      .arg(mib(heap.uordblks + heap.hblkhd), mib(heap.hblkhd), mib(heap.fordblks))
      .arg(residentKiB() / 1024);
}

void spin(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

template <typename Condition>
bool spinUntil(Condition done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

QObject* findObject(QObject* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QObject* child : root->children()) {
    if (auto* hit = findObject(child, name)) return hit;
  }
  if (auto* item = qobject_cast<QQuickItem*>(root)) {
    for (QQuickItem* child : item->childItems()) {
      if (auto* hit = findObject(child, name)) return hit;
    }
  }
  return nullptr;
}

QQuickItem* findItem(QObject* root, const QString& name) { return qobject_cast<QQuickItem*>(findObject(root, name)); }

// Wheel notches per scroll: at one every 16 ms the list moves for some
// seconds, enough for hundreds of frames.
constexpr int kNotches = 400;

// Scrolls the list down by `notches` wheel notches, one every 16 ms as a quick
// hand on a wheel gives them; gives the times between the frames drawn meanwhile,
// in milliseconds. Each notch carries its own time, as a real one does: the list
// takes the wheel's speed from the times between notches and drops a notch that
// comes at the same time as the one before it.
struct Scrolled {
  std::vector<double> frames;
  double travelled = 0;  // pixels
};

Scrolled scroll(QQuickWindow* window, QQuickItem* list, int notches) {
  const double startY = list->property("contentY").toDouble();
  std::vector<double> frames;
  frames.reserve(static_cast<std::size_t>(notches) * 2);
  QElapsedTimer clock;
  clock.start();
  qint64 last = -1;
  int sent = 0;
  const QPointF at = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
  const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (last >= 0 && sent < notches) frames.push_back(double(now - last) / 1e6);
    last = now;
  });
  QTimer wheel;
  wheel.setTimerType(Qt::PreciseTimer);
  wheel.setInterval(16);
  QObject::connect(&wheel, &QTimer::timeout, window, [&] {
    QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    event.setTimestamp(static_cast<quint64>(runClock().elapsed()) + 1);
    QCoreApplication::sendEvent(window, &event);
    if (++sent >= notches) wheel.stop();
  });
  wheel.start();
  while (sent < notches && clock.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  spin(300ms);  // the last notch's movement settles
  QObject::disconnect(connection);
  return {std::move(frames), list->property("contentY").toDouble() - startY};
}

// The list moved by `steps` steps of kStepPx each, the next step as soon as
// the frame of the one before is on screen: frames as fast as the window can
// draw them, so their times show the rows' own cost (a timed scroll shows
// little but the display's pace while each frame fits in it). Gives each
// step's time from the move to its frame, in milliseconds.
constexpr int kSteps = 600;
constexpr double kStepPx = 24;

Scrolled stepScroll(QQuickWindow* window, QQuickItem* list, int steps) {
  const double startY = list->property("contentY").toDouble();
  std::vector<double> frames;
  frames.reserve(static_cast<std::size_t>(steps));
  int swapped = 0;
  const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++swapped; });
  QElapsedTimer clock;
  for (int i = 0; i < steps; ++i) {
    const int before = swapped;
    clock.start();
    list->setProperty("contentY", list->property("contentY").toDouble() + kStepPx);
    window->update();
    while (swapped == before && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    frames.push_back(double(clock.nsecsElapsed()) / 1e6);
  }
  QObject::disconnect(connection);
  spin(300ms);
  return {std::move(frames), list->property("contentY").toDouble() - startY};
}

struct FrameFigures {
  std::size_t count = 0;
  double median = 0;
  double p95 = 0;
  double max = 0;
  std::ptrdiff_t over40 = 0;
  double travelled = 0;
};

FrameFigures figuresOf(Scrolled scrolled) {
  std::vector<double>& frames = scrolled.frames;
  FrameFigures f;
  f.travelled = scrolled.travelled;
  if (frames.empty()) return f;
  std::sort(frames.begin(), frames.end());
  f.count = frames.size();
  f.median = frames[frames.size() / 2];
  f.p95 = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)];
  f.max = frames.back();
  f.over40 = std::count_if(frames.begin(), frames.end(), [](double t) { return t > 40.0; });
  return f;
}

void printFrames(QTextStream& out, const QString& what, const FrameFigures& f) {
  if (f.count == 0) {
    out << what << ": no frames\n";
    return;
  }
  out << what << ": " << f.count << " frames, median " << QString::number(f.median, 'f', 2) << " ms, p95 "
      << QString::number(f.p95, 'f', 2) << " ms, max " << QString::number(f.max, 'f', 2)
      << " ms, over 40 ms: " << f.over40 << "; " << qRound(f.travelled) << " px down\n";
}

// Both scrolls' figures: the timed one (wheel notches) and the stepped one
// (frames as fast as they are drawn).
struct ScrollFigures {
  FrameFigures timed;
  FrameFigures stepped;
};

// The baseline: a bare list of `rows` rows in a window of the pages' size,
// scrolled the same ways.
ScrollFigures bareListFrames(int rows) {
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(QStringLiteral("import QtQuick\nWindow { width: 1100; height: 720; visible: true\n"
                                   "  ListView { objectName: \"list\"; anchors.fill: parent; model: %1\n"
                                   "    delegate: Text { width: ListView.view.width; height: 56; text: \"Row \" + index } } }\n")
                        .arg(rows)
                        .toUtf8(),
                    QUrl());
  std::unique_ptr<QObject> root(component.create());
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) return {};
  // Shown and drawn once before the first notch.
  bool drawn = false;
  const auto first = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { drawn = true; });
  spinUntil([&] { return drawn; }, 1min);
  QObject::disconnect(first);
  spin(500ms);
  QQuickItem* list = findItem(window->contentItem(), QStringLiteral("list"));
  ScrollFigures figures;
  figures.timed = figuresOf(scroll(window, list, kNotches));
  figures.stepped = figuresOf(stepScroll(window, list, kSteps));
  return figures;
}

// The figures printFrames wrote, read back from the line that starts with `what`.
std::optional<FrameFigures> parseFrames(const QString& said, const QString& what = QStringLiteral("scroll")) {
  const QRegularExpression shape(
      QStringLiteral("^") + QRegularExpression::escape(what) +
      QStringLiteral(R"(: (\d+) frames, median ([\d.]+) ms, p95 ([\d.]+) ms, max ([\d.]+) ms, over 40 ms: (\d+); (-?\d+) px down)"),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = shape.match(said);
  if (!m.hasMatch()) return std::nullopt;
  return FrameFigures{m.captured(1).toULongLong(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                      m.captured(4).toDouble(), m.captured(5).toLongLong(), m.captured(6).toDouble()};
}

// The bare list run by this program in a process of its own.
std::optional<ScrollFigures> bareListInChild(int rows) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--bare-list"), QString::number(rows)});
  if (!child.waitForFinished(5 * 60 * 1000)) {
    child.kill();
    child.waitForFinished();
    return std::nullopt;
  }
  const QString said = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
  const auto timed = parseFrames(said);
  const auto stepped = parseFrames(said, QStringLiteral("stepped scroll"));
  if (!timed || !stepped) {
    std::fprintf(stderr, "the bare list ended with %d and said: %s\n", child.exitCode(), qPrintable(said));
    return std::nullopt;
  }
  return ScrollFigures{*timed, *stepped};
}

int bareList(int rows) {
  QTextStream out(stdout);
  const ScrollFigures figures = bareListFrames(rows);
  printFrames(out, QStringLiteral("scroll"), figures.timed);
  printFrames(out, QStringLiteral("stepped scroll"), figures.stepped);
  return 0;
}

QCoro::Task<int> pages(int count, bool mapShown, bool mapUnderList, bool importOnly, bool connect,
                      tamrik::bench::Names names) {
  QTextStream out(stdout);
  GapWatch gaps;
  tamrik::bench::SubscriptionFeed feed;
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  tamrik::probe::ControllerHarness harness;
  std::optional<QString> core;
  if (connect) {
    core = tamrik::probe::ControllerHarness::findStandInCore(QCoreApplication::applicationDirPath() +
                                                            QStringLiteral("/../tools/singbox-standin/sing-box"));
    if (!core) {
      out << "no stand-in core\n";
      co_return 1;
    }
  }
  const bool started = co_await harness.start(core);
  if (!started) co_return 1;
  tamrik::ProfileNotifier& controller = harness.controller();
  tamrik::ProfileAdapter profile(&controller);
  tamrik::AppLocalizationsModel l10n;
  // The pages never reach the network: no basemap and no position lookup.
  tamrik::map::HomeMapItem::setDefaultEndpoints({QString(), {}, home.path()});

  QQmlEngine engine;
  tamrik::ui::registerUiTypes(engine);
  tamrik::ui::installAppViewContext(engine, {.l10n = &l10n, .profile = &profile});
  const qint64 before = residentKiB();

  gaps.phase(QStringLiteral("pages"));
  QElapsedTimer sweepClock;
  qint64 sweepStart = -1;
  qint64 sweepEnd = -1;
  QObject::connect(&controller, &tamrik::ProfileNotifier::stateChanged, &controller, [&] {
    // The import sets its sweep going before it answers: an import-only run
    // counts that to the import.
    if (importOnly) return;
    if (controller.state().isRefreshingPings && sweepStart < 0) {
      sweepStart = sweepClock.elapsed();
      gaps.phase(QStringLiteral("sweep"));
    } else if (!controller.state().isRefreshingPings && sweepStart >= 0 && sweepEnd < 0) {
      sweepEnd = sweepClock.elapsed();
      gaps.phase(QStringLiteral("sweep end"));
    }
  });
  sweepClock.start();
  QQmlComponent component(&engine);
  component.setData(QStringLiteral("import QtQuick\nimport QtQuick.Window\nimport Tamrik\n"
                                   "Window { width: 1100; height: 720; visible: true; color: Theme.pageBackground\n"
                                   "  HomeScreen { anchors.fill: parent; visible: %1 }\n"
                                   "  ServerListScreen { anchors.fill: parent } }\n")
                        .arg(mapShown ? QStringLiteral("true") : QStringLiteral("false"))
                        .toUtf8(),
                    QUrl(QString::fromLatin1(tamrik::ui::kQmlModuleUrl) + QStringLiteral("screens/UiBench.qml")));
  std::unique_ptr<QObject> root(component.create());
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) {
    for (const auto& error : component.errors()) out << error.toString() << "\n";
    co_return 1;
  }
  // The app's engine (a QQmlApplicationEngine) hands its window's incubation
  // controller to the engine, so a list makes the rows of its cache buffer a
  // few at a time between frames. A plain engine has none and makes them all
  // at once: the pages get the same as in the app.
  if (!engine.incubationController()) engine.setIncubationController(window->incubationController());
  // The spans of the window thread, from here to the scroll (which runs
  // without them, as the bare list does).
  SpanTrace& trace = SpanTrace::instance();
  tamrik::map::MapMarkerModel* markerModel = nullptr;
  static QSignalSpyCallbackSet spy{&SpanTrace::onSignalBegin, nullptr, &SpanTrace::onSignalEnd, nullptr};
  {
    const int publication = trace.kind(QStringLiteral("publication in C++ (controller, adapter, view models, models)"));
    trace.watch(&controller, publication);
    trace.watch(&profile, publication);
    const int pageBindings = trace.kind(QStringLiteral("page bindings on the view models' properties"));
    const int listRows = trace.kind(QStringLiteral("list rows reacting to the list model (QML, with its data())"));
    const int mapItem = trace.kind(QStringLiteral("map item's property bindings"));
    const int markers = trace.kind(QStringLiteral("map markers made (the marker model's batches, QML's items)"));
    for (const char* name : {"serverListModel", "homeModel"}) {
      QObject* viewModel = findObject(window->contentItem(), QString::fromLatin1(name));
      if (!viewModel) continue;
      trace.watch(viewModel, pageBindings);
      if (auto* rows = viewModel->property("groups").value<QObject*>()) trace.watch(rows, listRows);
    }
    if (auto* map = qobject_cast<tamrik::map::HomeMapItem*>(findObject(window->contentItem(), QStringLiteral("homeMapView")))) {
      trace.watch(map, mapItem);
      trace.watch(map->markers(), markers);
      markerModel = qobject_cast<tamrik::map::MapMarkerModel*>(map->markers());
      // The model's batches, whole: what it does ahead of a marker's item
      // (its name's new characters laid out) is the markers' too.
      if (markerModel) {
        for (QTimer* batches : markerModel->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) trace.watch(batches, markers);
      }
    }
  }
  const FrameParts frameParts(window);
  runClockStartNs();
  qt_register_signal_spy_callbacks(&spy);
  trace.start();
  // The pages drawn first and the feed's body made: neither is the import's.
  feed.prepare(count, names);
  spin(1000ms);
  gaps.phase(QStringLiteral("import"));
  const tamrik::ImportResult imported = co_await controller.importVlessSourceDetailed(feed.url(count, names));
  if (!imported.success) {
    out << imported.message << "\n";
    co_return 1;
  }
  if (importOnly) {
    // The window thread's longest stalls while the servers come in (to the end
    // of the gap in which the import answered: the latency sweep it starts is
    // set up before it answers), and after it while the map's markers come.
    gaps.phaseFromNextTick(QStringLiteral("after the import"));
    // Until the map's markers have all come (a few each frame), and half a second more.
    spinUntil([&] { return !markerModel || markerModel->pendingCount() == 0; }, 1min);
    spin(500ms);
    gaps.print(out);
    printLeaders(out, gaps, {QStringLiteral("import"), QStringLiteral("after the import")});
    printBreakdown(out, gaps, QStringLiteral("import"));
    for (const char* phase : {"import", "after the import"}) {
      const std::vector<GapWatch::Gap> longest = gaps.longestGaps(QString::fromLatin1(phase));
      for (std::size_t i = std::string_view(phase) == "import" ? 1 : 0; i < longest.size(); ++i) {
        if (longest[i].ms() < 20) break;
        printBreakdown(out, longest[i], QStringLiteral("gap %1 of %2").arg(i + 1).arg(QString::fromLatin1(phase)));
      }
    }
    co_return 0;
  }
  // The import's own sweep (the list's first-frame refresh is skipped while it runs).
  spinUntil([&] { return sweepEnd >= 0; }, 10min);
  spin(1500ms);
  out << "sweep of " << count << ": " << (sweepEnd - sweepStart) << " ms\n";

  auto* list = findItem(window->contentItem(), QStringLiteral("serverListView"));
  auto* vm = qobject_cast<tamrik::ui::ServerListViewModel*>(
      findItem(window->contentItem(), QStringLiteral("serverListScreen"))->property("model").value<QObject*>());
  if (!list || !vm) {
    out << "the server list is missing\n";
    co_return 1;
  }
  if (connect) {
    // The click as the button gives it, and the window thread until the state
    // says connected (to the end of the gap in which it did).
    gaps.phase(QStringLiteral("connect"));
    QElapsedTimer clock;
    clock.start();
    // What the button runs.
    std::optional<QString> failure;
    bool answered = false;
    auto click = [&]() -> QCoro::Task<> {
      failure = co_await controller.toggleConnection();
      answered = true;
    };
    auto clicked = click();
    const bool connected = spinUntil(
        [&] { return answered || controller.state().connectionState == tamrik::VpnConnectionState::connected; }, 2min) &&
                           controller.state().connectionState == tamrik::VpnConnectionState::connected;
    const qint64 connectMs = clock.elapsed();
    gaps.phaseFromNextTick(QStringLiteral("connected"));
    spin(300ms);
    if (!connected) {
      out << "not connected: " << failure.value_or(QStringLiteral("no answer")) << "\n";
      co_return 1;
    }
    out << "click to connected: " << connectMs << " ms\n";
    gaps.print(out);
    printBreakdown(out, gaps, QStringLiteral("connect"));
    co_await controller.disconnect();
    co_return 0;
  }
  gaps.phase(QStringLiteral("re-sweep"));
  QElapsedTimer resweep;
  resweep.start();
  vm->_onAutoPingTick();
  spinUntil([&] { return !vm->backgroundSweepRunning(); }, 10min);
  const qint64 resweepMs = resweep.elapsed();
  gaps.phase(QStringLiteral("re-sweep end"));
  spin(1500ms);
  out << "re-sweep of " << count << ": " << resweepMs << " ms\n";

  trace.stop();
  qt_register_signal_spy_callbacks(nullptr);
  // A person scrolls the list on its own page: the shell then shows the list's
  // branch alone and hides the home page (its map kept alive, not drawn), as a
  // stack hides the pages a page covers. `--map-under-list` keeps it drawn
  // under the list, the cost of a covered page that stayed visible.
  if (!mapUnderList) {
    if (auto* home = findItem(window->contentItem(), QStringLiteral("homeScreen"))) home->setVisible(false);
    spin(500ms);
  }
  gaps.phase(QStringLiteral("scroll"));
  const FrameFigures scrolled = figuresOf(scroll(window, list, kNotches));
  const FrameFigures stepped = figuresOf(stepScroll(window, list, kSteps));
  gaps.phase(QStringLiteral("idle"));
  spin(500ms);
  const QString memory = memoryLine();
  // The first group closed and opened again: a screenful of rows made afresh
  // (their pictures and fonts already loaded), as on coming back to the list.
  if (auto* rows = qobject_cast<QAbstractItemModel*>(vm->groupsObject())) {
    const int groupIdRole = rows->roleNames().key(QByteArrayLiteral("groupId"), -1);
    const QString groupId = rows->data(rows->index(0, 0), groupIdRole).toString();
    qt_register_signal_spy_callbacks(&spy);
    trace.start();
    gaps.phase(QStringLiteral("group closed"));
    vm->toggleGroup(groupId);
    spin(500ms);
    gaps.phase(QStringLiteral("group opened"));
    vm->toggleGroup(groupId);
    spin(500ms);
    trace.stop();
    qt_register_signal_spy_callbacks(nullptr);
  }
  gaps.phase(QStringLiteral("bare list"));
  // The baseline in the same run: this program again, alone on the display once
  // the pages' window is gone (a second window in this process is not drawn
  // as steadily by the software render loop).
  window->hide();
  const std::optional<ScrollFigures> bare = bareListInChild(count);
  printFrames(out, QStringLiteral("scroll"), scrolled);
  printFrames(out, QStringLiteral("stepped scroll"), stepped);
  if (bare) {
    printFrames(out, QStringLiteral("scroll of a bare list"), bare->timed);
    printFrames(out, QStringLiteral("stepped scroll of a bare list"), bare->stepped);
    if (bare->timed.count > 0 && scrolled.count > 0) {
      out << "scroll against the bare list: median " << QString::number(scrolled.median / bare->timed.median, 'f', 2)
          << "x, p95 " << QString::number(scrolled.p95 / bare->timed.p95, 'f', 2) << "x\n";
    }
    if (bare->stepped.count > 0 && stepped.count > 0 && stepped.median > 0 && bare->stepped.median > 0) {
      // Frames per second as fast as each draws, the list's against the bare one's.
      out << "stepped scroll: " << QString::number(1000 / stepped.median, 'f', 1) << " fps against the bare list's "
          << QString::number(1000 / bare->stepped.median, 'f', 1) << ": "
          << QString::number(bare->stepped.median / stepped.median, 'f', 2) << "x\n";
    }
  } else {
    out << "scroll of a bare list: the baseline did not run\n";
  }
  gaps.print(out);
  // The import and the sweep it starts: the markers come during both.
  printLeaders(out, gaps, {QStringLiteral("import"), QStringLiteral("sweep"), QStringLiteral("sweep end")});
  for (const char* phase : {"import", "sweep", "sweep end", "re-sweep", "re-sweep end", "group opened"}) {
    printBreakdown(out, gaps, QString::fromLatin1(phase));
  }
  out << memory << " (" << before / 1024 << " MiB resident before the import)\n";
  // What the pages hold (their view models, list and marker models and QML
  // items), apart from the controller, which stays: the heap without them.
  const std::size_t withPages = heapInUse();
  root.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  engine.collectGarbage();
  const std::size_t withoutPages = heapInUse();
  out << "heap in use without the pages: " << mib(withoutPages) << " MiB (the pages held " << mib(withPages - withoutPages)
      << " MiB)\n";
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() == 2 && args[0] == QStringLiteral("--bare-list")) return bareList(args[1].toInt());
  if (!args.isEmpty() && args[0] == QStringLiteral("--start")) return tamrik::bench::startFigures(args.mid(1));
  QStringList rest = args;
  rest.removeAll(QStringLiteral("--map-shown"));  // the default
  const bool mapShown = rest.removeAll(QStringLiteral("--map-hidden")) == 0;
  const bool mapUnderList = rest.removeAll(QStringLiteral("--map-under-list")) > 0;
  const bool importOnly = rest.removeAll(QStringLiteral("--import-only")) > 0;
  const bool connect = rest.removeAll(QStringLiteral("--connect")) > 0;
  const auto names = rest.removeAll(QStringLiteral("--ascii")) > 0 ? tamrik::bench::Names::ascii
                                                                    : tamrik::bench::Names::realistic;
  if (rest.size() != 1 || rest[0].toInt() < 1) {
    std::fprintf(stderr, "usage: tamrik-bench-ui N [--map-hidden | --map-under-list] [--import-only | --connect] [--ascii] | --bare-list N | "
                         "--start APP [BASE_APP] ...\n");
    return 2;
  }
  int code = 1;
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    code = co_await pages(rest[0].toInt(), mapShown, mapUnderList, importOnly, connect, names);
    done = true;
    QCoreApplication::quit();
  };
  auto task = run();
  if (!done) app.exec();
  return code;
}

// The window thread with many servers, as a person sees it: the home page (alive
// but hidden, as the shell keeps it) and the server list over the real
// controller, its real prober and loopback servers. It imports a subscription of
// N servers, waits for the import's latency sweep, runs the list's background
// re-sweep, then scrolls the list by wheel notches, each sent once the previous
// frame is on screen. A timer on the window thread ticking every 2 ms notes
// every gap between its ticks; the longest gaps of each phase, the sweep's
// duration, the frame times of the scroll and the resident memory are printed.
//
//   tamrik-bench-ui N               the pages
//   tamrik-bench-ui --bare-list N   the baseline: a bare list of N rows, scrolled the same way
//
// Run it on a virtual display with the software renderer:
//   QT_QUICK_BACKEND=software QT_QPA_PLATFORM=xcb xvfb-run -a tamrik-bench-ui 10000
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/l10n/app_localizations_model.h"
#include "common/async.h"
#include "controller_harness.h"
#include "../subscription_feed.h"
#include "ui/controller/profile_adapter.h"
#include "ui/map/home_map_item.h"
#include "ui/qml_setup.h"
#include "ui/servers/server_list_view_model.h"

namespace {

using namespace std::chrono_literals;

// Gaps between the ticks of a 2 ms timer on this thread, each noted with the
// phase it ended in.
class GapWatch : public QObject {
 public:
  GapWatch() {
    m_clock.start();
    m_last = 0;
    m_timer.setInterval(2);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
      const qint64 now = m_clock.elapsed();
      const qint64 gap = now - m_last;
      m_last = now;
      auto& longest = m_longest[m_phase];
      longest.push_back(gap);
      std::sort(longest.rbegin(), longest.rend());
      if (longest.size() > 3) longest.resize(3);
      if (gap > 50) ++m_over50[m_phase];
    });
    m_timer.start();
  }
  void phase(const QString& name) {
    m_phase = name;
    m_order.removeAll(name);
    m_order.append(name);
  }
  void print(QTextStream& out) const {
    for (const QString& name : m_order) {
      out << "gaps " << name << ": longest";
      for (const qint64 g : m_longest.value(name)) out << ' ' << g << " ms";
      out << "; over 50 ms: " << m_over50.value(name) << "\n";
    }
  }

 private:
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  QTimer m_timer;
  QString m_phase = QStringLiteral("start");
  QStringList m_order{QStringLiteral("start")};
  QHash<QString, std::vector<qint64>> m_longest;
  QHash<QString, int> m_over50;
};

qint64 residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  }
  return -1;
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

QQuickItem* findItem(QObject* root, const QString& name) {
  if (!root) return nullptr;
  if (auto* item = qobject_cast<QQuickItem*>(root); item && item->objectName() == name) return item;
  for (QObject* child : root->children()) {
    if (auto* hit = findItem(child, name)) return hit;
  }
  if (auto* item = qobject_cast<QQuickItem*>(root)) {
    for (QQuickItem* child : item->childItems()) {
      if (auto* hit = findItem(child, name)) return hit;
    }
  }
  return nullptr;
}

// Scrolls the list down by `notches` wheel notches, one every 16 ms as a quick
// hand on a wheel gives them; gives the times between the frames drawn meanwhile,
// in milliseconds.
std::vector<double> scroll(QQuickWindow* window, QQuickItem* list, int notches) {
  std::vector<double> frames;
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
    QCoreApplication::sendEvent(window, &event);
    if (++sent >= notches) wheel.stop();
  });
  wheel.start();
  while (sent < notches && clock.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  spin(300ms);  // the last notch's movement settles
  QObject::disconnect(connection);
  return frames;
}

void printFrames(QTextStream& out, std::vector<double> frames) {
  if (frames.empty()) {
    out << "scroll: no frames\n";
    return;
  }
  std::sort(frames.begin(), frames.end());
  const double median = frames[frames.size() / 2];
  const double p95 = frames[std::min(frames.size() - 1, frames.size() * 95 / 100)];
  const auto over40 = std::count_if(frames.begin(), frames.end(), [](double f) { return f > 40.0; });
  out << "scroll: " << frames.size() << " frames, median " << QString::number(median, 'f', 2) << " ms, p95 "
      << QString::number(p95, 'f', 2) << " ms, max " << QString::number(frames.back(), 'f', 2)
      << " ms, over 40 ms: " << over40 << "\n";
}

int bareList(int rows) {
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
  if (!window) return 1;
  spin(500ms);
  QTextStream out(stdout);
  printFrames(out, scroll(window, findItem(window->contentItem(), QStringLiteral("list")), 150));
  return 0;
}

QCoro::Task<int> pages(int count) {
  QTextStream out(stdout);
  GapWatch gaps;
  tamrik::bench::SubscriptionFeed feed;
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  tamrik::probe::ControllerHarness harness;
  if (!co_await harness.start(std::nullopt)) co_return 1;
  tamrik::ProfileNotifier& controller = harness.controller();
  tamrik::ProfileAdapter profile(&controller);
  tamrik::AppLocalizationsModel l10n;
  // The pages never reach the network: no basemap and no position lookup.
  tamrik::map::HomeMapItem::setDefaultEndpoints({QString(), {}, home.path()});

  QQmlEngine engine;
  tamrik::ui::registerUiTypes(engine);
  engine.rootContext()->setContextProperty(QStringLiteral("profile"), &profile);
  engine.rootContext()->setContextProperty(QString::fromLatin1(tamrik::AppLocalizations::kContextProperty), &l10n);
  const qint64 before = residentKiB();

  gaps.phase(QStringLiteral("import"));
  QElapsedTimer sweepClock;
  qint64 sweepStart = -1;
  qint64 sweepEnd = -1;
  QObject::connect(&controller, &tamrik::ProfileNotifier::stateChanged, &controller, [&] {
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
  component.setData(QByteArrayLiteral("import QtQuick\nimport QtQuick.Window\nimport theme\nimport \"../screens\"\n"
                                      "Window { width: 1100; height: 720; visible: true; color: Theme.pageBackground\n"
                                      "  HomeScreen { anchors.fill: parent; visible: false }\n"
                                      "  ServerListScreen { anchors.fill: parent } }\n"),
                    QUrl(QStringLiteral("qrc:/ui/qml/screens/UiBench.qml")));
  std::unique_ptr<QObject> root(component.create());
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) {
    for (const auto& error : component.errors()) out << error.toString() << "\n";
    co_return 1;
  }
  const tamrik::ImportResult imported = co_await controller.importVlessSourceDetailed(feed.url(count));
  if (!imported.success) {
    out << imported.message << "\n";
    co_return 1;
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
  gaps.phase(QStringLiteral("re-sweep"));
  QElapsedTimer resweep;
  resweep.start();
  vm->_onAutoPingTick();
  spinUntil([&] { return !vm->backgroundSweepRunning(); }, 10min);
  const qint64 resweepMs = resweep.elapsed();
  gaps.phase(QStringLiteral("re-sweep end"));
  spin(1500ms);
  out << "re-sweep of " << count << ": " << resweepMs << " ms\n";

  gaps.phase(QStringLiteral("scroll"));
  printFrames(out, scroll(window, list, 150));
  gaps.phase(QStringLiteral("idle"));
  spin(500ms);
  gaps.print(out);
  out << "resident memory: " << residentKiB() / 1024 << " MiB (" << before / 1024 << " MiB before the import)\n";
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() == 2 && args[0] == QStringLiteral("--bare-list")) return bareList(args[1].toInt());
  if (args.size() != 1 || args[0].toInt() < 1) {
    std::fprintf(stderr, "usage: tamrik-bench-ui N | --bare-list N\n");
    return 2;
  }
  int code = 1;
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    code = co_await pages(args[0].toInt());
    done = true;
    QCoreApplication::quit();
  };
  auto task = run();
  if (!done) app.exec();
  return code;
}

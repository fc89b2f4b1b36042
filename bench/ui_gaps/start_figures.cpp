// Start-up figures of whole application processes, each against its baseline in
// the same run, runs interleaved so that a change in the machine's load falls on
// both sides alike:
//   - a start over a data folder holding N stored servers (a subscription of N
//     imported through the controller into a temporary folder, served again by
//     the loopback feed of this process, so the start's own refresh downloads it
//     again as it would at a user's): time to the first frame, the CPU the
//     process spent until it fell idle, its resident memory then and its peak;
//   - a start over an empty data folder against the bare Qt Quick window: time
//     to the first frame and the resident memory 5 s after it, with its two
//     parts: the process's own (anonymous) pages and the file pages of its
//     program and libraries.
// Each application given is measured; the first is "after", a second one (a
// build of the base commit) "before".
//
//   tamrik-bench-ui --start APP [BASE_APP] [--bare BARE_WINDOW] [--runs R] [--counts 60,100000]
//
// To profile one start by hand, `--seed-only --counts N` seeds the data folders
// as above, prints for each a line of shell assignments of the environment a
// measured start gets, and keeps the feed serving until its standard input
// closes (the folders are removed then):
//   mkfifo f; tamrik-bench-ui --start --seed-only --counts 100000 <f & exec 3>f
//   env $(line printed) TAMRIK_QUIT_AFTER_FIRST_FRAME=15000 valgrind --tool=callgrind APP
#include "start_figures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <map>
#include <unistd.h>
#include <vector>

#include "../subscription_feed.h"
#include "common/async.h"
#include "controller_harness.h"

namespace tamrik::bench {

namespace {

// Where a measured process and the seeding keep their data: a temporary home,
// with every folder the platform paths are taken from inside it, and no session
// bus (the keychain then answers no one, and the owner-only file keeps the
// secrets), so nothing of the user's own is read or written.
QProcessEnvironment environmentFor(const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
  env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // No map tiles and no location look-up: nothing leaves this machine.
  env.insert(QStringLiteral("TAMRIK_MAP_TILE_URL"), QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png"));
  env.insert(QStringLiteral("TAMRIK_LOCATION_URLS"), QString());
  QDir().mkpath(home + QStringLiteral("/run"));
  QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
  return env;
}

void useEnvironment(const QProcessEnvironment& env) {
  for (const QString& key : env.keys()) qputenv(key.toLocal8Bit().constData(), env.value(key).toLocal8Bit());
}

// CPU time of a process (user and system), in milliseconds.
qint64 cpuMs(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // The fields after the command's closing parenthesis; utime and stime are the
  // 14th and 15th of the whole line.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
  return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

qint64 statusKiB(qint64 pid, const QByteArray& field) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
  }
  return -1;
}

struct Start {
  double firstFrameMs = -1;
  double cpuMs = -1;        // until it fell idle
  double idleAtMs = -1;     // when it fell idle, from the start
  double residentMiB = -1;  // when it quit
  double anonMiB = -1;      // of it: the process's own memory (heap, stacks)
  double fileMiB = -1;      // and the pages of its program and libraries
  double peakMiB = -1;
  int threads = -1;  // when it quit
};

// One start of `program`, which quits `quitAfterMs` after its first frame. Idle:
// the last moment its CPU time grew by more than 20 ms within a quarter second.
Start startOnce(const QString& program, const QProcessEnvironment& baseEnv, int quitAfterMs) {
  Start result;
  QProcess child;
  QProcessEnvironment env = baseEnv;
  env.insert(QStringLiteral("TAMRIK_QUIT_AFTER_FIRST_FRAME"), QString::number(quitAfterMs));
  child.setProcessEnvironment(env);
  child.setProgram(program);
  QElapsedTimer clock;
  std::vector<std::pair<qint64, qint64>> samples;  // (ms since start, CPU ms)
  QByteArray errText;
  QEventLoop loop;
  QTimer sampler;
  sampler.setInterval(50);
  QObject::connect(&sampler, &QTimer::timeout, &loop, [&] {
    const qint64 cpu = cpuMs(child.processId());
    if (cpu >= 0) samples.emplace_back(clock.elapsed(), cpu);
  });
  QObject::connect(&child, &QProcess::readyReadStandardError, &loop, [&] {
    errText += child.readAllStandardError();
    if (result.firstFrameMs < 0 && errText.contains("first frame:")) result.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
    if (result.residentMiB < 0 && errText.contains("quitting:")) {
      const qint64 pid = child.processId();
      result.residentMiB = double(statusKiB(pid, "VmRSS")) / 1024.0;
      result.anonMiB = double(statusKiB(pid, "RssAnon")) / 1024.0;
      result.fileMiB = double(statusKiB(pid, "RssFile")) / 1024.0;
      result.peakMiB = double(statusKiB(pid, "VmHWM")) / 1024.0;
      result.threads = int(QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
      const qint64 cpu = cpuMs(pid);
      if (cpu >= 0) samples.emplace_back(clock.elapsed(), cpu);
      // What the quit itself costs is not the start's.
      sampler.stop();
    }
  });
  QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&child, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) loop.quit();
  });
  clock.start();
  child.start();
  sampler.start();
  QTimer::singleShot(std::chrono::minutes(5), &loop, &QEventLoop::quit);
  loop.exec();
  sampler.stop();
  if (child.state() != QProcess::NotRunning) {
    child.kill();
    child.waitForFinished();
  }
  errText += child.readAllStandardError();
  if (child.exitCode() != 0 || result.firstFrameMs < 0) {
    std::fprintf(stderr, "%s did not start cleanly:\n%s\n", qPrintable(program), errText.right(2000).constData());
  }
  if (qEnvironmentVariableIsSet("TAMRIK_BENCH_TRACE")) {
    QString line;
    for (const auto& [at, cpu] : samples) line += QStringLiteral(" %1:%2").arg(at).arg(cpu);
    std::fprintf(stderr, "%s cpu samples (ms since start:cpu ms):%s\n", qPrintable(program), qPrintable(line));
  }
  if (!samples.empty()) {
    result.cpuMs = double(samples.back().second);
    result.idleAtMs = double(samples.front().first);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      std::size_t j = i;
      while (j > 0 && samples[i].first - samples[j - 1].first <= 250) --j;
      if (samples[i].second - samples[j].second > 20) {
        result.idleAtMs = double(samples[i].first);
        result.cpuMs = double(samples[i].second);
      }
    }
  }
  return result;
}

double median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString figure(double v, int decimals = 1) { return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', decimals); }

// Imports a subscription of `count` servers from the feed into the folders of
// the current environment, through the controller over the application's stores.
QCoro::Task<bool> seed(const SubscriptionFeed& feed, int count) {
  tamrik::probe::ControllerHarness harness;
  if (!co_await harness.start(std::nullopt)) co_return false;
  const QString url = feed.url(count);
  const tamrik::ImportResult result = co_await harness.controller().importVlessSourceDetailed(url);
  if (!result.success) std::fprintf(stderr, "seeding %d servers: %s\n", count, qPrintable(result.message));
  co_return result.success;
}

bool seedNow(const SubscriptionFeed& feed, int count) {
  bool ok = false;
  bool done = false;
  QEventLoop loop;
  auto run = [&]() -> QCoro::Task<> {
    ok = co_await seed(feed, count);
    done = true;
    loop.quit();
  };
  auto task = run();
  if (!done) loop.exec();
  return ok;
}

struct Program {
  QString label;
  QString path;
};

using Samples = std::map<QString, std::vector<double>>;

void note(Samples& samples, const QString& key, const Start& s) {
  samples[key + QStringLiteral("|first frame ms")].push_back(s.firstFrameMs);
  samples[key + QStringLiteral("|CPU to idle ms")].push_back(s.cpuMs);
  samples[key + QStringLiteral("|idle at ms")].push_back(s.idleAtMs);
  samples[key + QStringLiteral("|resident MiB")].push_back(s.residentMiB);
  samples[key + QStringLiteral("|  anon MiB")].push_back(s.anonMiB);
  samples[key + QStringLiteral("|  file MiB")].push_back(s.fileMiB);
  samples[key + QStringLiteral("|peak MiB")].push_back(s.peakMiB);
  samples[key + QStringLiteral("|threads")].push_back(s.threads);
}

}  // namespace

int startFigures(const QStringList& args) {
  QStringList rest = args;
  QString bare;
  int runs = 5;
  QList<int> counts{60, 100000};
  bool seedOnly = false;
  for (int i = 0; i < rest.size();) {
    if (rest[i] == QStringLiteral("--seed-only")) {
      seedOnly = true;
      rest.remove(i);
    } else if (rest[i] == QStringLiteral("--bare") && i + 1 < rest.size()) {
      bare = rest[i + 1];
      rest.remove(i, 2);
    } else if (rest[i] == QStringLiteral("--runs") && i + 1 < rest.size()) {
      runs = std::max(1, rest[i + 1].toInt());
      rest.remove(i, 2);
    } else if (rest[i] == QStringLiteral("--counts") && i + 1 < rest.size()) {
      counts.clear();
      for (const QString& c : rest[i + 1].split(u',', Qt::SkipEmptyParts)) counts.append(std::max(1, c.toInt()));
      rest.remove(i, 2);
    } else {
      ++i;
    }
  }
  if (seedOnly ? !rest.isEmpty() : (rest.isEmpty() || rest.size() > 2)) {
    std::fprintf(stderr,
                 "usage: tamrik-bench-ui --start APP [BASE_APP] [--bare BARE_WINDOW] [--runs R] [--counts 60,100000]\n"
                 "       tamrik-bench-ui --start --seed-only [--counts 100000]\n");
    return 2;
  }
  std::vector<Program> programs;
  if (!seedOnly) programs.push_back({QStringLiteral("after"), QFileInfo(rest[0]).absoluteFilePath()});
  if (rest.size() == 2) programs.push_back({QStringLiteral("before"), QFileInfo(rest[1]).absoluteFilePath()});
  QCoreApplication::setOrganizationName(QStringLiteral("Tamrik"));
  QCoreApplication::setApplicationName(QStringLiteral("Tamrik"));

  QTextStream out(stdout);
  SubscriptionFeed feed;
  Samples samples;

  // The stored servers: one data folder per count, seeded once.
  std::vector<std::pair<int, std::unique_ptr<QTemporaryDir>>> folders;
  for (int count : counts) {
    auto home = std::make_unique<QTemporaryDir>();
    const QProcessEnvironment env = environmentFor(home->path());
    useEnvironment(env);
    if (!seedNow(feed, count)) return 1;
    folders.emplace_back(count, std::move(home));
  }
  if (seedOnly) {
    for (const auto& [count, home] : folders) {
      const QProcessEnvironment env = environmentFor(home->path());
      out << count << " stored servers:";
      for (const QString& key : {QStringLiteral("HOME"), QStringLiteral("XDG_DATA_HOME"), QStringLiteral("XDG_CONFIG_HOME"),
                                 QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("XDG_STATE_HOME"),
                                 QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                 QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("TAMRIK_MAP_TILE_URL"),
                                 QStringLiteral("TAMRIK_LOCATION_URLS")})
        out << " " << key << "=" << env.value(key);
      out << "\n";
    }
    out.flush();
    // Serves until standard input closes.
    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
      char buffer[256];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) loop.quit();
    });
    loop.exec();
    return 0;
  }
  // Each program keeps its own cache folder over every data folder: the QML
  // engine caches its compiled files there, and two builds sharing one would each
  // find the other's files stale and compile every file again at each start,
  // which a user's start does not do.
  QTemporaryDir cacheHomes;
  const auto withOwnCache = [&](QProcessEnvironment env, const Program& p) {
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHomes.path() + QLatin1Char('/') + p.label);
    return env;
  };
  // The empty data folder, started once by each program before it is measured
  // (the first start of all makes the local proxy's credentials, and each
  // program's first start fills its cache).
  QTemporaryDir emptyHome;
  const QProcessEnvironment emptyEnv = environmentFor(emptyHome.path());
  for (const Program& p : programs) startOnce(p.path, withOwnCache(emptyEnv, p), 0);
  if (!bare.isEmpty()) startOnce(bare, emptyEnv, 0);

  for (int run = 0; run < runs; ++run) {
    for (const auto& [count, home] : folders) {
      const QProcessEnvironment env = environmentFor(home->path());
      // The first frame and the time until idle; a long enough wait after the
      // first frame that the start's own refresh and sweep are done.
      for (const Program& p : programs) {
        note(samples, p.label + QStringLiteral("|%1 stored servers").arg(count),
             startOnce(p.path, withOwnCache(env, p), 15000));
      }
    }
    for (const Program& p : programs) {
      note(samples, p.label + QStringLiteral("|empty folder"), startOnce(p.path, withOwnCache(emptyEnv, p), 5000));
    }
    if (!bare.isEmpty()) note(samples, QStringLiteral("bare|bare Qt Quick window"), startOnce(bare, emptyEnv, 5000));
    out << "run " << run + 1 << " of " << runs << " done\n";
    out.flush();
  }

  const auto value = [&](const QString& key) {
    auto it = samples.find(key);
    return it == samples.end() ? -1.0 : median(it->second);
  };
  out << "\nmedians of " << runs << " runs (offscreen; CPU to idle: user and system time until it last grew by "
         "20 ms within a quarter second; resident: 5 s after the first frame for the empty folder and the bare "
         "window, 15 s after it for stored servers)\n";
  const QStringList kinds{QStringLiteral("first frame ms"), QStringLiteral("CPU to idle ms"), QStringLiteral("idle at ms"),
                          QStringLiteral("resident MiB"), QStringLiteral("  anon MiB"), QStringLiteral("  file MiB"),
                          QStringLiteral("peak MiB"), QStringLiteral("threads")};
  QStringList scenes;
  for (const auto& [count, home] : folders) scenes.append(QStringLiteral("%1 stored servers").arg(count));
  scenes.append(QStringLiteral("empty folder"));
  for (const QString& scene : scenes) {
    out << "\n" << scene << ":\n";
    for (const QString& kind : kinds) {
      out << "  " << kind.leftJustified(16);
      for (const Program& p : programs) out << "  " << p.label << " " << figure(value(p.label + u'|' + scene + u'|' + kind)).rightJustified(8);
      out << "\n";
    }
  }
  if (!bare.isEmpty()) {
    out << "\nbare Qt Quick window:\n";
    for (const QString& kind : {QStringLiteral("first frame ms"), QStringLiteral("resident MiB"), QStringLiteral("  anon MiB"),
                                QStringLiteral("  file MiB"), QStringLiteral("threads")}) {
      out << "  " << kind.leftJustified(16) << "  " << figure(value(QStringLiteral("bare|bare Qt Quick window|") + kind)) << "\n";
    }
  }
  out << "\nratios:\n";
  for (const Program& p : programs) {
    const auto ratio = [&](const QString& a, const QString& b) {
      const double x = value(a), y = value(b);
      return x < 0 || y <= 0 ? QStringLiteral("-") : QString::number(x / y, 'f', 2) + u'x';
    };
    if (folders.size() >= 2) {
      const QString big = p.label + u'|' + scenes[int(folders.size()) - 1] + QStringLiteral("|first frame ms");
      const QString small = p.label + u'|' + scenes[0] + QStringLiteral("|first frame ms");
      out << "  " << p.label << ": first frame, " << scenes[int(folders.size()) - 1] << " against " << scenes[0] << ": "
          << ratio(big, small) << "\n";
    }
    if (!bare.isEmpty()) {
      out << "  " << p.label << ": first frame against the bare window: "
          << ratio(p.label + QStringLiteral("|empty folder|first frame ms"),
                   QStringLiteral("bare|bare Qt Quick window|first frame ms"))
          << "; resident 5 s later: "
          << ratio(p.label + QStringLiteral("|empty folder|resident MiB"),
                   QStringLiteral("bare|bare Qt Quick window|resident MiB"))
          << "\n";
    }
  }
  return 0;
}

}  // namespace tamrik::bench

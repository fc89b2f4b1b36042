// task NAME [options]: runs one background task once through the dispatcher, as
// the platform's runner would, and prints its answer and the log lines it wrote.
//
// Without --data-dir or --temp the task works on the application's own stores.
// With either, everything (settings, secrets, log) lives in that folder: secrets
// go to an owner-only file there, never to the system keychain, so trying a task
// cannot touch the real settings.

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>
#include <memory>
#include <optional>

#include "app/diagnostics/diagnostics_logger.h"
#include "app/workers/background_task_dispatcher.h"
#include "app/workers/background_task_runner.h"
#include "app/workers/background_task_services.h"
#include "platform/file_secure_store.h"
#include "platform/json_file_key_value_store.h"
#include "probe_commands.h"

namespace {

using namespace tamrik;

// The run's services over the chosen folder; keeps the run's log for printing.
class ProbeServiceFactory final : public BackgroundTaskServiceFactory {
 public:
  // With null folderSecrets the factory defers to the base services over the application's stores;
  // otherwise the logger and preferences are built over the folder.
  ProbeServiceFactory(AppPaths paths, std::shared_ptr<SecureStore> folderSecrets, RemoteConfigSettings settings)
      : BackgroundTaskServiceFactory(paths),
        m_folderSecrets(std::move(folderSecrets)),
        m_settings(std::move(settings)) {}

  // Whichever way it is built, the logger is kept in m_logger, so runOnce can drain and print its
  // entries after the run.
  QCoro::Task<std::shared_ptr<DiagnosticsLogger>> createLogger() override {
    if (!m_folderSecrets) {
      m_logger = co_await BackgroundTaskServiceFactory::createLogger();
    } else {
      m_logger = std::make_shared<DiagnosticsLogger>(*m_folderSecrets, paths().appSupportDir);
      co_await m_logger->init();
    }
    std::shared_ptr<DiagnosticsLogger> logger = m_logger;
    co_return logger;
  }

  QCoro::Task<std::shared_ptr<UserPreferences>> createPreferences(Logger& logger) override {
    if (!m_folderSecrets) {
      std::shared_ptr<UserPreferences> shared = co_await BackgroundTaskServiceFactory::createPreferences(logger);
      co_return shared;
    }
    // Reuses the preferences that folderPreferences built for seeding, so the saved addresses and
    // the run share one instance; that instance was made without this logger.
    if (!m_preferences) {
      m_preferences = std::make_shared<UserPreferences>(JsonFileKeyValueStore::open(paths()), m_folderSecrets, &logger);
    }
    std::shared_ptr<UserPreferences> preferences = m_preferences;
    co_return preferences;
  }

  RemoteConfigSettings remoteConfigSettings() const override { return m_settings; }

  // Null until the run has called createLogger.
  std::shared_ptr<DiagnosticsLogger> logger() const { return m_logger; }
  // The folder's own preferences, for seeding before the run.
  std::shared_ptr<UserPreferences> folderPreferences() {
    // Builds preferences only in folder mode; with the application's own stores this returns null.
    if (!m_preferences && m_folderSecrets) {
      m_preferences = std::make_shared<UserPreferences>(JsonFileKeyValueStore::open(paths()), m_folderSecrets);
    }
    return m_preferences;
  }

 private:
  std::shared_ptr<SecureStore> m_folderSecrets;
  RemoteConfigSettings m_settings;
  std::shared_ptr<DiagnosticsLogger> m_logger;
  std::shared_ptr<UserPreferences> m_preferences;
};

// The parsed command line. options carries the time limit from --limit, and settings carries the
// remote-config fields.
struct TaskArgs {
  QString name;
  std::optional<QString> dataDir;
  bool temporary = false;
  QStringList subscriptions;
  RemoteConfigSettings settings;
  BackgroundTaskOptions options;
};

// Only the first line appears in main's command list; the rest shows with task --help or a usage
// error.
const QString kTaskUsage = QStringLiteral(
    "NAME [--data-dir DIR | --temp] [--subscription URL]... [--source URL]\n"
    "                            [--drive-host HOST] [--allow-loopback-http] [--limit SECONDS]\n"
    "  NAME: subscription_sync_worker, ping_sweep_worker, latency_sync_worker,\n"
    "        google_drive_remote_config_worker\n"
    "  --limit: the run's time limit, building its services included (default 480)\n"
    "  --subscription saves the address list before the run (only with --data-dir or --temp)");

int usage() { return probe::usageError(QStringLiteral("task")); }

std::optional<TaskArgs> parseArgs(const QStringList& args) {
  // The task name must come first; a leading flag is a usage error.
  if (args.isEmpty() || args.first().startsWith(u'-')) return std::nullopt;
  TaskArgs out;
  out.name = args.first();
  // The dispatcher answers yes to a name it does not know, as the runner may
  // pass one; here such a name can only be a typing error.
  const QStringList known{background_task_names::subscriptionSync, background_task_names::pingSweep,
                          background_task_names::latencySync, background_task_names::remoteConfig};
  if (!known.contains(out.name)) return std::nullopt;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& flag = args[i];
    // Flags that take no value are matched before this check, so only value flags fail when they
    // come last; for example, a trailing --limit gives the usage error.
    const bool hasValue = i + 1 < args.size();
    if (flag == u"--temp") {
      out.temporary = true;
    } else if (flag == u"--allow-loopback-http") {
      out.settings.allowPlainHttpOnLoopback = true;
    } else if (!hasValue) {
      return std::nullopt;
    } else if (flag == u"--data-dir") {
      out.dataDir = args[++i];
    } else if (flag == u"--subscription") {
      out.subscriptions.append(args[++i]);
    } else if (flag == u"--source") {
      out.settings.sourceUrl = args[++i];
    } else if (flag == u"--drive-host") {
      out.settings.driveHost = args[++i];
    } else if (flag == u"--limit") {
      bool ok = false;
      const int seconds = args[++i].toInt(&ok);
      // A limit that isn't a positive whole number of seconds, such as 0 or "5s", is refused.
      if (!ok || seconds <= 0) return std::nullopt;
      out.options.timeLimit = std::chrono::seconds(seconds);
    } else {
      return std::nullopt;
    }
  }
  // --temp and --data-dir exclude each other, and saved subscriptions need one of them, so seeding
  // never writes to the application's own stores.
  if (out.temporary && out.dataDir) return std::nullopt;
  if (!out.subscriptions.isEmpty() && !out.temporary && !out.dataDir) return std::nullopt;
  return out;
}

QCoro::Task<int> runOnce(TaskArgs args, AppPaths paths, bool isolated) {
  QTextStream out(stdout);
  std::shared_ptr<SecureStore> folderSecrets;
  // The secret file sits in the folder's app-support directory under the store's default file
  // name.
  if (isolated) {
    folderSecrets =
        std::make_shared<FileSecureStore>(QDir(paths.appSupportDir).filePath(FileSecureStore::defaultFileName()));
  }
  auto factory = std::make_shared<ProbeServiceFactory>(paths, folderSecrets, args.settings);
  // Seeding finishes before the task starts.
  if (!args.subscriptions.isEmpty()) {
    const auto preferences = factory->folderPreferences();
    co_await preferences->saveSubscriptionUrls(args.subscriptions);
  }

  // Set one millisecond earlier, so entries logged in the same millisecond as the start still pass
  // the filter below.
  const QDateTime started = QDateTime::currentDateTimeUtc().addMSecs(-1);
  BackgroundTaskRunner runner;
  // Sets up the dispatcher on the runner with this factory and the parsed options before the task
  // runs.
  backgroundTaskDispatcher(runner, factory, args.options);
  const bool ok = co_await runner.runTask(args.name);

  if (const auto logger = factory->logger()) {
    QCoro::Task<> drain = logger->drain();
    // The drain is given at most 10 seconds before the entries are read.
    co_await withTimeout(std::move(drain), std::chrono::seconds(10));
    for (const DiagnosticsEntry& entry : logger->entries()) {
      // Only entries from this run are printed, since a data folder's log may hold older ones.
      if (entry.timestamp >= started) out << "log: " << entry.toLine() << "\n";
    }
  }
  out << args.name << ": success=" << (ok ? "true" : "false") << "\n";
  if (!runner.lastFailure().isEmpty()) out << "failed: " << runner.lastFailure() << "\n";
  // Only a --data-dir folder is named; a --temp folder is removed when runTaskCommand returns.
  if (args.dataDir) out << "data folder: " << paths.appSupportDir << "\n";
  co_return ok ? 0 : 1;
}

int runTaskCommand(const QStringList& raw) {
  const auto args = parseArgs(raw);
  if (!args) return usage();
  std::optional<QTemporaryDir> temporary;
  AppPaths paths = AppPaths::fromSystem();
  // Both --temp and --data-dir give an isolated run; without either, the paths stay the system's.
  const bool isolated = args->temporary || args->dataDir.has_value();
  if (args->temporary) {
    // The temporary folder lives in this frame until runToExit returns, after the task and its
    // printing are done.
    temporary.emplace();
    if (!temporary->isValid()) {
      QTextStream(stderr) << "cannot make a temporary folder\n";
      return 1;
    }
    paths = AppPaths::underRoot(temporary->path());
  } else if (args->dataDir) {
    paths = AppPaths::underRoot(*args->dataDir);
  }

  return probe::runToExit(runOnce(*args, paths, isolated));
}

const probe::Registration taskCommand(QStringLiteral("task"), kTaskUsage,
                                      QStringLiteral("runs one background task once and prints its answer"),
                                      runTaskCommand);

}  // namespace

/*
 * Collects fatal and non-fatal errors, writes each one to the diagnostics log and passes it to the
 * crash service together with the runtime context keys. When the tag, message or error text
 * mentions a tunnel word, a local tunnel log is exported, and every report is posted as a JSON
 * record to an optional custom upload address. A failed upload is saved to a pending queue folder
 * that is trimmed to a maximum count and replayed by flushPendingReports within a time budget.
 * initialize installs the global hooks: Qt critical and fatal messages, QML script errors (once an
 * engine is watched) and exceptions thrown through GuardedApplication::notify all go through the
 * handle methods. Those methods ignore new errors while a report they started is still running.
 * The runtime context is an ordered key list that is applied to the crash service again on every
 * update and every report.
 */
#include "app/crash/crash_report_manager.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlError>
#include <QTimer>
#include <QUrl>
#include <QCoro/QCoroSignal>

#include "platform/atomic_file.h"
#include "common/async.h"
#include "common/errors.h"
#include "common/text.h"

namespace tamrik {

namespace {

const QString kTag = QStringLiteral("CrashReportManager");

// The one manager whose handlers are installed; the message handler is a plain
// function and finds it here.
QPointer<CrashReportManager> g_installed;
// Set by GuardedApplication::setReporter and read by notify. As a QPointer it becomes null when
// the manager is destroyed.
QPointer<CrashReportManager> g_applicationReporter;
// Per-thread guard: a critical message logged while a report is starting on the same thread goes
// only to the previous handler and does not start another report.
thread_local bool t_inHandler = false;

// A blank value is stored as "unknown", never as an empty key value.
QString contextText(const QString& value) {
  const QString trimmed = trimText(value);
  return trimmed.isEmpty() ? QStringLiteral("unknown") : trimmed;
}

bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

// Pending uploads live in appSupportDir/crash_reports/pending_uploads, and the local store keeps
// options.keptBundles bundles.
CrashReportManager::CrashReportManager(CrashService& crash, DiagnosticsLogger& logger, CrashUploadSettings& settings,
                                       QString appSupportDir, const Clock& clock, CrashReportOptions options,
                                       QObject* parent)
    : QObject(parent),
      m_crash(crash),
      m_logger(logger),
      m_settings(settings),
      m_clock(clock),
      m_options(options),
      m_local(logger, appSupportDir, clock, options.keptBundles),
      m_queueFolder(QDir(QDir(appSupportDir).filePath(QStringLiteral("crash_reports")))
                        .filePath(QStringLiteral("pending_uploads"))) {}

// The previous Qt handler is restored only if this manager is still the installed one, so a later
// manager's handler is never replaced.
CrashReportManager::~CrashReportManager() {
  if (m_handlersInstalled && g_installed == this) qInstallMessageHandler(m_previousMessageHandler);
}

// Safe to call more than once: the flag is set before any work, so a second call returns at once.
QCoro::Task<> CrashReportManager::initialize() {
  if (m_initialized) co_return;
  m_initialized = true;
  m_crash.setCollectionEnabled(true);
  installGlobalHandlers();
  // The queue may hold 60 reports, each allowed 21 seconds: start-up does not
  // wait for them.
  QTimer::singleShot(0, this, [this] { fireAndForget(flushPendingReports()); });
}

// The previous handler is saved so that every message can still reach it, and so that the
// destructor can put it back.
void CrashReportManager::installGlobalHandlers() {
  if (m_handlersInstalled) return;
  m_handlersInstalled = true;
  g_installed = this;
  m_previousMessageHandler = qInstallMessageHandler(&CrashReportManager::messageHandler);
  GuardedApplication::setReporter(this);
}

// Only critical and fatal messages are reported. Every message, reported or not, then goes on to
// the previous handler, or to stderr as a formatted line if there was none.
void CrashReportManager::messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  CrashReportManager* self = g_installed.data();
  QtMessageHandler previous = self ? self->m_previousMessageHandler : nullptr;
  if (self && !t_inHandler && (type == QtCriticalMsg || type == QtFatalMsg)) {
    t_inHandler = true;
    self->handleFrameworkError(ErrorInfo::fromText(QStringLiteral("QtMessage"), message), message, std::nullopt,
                               QStringLiteral("QtFramework"));
    t_inHandler = false;
  }
  if (previous) {
    previous(type, context, message);
  } else {
    fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

// The counter goes up before the task starts and down when it ends, whether it succeeded or threw.
// The QPointer skips the decrement if the manager is gone by then.
void CrashReportManager::startHandlerReport(QCoro::Task<> task) {
  ++m_handlerReports;
  QPointer<CrashReportManager> self(this);
  // Catch everything: a report that fails must not come back as a new error.
  fireAndForget([](QCoro::Task<> t, QPointer<CrashReportManager> owner) -> QCoro::Task<> {
    try {
      co_await std::move(t);
    } catch (...) {
      // As said above: a failed report must not come back as a new error.
    }
    if (owner) --owner->m_handlerReports;
  }(std::move(task), self));
}

// While any handler-started report is still running, new errors are dropped. For example, a
// critical message logged during that report's upload does not start a second report.
void CrashReportManager::handleFrameworkError(ErrorInfo error, QString message, std::optional<QString> stackTrace,
                                              QString tag) {
  if (m_handlerReports > 0) return;
  try {
    startHandlerReport(reportFatal(std::move(error), std::move(message), std::move(stackTrace), std::move(tag)));
  } catch (...) {
    // Reporting that this report could not start would be one more of the same.
  }
}

// Used by GuardedApplication for exceptions that escape event delivery; the error is recorded as
// fatal under the PlatformDispatcher tag.
void CrashReportManager::handleUncaughtError(std::exception_ptr error, std::optional<QString> stackTrace) {
  if (m_handlerReports > 0) return;
  try {
    startHandlerReport(reportFatal(ErrorInfo::fromException(error), QStringLiteral("Unhandled asynchronous error"),
                                   std::move(stackTrace), QStringLiteral("PlatformDispatcher")));
  } catch (...) {
    // Reporting that this report could not start would be one more of the same.
  }
}

void CrashReportManager::watchQmlEngine(QQmlEngine* engine) {
  connect(engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& errors) {
    for (const auto& e : errors) {
      // Script exceptions only; the file name goes to the stack text, not into
      // the message, so a screen called "Tunnel..." does not make it a tunnel report.
      if (!e.description().contains(QLatin1String("Error:"))) continue;
      // The stack text is the QML file URL and line joined as "url:line".
      handleFrameworkError(ErrorInfo::fromText(QStringLiteral("QmlError"), e.description()), e.description(),
                           e.url().toString() + u':' + QString::number(e.line()), QStringLiteral("QmlEngine"));
    }
  });
}

// Substring match over the lowercased tag, message and error text joined by spaces. For example, a
// QmlEngine error "Xray core exited" matches on "xray", and any word that contains "vpn" matches
// too.
bool CrashReportManager::isTunnelRelated(const QString& tag, const QString& message, const QString& errorText) {
  const QString haystack = tag.toLower() + u' ' + message.toLower() + u' ' + errorText.toLower();
  for (const char* word : {"vpn", "tunnel", "xray", "tun2socks"})
    if (haystack.contains(QLatin1String(word))) return true;
  return false;
}

// Fatal reports carry no extra keys and use the event name "fatal"; non-fatal reports use
// "non_fatal" and may carry keys.
QCoro::Task<> CrashReportManager::reportFatal(ErrorInfo error, QString message, std::optional<QString> stackTrace,
                                              QString tag) {
  auto task = report(QStringLiteral("fatal"), true, {}, std::move(error), std::move(message), std::move(stackTrace),
                     std::move(tag));
  co_await std::move(task);
}

QCoro::Task<> CrashReportManager::reportNonFatal(ReportKeys keys, ErrorInfo error, QString message,
                                                 std::optional<QString> stackTrace, QString tag) {
  auto task = report(QStringLiteral("non_fatal"), false, std::move(keys), std::move(error), std::move(message),
                     std::move(stackTrace), std::move(tag));
  co_await std::move(task);
}

// The steps run in order: the record is built, the log write is awaited, the keys and the error go
// to the crash service, an optional tunnel log is exported, and the upload runs last. A failing
// log write ends the report before the crash service sees it.
QCoro::Task<> CrashReportManager::report(QString event, bool fatal, ReportKeys keys, ErrorInfo error, QString message,
                                         std::optional<QString> stackTrace, QString tag) {
  Json record = Json::object();
  record["event"] = event.toStdString();
  record["fatal"] = fatal;
  record["tag"] = tag.toStdString();
  record["message"] = message.toStdString();
  record["error"] = error.text.toStdString();
  record["stackTrace"] = toJson(stackTrace);
  record["generatedAt"] = m_clock.nowMs();
  Json context = Json::object();
  // The context is copied into the record when the record is built, so a later context change does
  // not alter a queued record.
  for (const auto& [k, v] : m_context) context[k.toStdString()] = v.toStdString();
  record["context"] = std::move(context);
  if (!keys.isEmpty()) {
    Json keyJson = Json::object();
    for (const auto& [k, v] : keys) keyJson[k.toStdString()] = toJson(v);
    record["keys"] = std::move(keyJson);
  }

  auto logged = m_logger.write(DiagnosticsLogLevel::error, message, tag, error.describe(), stackTrace);
  co_await std::move(logged);

  // The context keys are applied before the report's own keys, so a report key with the same name
  // is the last one set. Blank keys are skipped and a missing value is sent as an empty string.
  applyRuntimeContextKeys();
  for (const auto& [k, v] : keys) {
    const QString key = trimText(k);
    if (key.isEmpty()) continue;
    m_crash.setCustomKey(key, trimText(v.value_or(QString())));
  }
  m_crash.recordError(error, stackTrace, tag + QStringLiteral(": ") + message, fatal);

  // A failed export is only logged; the report goes on without local_log_path.
  if (isTunnelRelated(tag, message, error.text)) {
    TunnelCrashDetails details;
    details.error = error;
    details.metadata["event"] = event.toStdString();
    for (const auto& [k, v] : keys) details.metadata[k.toStdString()] = toJson(v);
    details.reason = tag + QStringLiteral(": ") + message;
    details.stackTrace = stackTrace;
    // With no vpn_status in the context the details say "unknown"; user id and lifecycle state
    // stay empty.
    details.vpnStatus = contextValue(QStringLiteral("vpn_status")).value_or(QStringLiteral("unknown"));
    details.userId = contextValue(QStringLiteral("user_id"));
    details.lifecycleState = contextValue(QStringLiteral("lifecycle_state"));
    std::optional<QString> path;
    try {
      auto exported = m_local.exportTunnelCrashLog(std::move(details));
      path = co_await std::move(exported);
    } catch (...) {
      m_logger.log(DiagnosticsLogLevel::warn, QStringLiteral("Tunnel crash log not exported"), kTag,
                   ErrorInfo::fromException(std::current_exception()).describe());
      path.reset();
    }
    if (path) {
      record["local_log_path"] = path->toStdString();
      m_crash.setCustomKey(QStringLiteral("local_tunnel_log_path"), *path);
    }
  }

  // Uploading is the final step, so the record already holds local_log_path when there is one.
  auto upload = uploadCustom(std::move(record));
  co_await std::move(upload);
}

// Keeps insertion order: an existing key is replaced in place and a new key is appended at the
// end.
void CrashReportManager::setContext(const QString& key, const QString& value) {
  for (auto& entry : m_context) {
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  }
  m_context.append({key, value});
}

std::optional<QString> CrashReportManager::contextValue(const QString& key) const {
  for (const auto& entry : m_context)
    if (entry.first == key) return entry.second;
  return std::nullopt;
}

void CrashReportManager::applyRuntimeContextKeys() {
  for (const auto& [k, v] : m_context) m_crash.setCustomKey(k, v);
}

// Only the fields that are present change the context. The foreground flag is stored as "true" or
// "false", and a blank user id is ignored so the earlier id stays. All context keys are then
// applied again.
QCoro::Task<> CrashReportManager::setRuntimeContext(RuntimeContextUpdate update) {
  if (update.vpnStatus) setContext(QStringLiteral("vpn_status"), contextText(*update.vpnStatus));
  if (update.appForeground)
    setContext(QStringLiteral("app_foreground"), *update.appForeground ? QStringLiteral("true") : QStringLiteral("false"));
  if (update.lifecycleState) setContext(QStringLiteral("lifecycle_state"), contextText(*update.lifecycleState));
  if (update.connectionMode) setContext(QStringLiteral("connection_mode"), contextText(*update.connectionMode));
  if (update.userId && !trimText(*update.userId).isEmpty()) {
    auto set = setUserIdentifier(*update.userId);
    co_await std::move(set);
  }
  applyRuntimeContextKeys();
}

// Blank identifiers are ignored. The trimmed id goes into the context, so every later report
// carries it as the user_id key.
QCoro::Task<> CrashReportManager::setUserIdentifier(QString identifier) {
  const QString id = trimText(identifier);
  if (id.isEmpty()) co_return;
  setContext(QStringLiteral("user_id"), id);
  m_crash.setUserIdentifier(id);
  m_crash.setCustomKey(QStringLiteral("user_id"), id);
}

// The properties go straight to the crash service and are not stored in the context, so
// applyRuntimeContextKeys never sends them again.
QCoro::Task<> CrashReportManager::setUserProperties(ReportKeys properties) {
  for (const auto& [k, v] : properties) m_crash.setCustomKey(k, v.value_or(QString()));
  co_return;
}

std::optional<QString> CrashReportManager::uploadAddress(const QString& configured) {
  QString address = trimText(configured);
  if (address.isEmpty()) return std::nullopt;
  if (!address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
      !address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    address = QStringLiteral("https://") + address;
  }
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) throw AppError(QStringLiteral("Crash upload address is not valid"));
  // Reports carry the user id and error texts: never in the clear off this machine.
  if (url.scheme().toLower() == u"http" && !isLoopbackHost(url.host())) {
    throw AppError(QStringLiteral("Crash upload address must use https"));
  }
  return address;
}

// The transfer timeout is uploadLimit per stage, and the wait for finished is three times that.
// The reply is handed to deleteLater on every exit, whether it returns normally or throws.
QCoro::Task<> CrashReportManager::post(QString address, QByteArray body) {
  QNetworkRequest request{QUrl(address)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
  request.setRawHeader(QByteArrayLiteral("X-Tamrik-Crash"), QByteArrayLiteral("1"));
  request.setTransferTimeout(static_cast<int>(m_options.uploadLimit.count()));
  QNetworkReply* reply = m_http.post(request, body);
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
  if (!reply->isFinished()) {
    // Connect, send and receive each have their own limit; together at most three.
    co_await waitForSignal(reply, &QNetworkReply::finished, m_options.uploadLimit * 3);
  }
  if (!reply->isFinished()) {
    reply->abort();
    throw TimeoutError(m_options.uploadLimit * 3);
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // No status code means the request never got an HTTP answer, so the network error text is
  // reported instead.
  if (!status.isValid()) throw AppError(QStringLiteral("Crash upload failed: ") + reply->errorString());
  const int code = status.toInt();
  // Only 2xx counts as sent: 204 passes, while 302 or 500 throws and sends the record to the
  // queue.
  if (code < 200 || code > 299) throw AppError(QStringLiteral("Crash upload answered %1").arg(code));
}

// Each settings read is limited to settingsLimit. If uploads are disabled, the settings cannot be
// read or the address is blank, the call returns quietly and nothing is queued. Only an invalid
// address or a failed post queues the record.
QCoro::Task<> CrashReportManager::uploadCustom(Json record) {
  bool enabled = false;
  QString configured;
  try {
    auto enabledRead = withTimeout(m_settings.isCrashUploadEnabled(), m_options.settingsLimit);
    enabled = co_await std::move(enabledRead);
    if (!enabled) co_return;
    auto urlRead = withTimeout(m_settings.getCrashUploadUrl(), m_options.settingsLimit);
    configured = co_await std::move(urlRead);
  } catch (...) {
    co_return;  // settings that cannot be read mean no upload
  }
  if (trimText(configured).isEmpty()) co_return;

  std::exception_ptr failure;
  try {
    const auto address = uploadAddress(configured);
    if (!address) co_return;
    auto sent = post(*address, dumpJson(record).toUtf8());
    co_await std::move(sent);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Called outside the try block, so a failure to queue escapes from uploadCustom before the
  // warning is written.
  queuePendingUpload(record);
  const QString described = ErrorInfo::fromException(failure).describe();
  auto logged = m_logger.write(DiagnosticsLogLevel::warn, QStringLiteral("Custom crash upload failed, queued"), kTag,
                               described);
  co_await std::move(logged);
}

// Files are named "<ms>_<event>.json", and a name clash within one millisecond adds "_1", "_2" and
// so on.
void CrashReportManager::queuePendingUpload(const Json& record) {
  if (!QDir().mkpath(m_queueFolder)) throw AppError(QStringLiteral("Cannot create the crash upload queue"));
  QString event = QStringLiteral("event");
  if (auto it = record.find("event"); it != record.end() && it->is_string()) event = jsonToQString(*it);
  const QString stem = QString::number(m_clock.nowMs()) + u'_' + event;
  const QDir dir(m_queueFolder);
  QString path = dir.filePath(stem + QStringLiteral(".json"));
  // Two reports within one millisecond each keep their own file.
  for (int n = 1; QFile::exists(path); ++n) path = dir.filePath(stem + QStringLiteral("_%1.json").arg(n));
  writeFileAtomically(path, dumpJson(record).toUtf8()).throwIfFailed();
  const QStringList files = pendingUploadFiles();
  // After the write the oldest files are removed until only maxQueuedUploads remain; for example,
  // with a limit of 60 and 62 files, the first two in name order are removed.
  for (qsizetype i = 0; i + m_options.maxQueuedUploads < files.size(); ++i) QFile::remove(files[i]);
}

// Sorted by full path; since all the files are in one folder, this is name order, with the oldest
// first when the timestamps have the same number of digits.
QStringList CrashReportManager::pendingUploadFiles() const {
  const QDir dir(m_queueFolder);
  if (!dir.exists()) return {};
  QStringList out;
  for (const auto& name : dir.entryList(QDir::Files, QDir::Name)) out << dir.filePath(name);
  std::sort(out.begin(), out.end());
  return out;
}

// Runs once at a time, and a call made during a flush returns at once. The file list is read only
// once, so files queued during the flush wait for the next one.
QCoro::Task<> CrashReportManager::flushPendingReports() {
  if (m_flushing) co_return;
  m_flushing = true;
  const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
  for (const QString& path : pendingUploadFiles()) {
    // The budget is checked before each file against the system clock, not the injected one, so a
    // file that has started is always finished.
    if (QDateTime::currentMSecsSinceEpoch() - startedMs > m_options.flushBudget.count()) break;
    try {
      QFile file(path);
      std::optional<Json> parsed;
      if (file.open(QIODevice::ReadOnly)) parsed = parseJson(file.readAll());
      file.close();
      if (parsed && parsed->is_object()) {
        auto upload = uploadCustom(std::move(*parsed));
        co_await std::move(upload);
      }
    } catch (...) {
      m_logger.log(DiagnosticsLogLevel::warn, QStringLiteral("Queued crash upload dropped"), kTag,
                   ErrorInfo::fromException(std::current_exception()).describe());
    }
    // Every visited file is removed, whether it was sent, failed to parse or was dropped. A replay
    // that fails again has already been written back as a new file under the current time.
    QFile::remove(path);
  }
  m_flushing = false;
  emit flushFinished();
}

// An exception thrown from any event handler is reported as an uncaught error and swallowed. The
// event counts as handled and the application keeps running.
bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (auto reporter = g_applicationReporter.data()) reporter->handleUncaughtError(std::current_exception());
    return true;  // handled: the application keeps running
  }
}

void GuardedApplication::setReporter(CrashReportManager* reporter) { g_applicationReporter = reporter; }

}  // namespace tamrik

#include "engine/proxy/windows_system_proxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <exception>

#include "common/errors.h"
#include "common/json.h"
#include "common/text.h"
#include "platform/atomic_file.h"

namespace tamrik {

namespace {

const QString kProxyEnable = QStringLiteral("ProxyEnable");
const QString kProxyServer = QStringLiteral("ProxyServer");
const QString kProxyOverride = QStringLiteral("ProxyOverride");
const QString kAutoDetect = QStringLiteral("AutoDetect");
const QString kAutoConfigUrl = QStringLiteral("AutoConfigURL");

}  // namespace

WindowsSystemProxy::WindowsSystemProxy(CommandRunner& runner, WindowsToolset tools,
                                       std::optional<QString> snapshotFile)
    : _runner(runner), _tools(std::move(tools)), _snapshotFile(std::move(snapshotFile)) {}

std::optional<QString> WindowsSystemProxy::parseQueryOutput(const QString& output, const QString& name) {
  static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
  const QRegularExpression pattern(QStringLiteral("^\\s*") + QRegularExpression::escape(name) +
                                       QStringLiteral("\\s+\\S+\\s+(.*)$"),
                                   QRegularExpression::CaseInsensitiveOption);
  for (const QString& line : output.split(lineBreaks)) {
    const auto match = pattern.match(line);
    if (match.hasMatch()) return trimText(match.captured(1));
  }
  return std::nullopt;
}

std::optional<qint64> WindowsSystemProxy::parseDword(const QString& text) {
  const QString value = trimText(text.toLower());
  bool ok = false;
  qint64 number = 0;
  if (value.startsWith(u"0x")) {
    number = value.mid(2).toLongLong(&ok, 16);
  } else {
    number = value.toLongLong(&ok, 10);
  }
  if (!ok) return std::nullopt;
  return number;
}

QString WindowsSystemProxy::managedProxyServer(int port) {
  const QString p = QString::number(port);
  return QStringLiteral("http=127.0.0.1:%1;https=127.0.0.1:%1;socks=127.0.0.1:%1").arg(p);
}

bool WindowsSystemProxy::looksLikeManagedProxy(const QString& text) {
  const QString lower = text.toLower();
  return lower.contains(u"127.0.0.1:") && lower.contains(u"http=127.0.0.1:") &&
         lower.contains(u"https=127.0.0.1:") && lower.contains(u"socks=127.0.0.1:");
}

bool WindowsSystemProxy::looksLikeManagedOverride(const QString& text) {
  static const QRegularExpression blanks(QStringLiteral("\\s"));
  QString compact = text.toLower();
  compact.remove(blanks);
  compact.remove(QStringLiteral(";localhost"));
  return compact == u"<local>" || compact == u"<local>;127.0.0.1";
}

bool WindowsSystemProxy::looksLikeLoopbackProxy(const QString& text) {
  const QString lower = text.toLower();
  return lower.contains(u"127.0.0.1:") || lower.contains(u"localhost:");
}

QCoro::Task<std::optional<QString>> WindowsSystemProxy::_queryValue(QString name) {
  CommandSpec command = regQueryCommand(_tools, name);
  const CommandResult result = co_await runWindowsTool(_runner, std::move(command));
  if (!result.ok()) co_return std::nullopt;
  co_return parseQueryOutput(result.stdoutText, name);
}

QCoro::Task<std::optional<QString>> WindowsSystemProxy::_queryString(QString name) {
  auto value = co_await _queryValue(name);
  if (!value) co_return std::nullopt;
  co_return trimText(*value);
}

QCoro::Task<std::optional<qint64>> WindowsSystemProxy::_queryDword(QString name) {
  auto value = co_await _queryValue(name);
  if (!value) co_return std::nullopt;
  co_return parseDword(*value);
}

QCoro::Task<> WindowsSystemProxy::_setString(QString name, QString value) {
  CommandSpec command = regAddStringCommand(_tools, name, value);
  const CommandResult result = co_await runWindowsTool(_runner, std::move(command));
  if (!result.ok()) throw AppError(QStringLiteral("Failed to set Windows proxy registry value: ") + name);
}

QCoro::Task<> WindowsSystemProxy::_setDword(QString name, qint64 value) {
  CommandSpec command = regAddDwordCommand(_tools, name, value);
  const CommandResult result = co_await runWindowsTool(_runner, std::move(command));
  if (!result.ok()) throw AppError(QStringLiteral("Failed to set Windows proxy registry value: ") + name);
}

QCoro::Task<> WindowsSystemProxy::_deleteValue(QString name) {
  CommandSpec command = regDeleteCommand(_tools, name);
  const CommandResult result = co_await runWindowsTool(_runner, std::move(command));
  // Exit code 1 is reg's answer for a value that did not exist: already gone.
  const bool fine = result.started && !result.timedOut && !result.crashed &&
                    (result.exitCode == 0 || result.exitCode == 1);
  if (!fine) throw AppError(QStringLiteral("Failed to delete Windows proxy registry value: ") + name);
}

QCoro::Task<> WindowsSystemProxy::_restoreString(QString name, std::optional<QString> value) {
  if (value) {
    co_await _setString(name, *value);
  } else {
    co_await _deleteValue(name);
  }
}

QCoro::Task<> WindowsSystemProxy::_restoreDword(QString name, std::optional<qint64> value) {
  if (value) {
    co_await _setDword(name, *value);
  } else {
    co_await _deleteValue(name);
  }
}

QCoro::Task<> WindowsSystemProxy::_refreshSettings() {
  CommandSpec command = winInetRefreshCommand(_tools);
  const CommandResult result = co_await runWindowsTool(_runner, std::move(command));
  if (result.ok()) co_return;
  // Older systems (or a blocked PowerShell) still pick the values up through the
  // per-user parameters refresh; its outcome tells nothing useful.
  CommandSpec fallback = rundll32RefreshCommand(_tools);
  co_await runWindowsTool(_runner, std::move(fallback));
}

QCoro::Task<WindowsSystemProxy::_ProxySnapshot> WindowsSystemProxy::_readSnapshot() {
  _ProxySnapshot snapshot;
  snapshot.proxyEnable = co_await _queryDword(kProxyEnable);
  snapshot.proxyServer = co_await _queryString(kProxyServer);
  snapshot.proxyOverride = co_await _queryString(kProxyOverride);
  snapshot.autoDetect = co_await _queryDword(kAutoDetect);
  snapshot.autoConfigUrl = co_await _queryString(kAutoConfigUrl);
  co_return snapshot;
}

// ---- the snapshot file ----------------------------------------------------------
// {"ProxyEnable": 1, "ProxyServer": "proxy.corp:8080", "ProxyOverride": null, ...,
//  "applied": {"ProxyEnable": 1, "ProxyServer": "http=127.0.0.1:10808;...", "port": 10808}}:
// null for a value the user did not have, which the restore deletes; "applied" is
// what this application wrote (or left) in the two values that tell a proxy
// apart, and is missing until it writes anything.

bool WindowsSystemProxy::hasSnapshotFile() const { return _snapshotFile && QFileInfo::exists(*_snapshotFile); }

void WindowsSystemProxy::_saveSnapshotFile() const {
  if (!_snapshotFile || !_snapshot) return;
  const _ProxySnapshot& snapshot = *_snapshot;
  const auto dword = [](const std::optional<qint64>& v) { return v ? Json(*v) : Json(nullptr); };
  const auto text = [](const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); };
  Json doc = Json::object();
  doc[kProxyEnable.toStdString()] = dword(snapshot.proxyEnable);
  doc[kProxyServer.toStdString()] = text(snapshot.proxyServer);
  doc[kProxyOverride.toStdString()] = text(snapshot.proxyOverride);
  doc[kAutoDetect.toStdString()] = dword(snapshot.autoDetect);
  doc[kAutoConfigUrl.toStdString()] = text(snapshot.autoConfigUrl);
  if (_applied) {
    Json applied = Json::object();
    applied[kProxyEnable.toStdString()] = dword(_applied->proxyEnable);
    applied[kProxyServer.toStdString()] = text(_applied->proxyServer);
    if (_applied->port) applied["port"] = *_applied->port;
    doc["applied"] = std::move(applied);
  }
  QDir().mkpath(QFileInfo(*_snapshotFile).absolutePath());
  // Owner-only from its first byte (writeFileAtomically), like the other stores.
  if (!writeFileAtomically(*_snapshotFile, dumpJson(doc, 2).toUtf8())) {
    throw AppError(QStringLiteral("Failed to save the Windows proxy settings before changing them"));
  }
}

std::optional<WindowsSystemProxy::_SavedState> WindowsSystemProxy::_loadSnapshotFile() const {
  if (!hasSnapshotFile()) return std::nullopt;
  QFile file(*_snapshotFile);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const auto doc = parseJson(file.read(64 * 1024), 4);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto dword = [](const Json& object, const QString& name) -> std::optional<qint64> {
    const auto it = object.find(name.toStdString());
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<qint64>();
  };
  const auto text = [](const Json& object, const QString& name) -> std::optional<QString> {
    const auto it = object.find(name.toStdString());
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
  };
  _SavedState saved;
  saved.snapshot.proxyEnable = dword(*doc, kProxyEnable);
  saved.snapshot.proxyServer = text(*doc, kProxyServer);
  saved.snapshot.proxyOverride = text(*doc, kProxyOverride);
  saved.snapshot.autoDetect = dword(*doc, kAutoDetect);
  saved.snapshot.autoConfigUrl = text(*doc, kAutoConfigUrl);
  const auto applied = doc->find("applied");
  if (applied != doc->end() && applied->is_object()) {
    _AppliedValues values;
    values.proxyEnable = dword(*applied, kProxyEnable);
    values.proxyServer = text(*applied, kProxyServer);
    const auto port = applied->find("port");
    if (port != applied->end() && port->is_number_integer()) values.port = port->get<int>();
    saved.applied = values;
  }
  return saved;
}

void WindowsSystemProxy::_removeSnapshotFile() const {
  if (_snapshotFile) QFile::remove(*_snapshotFile);
}

QCoro::Task<bool> WindowsSystemProxy::_currentValuesAre(_AppliedValues applied) {
  const auto enabled = co_await _queryDword(kProxyEnable);
  const auto server = co_await _queryString(kProxyServer);
  // Our server text names our port, and no other program writes that: it alone
  // says the proxy is ours, also after the enable flag alone was put back. A
  // switched-off proxy of someone else is ours only as we left it, flag and all.
  if (applied.proxyEnable == 1) co_return server == applied.proxyServer;
  co_return enabled == applied.proxyEnable && server == applied.proxyServer;
}

QCoro::Task<> WindowsSystemProxy::_recordLeftValues() {
  _AppliedValues left;
  left.proxyEnable = co_await _queryDword(kProxyEnable);
  left.proxyServer = co_await _queryString(kProxyServer);
  _applied = left;
  try {
    _saveSnapshotFile();
  } catch (...) {
    // The values are kept in memory for this run; only a crashed run needs the file, and this class has no log.
  }
}

// The values a killed earlier run saved, put back when the settings still hold
// what that run wrote; a file whose values the user has changed since (or that
// cannot be read) goes without touching anything. True when values came back.
QCoro::Task<bool> WindowsSystemProxy::_restoreFromFile() {
  if (!hasSnapshotFile()) co_return false;
  const std::optional<_SavedState> saved = _loadSnapshotFile();
  bool ours = false;
  if (saved && saved->applied) ours = co_await _currentValuesAre(*saved->applied);
  if (!ours) {
    _removeSnapshotFile();
    co_return false;
  }
  // Kept for a failure below: what is left is recorded in the same file.
  _snapshot = saved->snapshot;
  _applied = saved->applied;
  co_await _restoreSnapshotOrClear();
  co_return true;
}

// Before the first change: the user's own values, read after whatever an earlier
// run left is undone, and saved before anything is written.
QCoro::Task<> WindowsSystemProxy::_takeSnapshot() {
  co_await _restoreFromFile();
  _applied.reset();
  _snapshot = co_await _readSnapshot();
  try {
    _saveSnapshotFile();
  } catch (...) {
    _snapshot.reset();
    throw;
  }
}

QCoro::Task<> WindowsSystemProxy::recoverFromEarlierRun() { co_await _restoreFromFile(); }

QCoro::Task<> WindowsSystemProxy::_clearManagedProxyIfPresent() {
  // Only a proxy this run (or the run whose file is still here) provably set.
  std::optional<_AppliedValues> applied = _applied;
  if (!applied && !_snapshot) {
    if (const auto saved = _loadSnapshotFile()) applied = saved->applied;
  }
  if (!applied || applied->proxyEnable != 1) co_return;
  if (!co_await _currentValuesAre(*applied)) co_return;
  co_await _setDword(kProxyEnable, 0);
  co_await _deleteValue(kProxyServer);
  const auto override = co_await _queryString(kProxyOverride);
  if (override && looksLikeManagedOverride(*override)) co_await _deleteValue(kProxyOverride);
  co_await _refreshSettings();
}

QCoro::Task<> WindowsSystemProxy::enable(int port) {
  if (!_snapshot) co_await _takeSnapshot();
  // Kept out of the co_await expression: GCC 12 mishandles a conditional's
  // temporary there (it is destroyed twice).
  QString override = trimText(_snapshot->proxyOverride.value_or(QString()));
  if (override.isEmpty()) override = QStringLiteral("<local>");
  // On disk before the first write: a run killed in between is still recognised.
  _applied = _AppliedValues{1, managedProxyServer(port), port};
  _saveSnapshotFile();
  co_await _setDword(kProxyEnable, 1);
  const QString server = managedProxyServer(port);
  co_await _setString(kProxyServer, server);
  co_await _setString(kProxyOverride, override);
  co_await _setDword(kAutoDetect, 0);
  co_await _deleteValue(kAutoConfigUrl);
  co_await _refreshSettings();
}

QCoro::Task<> WindowsSystemProxy::prepareForTunMode() {
  if (!_snapshot) co_await _takeSnapshot();
  const auto enabled = co_await _queryDword(kProxyEnable);
  const auto server = co_await _queryString(kProxyServer);
  if (enabled.value_or(0) == 1 && looksLikeLoopbackProxy(trimText(server.value_or(QString())))) {
    _applied = _AppliedValues{0, server, std::nullopt};
    _saveSnapshotFile();
    co_await _setDword(kProxyEnable, 0);
    co_await _refreshSettings();
  }
}

QCoro::Task<> WindowsSystemProxy::_restoreFromSnapshot(_ProxySnapshot snapshot) {
  co_await _restoreDword(kProxyEnable, snapshot.proxyEnable);
  co_await _restoreString(kProxyServer, snapshot.proxyServer);
  co_await _restoreString(kProxyOverride, snapshot.proxyOverride);
  co_await _restoreDword(kAutoDetect, snapshot.autoDetect);
  co_await _restoreString(kAutoConfigUrl, snapshot.autoConfigUrl);
  co_await _refreshSettings();
}

void WindowsSystemProxy::_forget() {
  _snapshot.reset();
  _applied.reset();
  _removeSnapshotFile();
}

QCoro::Task<> WindowsSystemProxy::_restoreSnapshotOrClear() {
  std::exception_ptr failure;
  try {
    co_await _restoreFromSnapshot(*_snapshot);
    _forget();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever could not be put back, our own values must not stay behind. The
  // file stays, naming what is left now as ours, so the next start (or connect)
  // tries the user's values again.
  try {
    co_await _clearManagedProxyIfPresent();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    co_await _recordLeftValues();
  } catch (...) {
    // The restore's own failure above is what the caller hears; these values only help a later restore.
  }
  _snapshot.reset();
  _applied.reset();
  std::rethrow_exception(failure);
}

QCoro::Task<> WindowsSystemProxy::restore() {
  if (!_snapshot) {
    co_await recoverFromEarlierRun();
    co_return;
  }
  // Nothing written, or the user has set values of their own since: theirs stay.
  bool ours = false;
  if (_applied) ours = co_await _currentValuesAre(*_applied);
  if (!ours) {
    _forget();
    co_return;
  }
  co_await _restoreSnapshotOrClear();
}

QCoro::Task<> WindowsSystemProxy::forceDisableManagedProxy() {
  std::exception_ptr failure;
  try {
    co_await _clearManagedProxyIfPresent();
  } catch (...) {
    failure = std::current_exception();
  }
  _snapshot.reset();
  _applied.reset();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tamrik

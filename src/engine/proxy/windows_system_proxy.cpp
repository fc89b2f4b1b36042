#include "engine/proxy/windows_system_proxy.h"

#include <QRegularExpression>
#include <exception>

#include "common/errors.h"
#include "common/text.h"

namespace tamrik {

namespace {

const QString kProxyEnable = QStringLiteral("ProxyEnable");
const QString kProxyServer = QStringLiteral("ProxyServer");
const QString kProxyOverride = QStringLiteral("ProxyOverride");
const QString kAutoDetect = QStringLiteral("AutoDetect");
const QString kAutoConfigUrl = QStringLiteral("AutoConfigURL");

}  // namespace

WindowsSystemProxy::WindowsSystemProxy(CommandRunner& runner, WindowsToolset tools)
    : _runner(runner), _tools(std::move(tools)) {}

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
  const CommandResult result = co_await runWindowsTool(_runner, regQueryCommand(_tools, name));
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
  const CommandResult result = co_await runWindowsTool(_runner, regAddStringCommand(_tools, name, value));
  if (!result.ok()) throw AppError(QStringLiteral("Failed to set Windows proxy registry value: ") + name);
}

QCoro::Task<> WindowsSystemProxy::_setDword(QString name, qint64 value) {
  const CommandResult result = co_await runWindowsTool(_runner, regAddDwordCommand(_tools, name, value));
  if (!result.ok()) throw AppError(QStringLiteral("Failed to set Windows proxy registry value: ") + name);
}

QCoro::Task<> WindowsSystemProxy::_deleteValue(QString name) {
  const CommandResult result = co_await runWindowsTool(_runner, regDeleteCommand(_tools, name));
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
  const CommandResult result = co_await runWindowsTool(_runner, winInetRefreshCommand(_tools));
  if (result.ok()) co_return;
  // Older systems (or a blocked PowerShell) still pick the values up through the
  // per-user parameters refresh; its outcome tells nothing useful.
  co_await runWindowsTool(_runner, rundll32RefreshCommand(_tools));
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

QCoro::Task<> WindowsSystemProxy::_clearManagedProxyIfPresent() {
  const auto enabled = co_await _queryDword(kProxyEnable);
  const auto server = co_await _queryString(kProxyServer);
  if (!looksLikeManagedProxy(trimText(server.value_or(QString())))) co_return;
  if (enabled == 1) co_await _setDword(kProxyEnable, 0);
  co_await _deleteValue(kProxyServer);
  const auto override = co_await _queryString(kProxyOverride);
  if (override && looksLikeManagedOverride(*override)) co_await _deleteValue(kProxyOverride);
  co_await _refreshSettings();
}

QCoro::Task<> WindowsSystemProxy::enable(int port) {
  co_await _clearManagedProxyIfPresent();
  if (!_snapshot) _snapshot = co_await _readSnapshot();
  // Kept out of the co_await expression: GCC 12 mishandles a conditional's
  // temporary there (it is destroyed twice).
  QString override = trimText(_snapshot->proxyOverride.value_or(QString()));
  if (override.isEmpty()) override = QStringLiteral("<local>");
  co_await _setDword(kProxyEnable, 1);
  co_await _setString(kProxyServer, managedProxyServer(port));
  co_await _setString(kProxyOverride, override);
  co_await _setDword(kAutoDetect, 0);
  co_await _deleteValue(kAutoConfigUrl);
  co_await _refreshSettings();
}

QCoro::Task<> WindowsSystemProxy::prepareForTunMode() {
  if (!_snapshot) _snapshot = co_await _readSnapshot();
  const auto enabled = co_await _queryDword(kProxyEnable);
  const auto server = co_await _queryString(kProxyServer);
  if (enabled.value_or(0) == 1 && looksLikeLoopbackProxy(trimText(server.value_or(QString())))) {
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

QCoro::Task<> WindowsSystemProxy::restore() {
  if (!_snapshot) {
    co_await _clearManagedProxyIfPresent();
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await _restoreFromSnapshot(*_snapshot);
    _snapshot.reset();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever could not be put back, our own values must not stay behind.
  try {
    co_await _clearManagedProxyIfPresent();
  } catch (...) {
    failure = std::current_exception();
  }
  _snapshot.reset();
  std::rethrow_exception(failure);
}

QCoro::Task<> WindowsSystemProxy::forceDisableManagedProxy() {
  std::exception_ptr failure;
  try {
    co_await _clearManagedProxyIfPresent();
  } catch (...) {
    failure = std::current_exception();
  }
  _snapshot.reset();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tamrik

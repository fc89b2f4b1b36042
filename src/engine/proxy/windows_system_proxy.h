#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "engine/proxy/windows_tool_commands.h"
#include "platform/command_runner.h"

namespace tamrik {

// Points the user's per-user WinINet proxy at the core's local mixed inbound while
// proxy mode runs, switches off another program's loopback proxy while TUN mode
// runs, and puts the user's own values back afterwards. It also recognises values
// an earlier (crashed) run of this application left behind and removes them.
//
// Restored values are trimmed and always written back as REG_SZ, so an expandable
// AutoConfigURL or one with surrounding blanks comes back in that plain form; a
// user's own "<local>" override next to a server text of ours counts as ours.
class WindowsSystemProxy {
 public:
  explicit WindowsSystemProxy(CommandRunner& runner, WindowsToolset tools = WindowsToolset::forHost());

  QCoro::Task<> enable(int port);
  QCoro::Task<> prepareForTunMode();
  QCoro::Task<> restore();
  QCoro::Task<> forceDisableManagedProxy();

  bool hasSnapshot() const { return _snapshot.has_value(); }

  // The reading and matching rules, open for tests.
  static std::optional<QString> parseQueryOutput(const QString& output, const QString& name);
  static std::optional<qint64> parseDword(const QString& text);
  static QString managedProxyServer(int port);
  static bool looksLikeManagedProxy(const QString& text);
  static bool looksLikeManagedOverride(const QString& text);
  static bool looksLikeLoopbackProxy(const QString& text);

 private:
  struct _ProxySnapshot {
    std::optional<qint64> proxyEnable;
    std::optional<QString> proxyServer;
    std::optional<QString> proxyOverride;
    std::optional<qint64> autoDetect;
    std::optional<QString> autoConfigUrl;
  };

  QCoro::Task<_ProxySnapshot> _readSnapshot();
  QCoro::Task<std::optional<QString>> _queryValue(QString name);
  QCoro::Task<std::optional<QString>> _queryString(QString name);
  QCoro::Task<std::optional<qint64>> _queryDword(QString name);
  QCoro::Task<> _setString(QString name, QString value);
  QCoro::Task<> _setDword(QString name, qint64 value);
  QCoro::Task<> _deleteValue(QString name);
  QCoro::Task<> _restoreString(QString name, std::optional<QString> value);
  QCoro::Task<> _restoreDword(QString name, std::optional<qint64> value);
  QCoro::Task<> _refreshSettings();
  QCoro::Task<> _clearManagedProxyIfPresent();
  QCoro::Task<> _restoreFromSnapshot(_ProxySnapshot snapshot);

  CommandRunner& _runner;
  WindowsToolset _tools;
  std::optional<_ProxySnapshot> _snapshot;
};

}  // namespace tamrik

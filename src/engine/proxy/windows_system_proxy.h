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
//
// A proxy counts as ours only while the settings hold exactly what this
// application wrote there (the enable flag and the server text, with the port it
// used): another program's loopback proxy, even one of the same form, is never
// switched off as a leftover, and values the user has set since our change are
// never overwritten by the restore (the saved ones are dropped instead).
//
// With a snapshot file, the user's values and what we wrote are also written to
// it (owner-only) before each change, and it is removed once the user's values are
// back; a run that is killed in between leaves it for the next run's
// recoverFromEarlierRun(), which puts the user's own values back when ours are
// still in place. Without one, all of it is kept in memory only.
class WindowsSystemProxy {
 public:
  explicit WindowsSystemProxy(CommandRunner& runner, WindowsToolset tools = WindowsToolset::forHost(),
                              std::optional<QString> snapshotFile = std::nullopt);

  QCoro::Task<> enable(int port);
  QCoro::Task<> prepareForTunMode();
  QCoro::Task<> restore();
  QCoro::Task<> forceDisableManagedProxy();
  // The start-up clean-up: when the settings still hold what a killed earlier run
  // wrote, the values it saved are put back; its file goes either way (it stays
  // only when putting them back failed, for the next try). Without a file nothing
  // is touched.
  QCoro::Task<> recoverFromEarlierRun();

  bool hasSnapshot() const { return _snapshot.has_value(); }
  bool hasSnapshotFile() const;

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

  // What this application wrote into the two values that tell a proxy apart.
  struct _AppliedValues {
    std::optional<qint64> proxyEnable;
    std::optional<QString> proxyServer;
    std::optional<int> port;  // the local proxy port, in proxy mode
  };
  struct _SavedState {
    _ProxySnapshot snapshot;
    std::optional<_AppliedValues> applied;
  };

  QCoro::Task<_ProxySnapshot> _readSnapshot();
  QCoro::Task<> _takeSnapshot();
  QCoro::Task<bool> _restoreFromFile();
  void _saveSnapshotFile() const;
  std::optional<_SavedState> _loadSnapshotFile() const;
  void _removeSnapshotFile() const;
  QCoro::Task<bool> _currentValuesAre(_AppliedValues applied);
  QCoro::Task<> _recordLeftValues();
  QCoro::Task<> _restoreSnapshotOrClear();
  void _forget();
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
  std::optional<QString> _snapshotFile;
  std::optional<_ProxySnapshot> _snapshot;
  std::optional<_AppliedValues> _applied;
};

}  // namespace tamrik

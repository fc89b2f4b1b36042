// Imports, latency refresh, server choice and connecting. Temporary bodies:
// each does the least a caller can rely on until the real ones land.
#include "common/async.h"
#include "engine/controller/profile_notifier.h"

namespace tamrik {

QCoro::Task<ImportResult> ProfileNotifier::importVlessSourceDetailed(QString source) {
  (void)source;
  co_return ImportResult{false, QStringLiteral("Import is not available yet")};
}

QCoro::Task<ImportResult> ProfileNotifier::importFromClipboard() {
  const QString text = m_services.clipboardText ? m_services.clipboardText() : QString();
  ImportResult result = co_await importVlessSourceDetailed(text);
  co_return result;
}

QCoro::Task<> ProfileNotifier::setPendingImportUrl(QString url) {
  co_await _publishAfterStart([url](const ProfileUiState& s) -> std::optional<ProfileUiState> {
    return s.copyWith({.pendingImportUrl = url});
  });
  co_await _storePendingImport(url);
}

QCoro::Task<> ProfileNotifier::consumePendingImport() { co_return; }

QCoro::Task<> ProfileNotifier::refreshServerPingsFor(QStringList serverIds, bool showProgress, bool background) {
  (void)serverIds;
  (void)showProgress;
  (void)background;
  co_return;
}

QCoro::Task<> ProfileNotifier::refreshServerPings() { co_return; }

std::optional<Server> ProfileNotifier::resolveAutoConnectServer() const {
  const ProfileUiState s = _state();
  if (auto selected = s.selectedServer()) return selected;
  if (!s.mapServers.isEmpty()) return s.mapServers.first();
  return std::nullopt;
}

QCoro::Task<> ProfileNotifier::selectServer(Server server) {
  co_await _publishAfterStart([server](const ProfileUiState& s) -> std::optional<ProfileUiState> {
    return s.copyWith({.profile = s.profile->copyWith({.selectedServerId = server.id, .manualServerSelection = false})});
  });
}

QCoro::Task<std::optional<QString>> ProfileNotifier::toggleConnection() {
  co_return std::optional<QString>(QStringLiteral("Connecting is not available yet"));
}

QCoro::Task<std::optional<QString>> ProfileNotifier::connect(QString serverId) {
  (void)serverId;
  co_return std::optional<QString>(QStringLiteral("Connecting is not available yet"));
}

QCoro::Task<> ProfileNotifier::disconnect() { co_return; }

}  // namespace tamrik

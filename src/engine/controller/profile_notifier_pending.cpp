/*
 * Clears the pending import address from the published state; the change sets hadPending only when
 * an address was there, and only then is the stored copy cleared, after the publication.
 */
#include "engine/controller/profile_notifier.h"

namespace tamrik {

QCoro::Task<> ProfileNotifier::clearPendingImport() {
  bool hadPending = false;
  StateChange change = [&hadPending](const ProfileUiState& s) -> std::optional<ProfileUiState> {
    if (!s.pendingImportUrl) return std::nullopt;
    hadPending = true;
    ProfileUiStatePatch patch;
    patch.clearPendingImportUrl = true;
    return s.copyWith(patch);
  };
  co_await _publishAfterStart(std::move(change));
  if (hadPending) co_await _storePendingImport(std::nullopt);
}

}  // namespace tamrik

#pragma once

#include <memory>
#include <optional>

#include "app/update/forced_update_gate.h"
#include "app/update/forced_update_info.h"

namespace tamrik {

// What start-up hands the application view.
struct TamrikBootstrapResult {
  // A failure escaped the guarded steps (the warning about a failed step could
  // not itself be written), or the bootstrap failed as a whole.
  bool startupHadErrors = false;
  std::optional<ForcedUpdateInfo> forcedUpdateInfo;  // a required or optional update
  std::shared_ptr<ForcedUpdateGate> forcedUpdateGate;  // the gate that found it
};

}  // namespace tamrik

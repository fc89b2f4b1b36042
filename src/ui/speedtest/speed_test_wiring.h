#pragma once

#include <memory>

#include "common/provider_container.h"
#include "engine/speedtest/speed_test_service.h"

namespace tamrik::ui {

// The application's speed-test service: the runtime and the core proxy's
// login read from their providers when a run first needs them.
std::unique_ptr<SpeedTestService> makeSpeedTestService(ProviderContainer& providers,
                                                       SpeedTestSettings settings = {});

}  // namespace tamrik::ui

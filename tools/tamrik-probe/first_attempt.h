#pragma once

#include <QUrl>

#include "engine/core_config/sing_box_config_builder.h"
#include "engine/speedtest/speed_test_service.h"

namespace tamrik::probe {

// The values of a first start attempt as the runtime would choose them on an
// idle machine.
inline SingBoxAttempt firstAttempt(DesktopRuntimeMode mode, CorePlatform platform) {
  SingBoxAttempt attempt;
  attempt.apiPort = 19090;
  attempt.apiSecret = SingBoxConfigBuilder::generateControllerSecret();
  attempt.mode = mode;
  if (mode == DesktopRuntimeMode::proxy) {
    attempt.socksPort = 10808;
    attempt.interfaceName = QStringLiteral("tamrik-tun");
  } else {
    attempt.tunAddresses = {QStringLiteral("100.64.20.1/24"), QStringLiteral("fd52:1:1::1/120")};
    attempt.speedTestHost = QUrl(SpeedTestEndpoints::defaults().base).host();
  }
  attempt.stack = QStringLiteral("system");
  attempt.platform = platform;
  return attempt;
}

}  // namespace tamrik::probe

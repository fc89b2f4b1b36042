// A share link through to the core configuration in both modes: whatever the
// importer accepts, the builder either refuses with its reason or writes a
// document that reads back as the same JSON.
#include "common/errors.h"
#include "common/json.h"
#include "engine/core_config/sing_box_config_builder.h"
#include "engine/vpn/vpn_config_from_profile.h"
#include "fuzz_input.h"
#include "servers/import/vless_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tamrik::fuzz::kMaxInput) return -1;
  const auto server = tamrik::VlessImport::parseProxyLink(tamrik::fuzz::textOf(data, size));
  if (!server) return 0;
  const tamrik::Profile profile = tamrik::Profile::initial();
  for (const auto mode : {tamrik::DesktopRuntimeMode::proxy, tamrik::DesktopRuntimeMode::tun}) {
    tamrik::SingBoxAttempt attempt;
    attempt.apiPort = 19090;
    attempt.apiSecret = QStringLiteral("fuzz");
    attempt.mode = mode;
    if (mode == tamrik::DesktopRuntimeMode::proxy) {
      attempt.socksPort = 10808;
    } else {
      attempt.tunAddresses = {QStringLiteral("100.64.20.1/24")};
      attempt.interfaceName = QStringLiteral("tamrik-tun");
    }
    try {
      const tamrik::Json document =
          tamrik::SingBoxConfigBuilder::build(tamrik::buildDesktopVpnConfig(profile, *server, mode), attempt);
      const QByteArray text = tamrik::SingBoxConfigBuilder::serialize(document);
      const auto reread = tamrik::parseJson(text);
      if (!reread || *reread != document) __builtin_trap();
    } catch (const tamrik::AppError&) {
      // Refused with its reason.
    }
  }
  return 0;
}

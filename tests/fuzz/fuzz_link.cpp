// One share link (vless, vmess, trojan, ss, hysteria2) into a server.
#include "fuzz_input.h"
#include "servers/import/vless_import.h"
#include "servers/models/server_display.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tamrik::fuzz::kMaxInput) return -1;
  const auto server = tamrik::VlessImport::parseProxyLink(tamrik::fuzz::textOf(data, size));
  if (server) {
    // The derived values every screen reads.
    (void)server->displayName();
    (void)server->flagEmoji();
    (void)server->toRedactedJson();
  }
  return 0;
}

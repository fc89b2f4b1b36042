// A whole subscription body: plain lines, base64, or JSON in any of its shapes.
#include "fuzz_input.h"
#include "servers/import/vless_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tamrik::fuzz::kMaxInput) return -1;
  const QList<tamrik::Server> servers = tamrik::VlessImport::parseServers(tamrik::fuzz::textOf(data, size));
  for (const tamrik::Server& server : servers) (void)server.toRedactedJson();
  return 0;
}

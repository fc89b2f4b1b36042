// A link the system routes to the app (tamrik://import/..., a managed https link)
// into the subscription address it imports.
#include <QUrl>

#include "fuzz_input.h"
#include "servers/navigation/import_link_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tamrik::fuzz::kMaxInput) return -1;
  const QUrl url(tamrik::fuzz::textOf(data, size));
  const tamrik::ImportLinkParser parser;
  (void)parser.extract(url);
  (void)parser.extractManagedTokenFromQuery(url);
  return 0;
}

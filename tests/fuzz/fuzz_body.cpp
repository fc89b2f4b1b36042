// A downloaded body through its decoding: the first byte picks the declared
// Content-Encoding, the rest is the body as it came off the wire.
#include "common/errors.h"
#include "fuzz_input.h"
#include "servers/subscription/body_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > tamrik::fuzz::kMaxInput) return -1;
  static const std::optional<QString> labels[] = {std::nullopt, QStringLiteral("gzip"), QStringLiteral("deflate"),
                                                  QStringLiteral("x-gzip"), QStringLiteral("br")};
  const auto& label = labels[data[0] % std::size(labels)];
  try {
    (void)tamrik::decodeSubscriptionBody(tamrik::fuzz::bytesOf(data + 1, size - 1), label);
  } catch (const tamrik::AppError&) {
    // The inflated size cap: a clear failure, not a fault.
  }
  return 0;
}

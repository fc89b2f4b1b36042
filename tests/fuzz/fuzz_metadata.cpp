// A response's metadata: header lines ("name: value"), a blank line, then the body
// whose leading comment lines may carry the same values.
#include "fuzz_input.h"
#include "servers/subscription/subscription_meta_reader.h"
#include "servers/subscription/subscription_remote_info.h"

// Splits the input at its first blank line into header text and body, builds lowercased header
// lists, and feeds both, with any remote info, to the metadata reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tamrik::fuzz::kMaxInput) return -1;
  const QString text = tamrik::fuzz::textOf(data, size);
  // Without a blank line, the whole input is headers and the body is empty.
  const qsizetype split = text.indexOf(QStringLiteral("\n\n"));
  const QString head = split < 0 ? text : text.left(split);
  const QString body = split < 0 ? QString() : text.mid(split + 2);
  tamrik::HttpHeaders headers;
  for (const QString& line : head.split(u'\n')) {
    const qsizetype colon = line.indexOf(u':');
    // Lines with no colon, or with the colon first (an empty name), are skipped.
    if (colon <= 0) continue;
    // Names are trimmed and lowercased, and a repeated name appends, so one header can hold
    // several values.
    headers[line.left(colon).trimmed().toLower()].append(line.mid(colon + 1).trimmed());
  }
  std::optional<tamrik::SubscriptionRemoteInfo> info;
  // Only a subscription-userinfo header yields remote info; otherwise the reader gets nullopt.
  if (const auto value = tamrik::headerValue(headers, {QStringLiteral("subscription-userinfo")})) {
    info = tamrik::SubscriptionRemoteInfo::fromSubscriptionHeader(*value);
  }
  const auto meta = tamrik::SubscriptionMetaReader().parseMetaFromHeadersAndPayload(headers, body, info);
  if (meta) (void)meta->toJson();
  return 0;
}

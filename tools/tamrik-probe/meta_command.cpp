/*
 * Builds a header map and an optional body from the command line, turns any subscription user-info
 * header into remote info, then prints as indented JSON the metadata the subscription reader takes
 * from headers and body, or "none" with status 1.
 */
#include <QTextStream>

#include "common/json.h"
#include "probe_commands.h"
#include "servers/subscription/subscription_meta_reader.h"

namespace {

// meta --header 'NAME: VALUE' … [--body TEXT]: the metadata those headers give.
int runMeta(const QStringList& args) {
  tamrik::HttpHeaders headers;
  QString body;
  for (int i = 0; i < args.size(); ++i) {
    if (args.at(i) == QStringLiteral("--header") && i + 1 < args.size()) {
      const QString h = args.at(++i);
      const qsizetype colon = h.indexOf(u':');
      // A header with no colon, or with an empty name before it, is skipped rather than refused.
      if (colon <= 0) continue;
      // Names are trimmed and lowercased, so repeated --header lines with one name collect their
      // values under one key.
      headers[h.left(colon).trimmed().toLower()].append(h.mid(colon + 1).trimmed());
    } else if (args.at(i) == QStringLiteral("--body") && i + 1 < args.size()) {
      body = args.at(++i);
    } else {
      return tamrik::probe::usageError(QStringLiteral("meta"));
    }
  }
  std::optional<tamrik::SubscriptionRemoteInfo> info;
  if (const auto v = tamrik::headerValue(headers, {"subscription-userinfo", "subscription-user-info",
                                                   "x-subscription-userinfo", "x-subscription-user-info"})) {
    const auto parsed = tamrik::SubscriptionRemoteInfo::fromSubscriptionHeader(*v);
    // An empty parse leaves the remote info unset.
    if (!parsed.isEmpty()) info = parsed;
  }
  const auto meta = tamrik::SubscriptionMetaReader().parseMetaFromHeadersAndPayload(headers, body, info);
  QTextStream(stdout) << (meta ? tamrik::dumpJson(meta->toJson(), 2) : QStringLiteral("none")) << "\n";
  return meta ? 0 : 1;
}

const tamrik::probe::Registration metaCommand(QStringLiteral("meta"),
                                              QStringLiteral("--header 'NAME: VALUE'... [--body TEXT]"),
                                              QStringLiteral("prints the metadata read"), runMeta);

}  // namespace

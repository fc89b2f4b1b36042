/*
 * Prints the subscription address that ImportLinkParser extracts from a single link, or "none".
 * The command exits 0 only when an address was found.
 */
#include <QTextStream>
#include <QUrl>

#include "probe_commands.h"
#include "servers/navigation/import_link_parser.h"

namespace {
// Prints the subscription address a routed link would import, or "none".
const tamrik::probe::Registration importLinkCommand(
    QStringLiteral("importlink"), QStringLiteral("LINK"),
    QStringLiteral("prints the subscription address a link imports, or none"), [](const QStringList& args) {
      if (args.size() != 1) return tamrik::probe::usageError(QStringLiteral("importlink"));
      const auto address = tamrik::ImportLinkParser().extract(QUrl(args.first()));
      QTextStream(stdout) << (address ? *address : QStringLiteral("none")) << "\n";
      return address ? 0 : 1;
    });
}

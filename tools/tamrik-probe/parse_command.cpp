// `tamrik-probe parse` and `tamrik-probe link`: show what the importer makes of a
// subscription body or of one share link. Output carries credentials in the clear;
// it is a developer tool for the developer's own test data.
#include <QFile>
#include <QTextStream>
#include <cstdio>

#include "common/json.h"
#include "probe_commands.h"
#include "servers/import/vless_import.h"
#include "servers/models/server_display.h"

namespace {

using tamrik::Server;
using tamrik::VlessImport;

void printServers(const QList<Server>& servers) {
  QTextStream out(stdout);
  out.setEncoding(QStringConverter::Utf8);
  for (const Server& server : servers) {
    tamrik::Json line = server.toJson();
    line["displayName"] = server.displayName().toStdString();
    line["resolvedCountryCode"] = server.resolvedCountryCode().toStdString();
    line["flagEmoji"] = server.flagEmoji().toStdString();
    out << tamrik::dumpJson(line) << '\n';
  }
  out.flush();
  QTextStream(stderr) << servers.size() << " servers\n";
}

int runParse(const QStringList& args) {
  if (!args.isEmpty()) return tamrik::probe::usageError(QStringLiteral("parse"));
  QFile input;
  if (!input.open(stdin, QIODevice::ReadOnly)) {
    QTextStream(stderr) << "cannot read standard input\n";
    return 1;
  }
  // One byte more than the importer reads, so an oversized body is refused there.
  // A pipe gives its body a piece at a time: read until its end.
  const qint64 most = qint64(VlessImport::kMaxPayloadChars) * 4 + 1;
  QByteArray bytes;
  while (bytes.size() < most) {
    const QByteArray piece = input.read(most - bytes.size());
    if (piece.isEmpty()) break;
    bytes += piece;
  }
  printServers(VlessImport::parseServers(QString::fromUtf8(bytes)));
  return 0;
}

int runLink(const QStringList& args) {
  if (args.size() != 1) return tamrik::probe::usageError(QStringLiteral("link"));
  QList<Server> servers;
  if (auto server = VlessImport::parseProxyLink(args.first())) servers.append(*server);
  printServers(servers);
  return servers.isEmpty() ? 1 : 0;
}

const tamrik::probe::Registration parseCommand(QStringLiteral("parse"), QStringLiteral("< PAYLOAD"),
                                               QStringLiteral("reads a subscription body on stdin, prints its servers"),
                                               runParse);
const tamrik::probe::Registration linkCommand(QStringLiteral("link"), QStringLiteral("'LINK'"),
                                              QStringLiteral("prints the server of one share link"), runLink);

}  // namespace

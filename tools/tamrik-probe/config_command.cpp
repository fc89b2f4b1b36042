// `tamrik-probe config`: prints the core configuration that a connect to one share
// link would write. The output holds the server's credentials in the clear; it is a
// developer tool for the developer's own test links.
#include <QFile>
#include <QTextStream>
#include <QUrl>
#include <cstdio>

#include "common/errors.h"
#include "common/json.h"
#include "engine/core_config/sing_box_config_builder.h"
#include "engine/vpn/vpn_config_from_profile.h"
#include "first_attempt.h"
#include "probe_commands.h"
#include "servers/import/vless_import.h"

namespace {

using namespace tamrik;

int usage() { return tamrik::probe::usageError(QStringLiteral("config")); }

int runConfig(const QStringList& args) {
  std::optional<QString> link;
  std::optional<QString> modeName;
  std::optional<QString> settingsPath;
  CorePlatform platform = hostCorePlatform();
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return usage();
    const QString& flag = args[i];
    const QString& value = args[++i];
    if (flag == u"--link") {
      link = value;
    } else if (flag == u"--mode") {
      modeName = value;
    } else if (flag == u"--settings") {
      settingsPath = value;
    } else if (flag == u"--platform") {
      // The document another host's core would read: process names differ.
      if (value == u"windows") {
        platform = CorePlatform::windows;
      } else if (value == u"linux") {
        platform = CorePlatform::other;
      } else {
        return usage();
      }
    } else {
      return usage();
    }
  }
  if (!link) return usage();

  Profile profile = Profile::initial();
  if (settingsPath) {
    QFile file(*settingsPath);
    if (!file.open(QIODevice::ReadOnly)) {
      QTextStream(stderr) << "cannot read the settings file\n";
      return 1;
    }
    const auto json = parseJson(file.readAll());
    if (!json || !json->is_object()) {
      QTextStream(stderr) << "the settings file is not a JSON object\n";
      return 1;
    }
    // The settings keys that shape the configuration, read over the defaults;
    // any other key is ignored.
    profile = Profile::fromJson(*json, Profile::Rows::inDocument);
  }
  DesktopRuntimeMode mode =
      profile.connectionRunMode == ConnectionRunMode::tun ? DesktopRuntimeMode::tun : DesktopRuntimeMode::proxy;
  if (modeName) {
    const auto parsed = desktopRuntimeModeFromString(*modeName);
    if (!parsed) return usage();
    mode = *parsed;
  }
  const auto server = VlessImport::parseProxyLink(*link);
  if (!server) {
    // The link itself is not echoed: it carries the server's credentials.
    QTextStream(stderr) << "the link is not a server link the importer reads\n";
    return 1;
  }

  const SingBoxAttempt attempt = tamrik::probe::firstAttempt(mode, platform);
  try {
    const Json document = SingBoxConfigBuilder::build(buildDesktopVpnConfig(profile, *server, mode), attempt);
    const QByteArray text = SingBoxConfigBuilder::serialize(document);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    return 0;
  } catch (const AppError& error) {
    QTextStream(stderr) << error.message() << "\n";
    return 1;
  }
}

const tamrik::probe::Registration configCommand(
    QStringLiteral("config"), QStringLiteral("--link LINK [--mode proxy|tun] [--settings FILE] [--platform windows|linux]"),
    QStringLiteral("prints the core configuration for a server"),
    runConfig);

}  // namespace

// A mark made on the app-bypass page reaches the next core configuration: the
// page's view model over the real controller, then the connect path's
// configuration of the stored record, in both run modes, checked against the
// core's configuration schema.
#include <gtest/gtest.h>

#include "engine/config_fixtures.h"
#include "engine/vpn/vpn_config_from_profile.h"
#include "support/async_test.h"
#include "support/temp_dir.h"
#include "ui/home/notifier_controller_port.h"
#include "ui/settings/app_bypass_view_model.h"
#include "ui/support/desktop_entry_controller.h"

using namespace tamrik;
using namespace tamrik::test;

namespace {

// Builds a VLESS server over TLS on port 443 at a documentation-range address. Each call returns a
// fresh value, so every document built from it depends only on the record passed in.
Server fixtureServer() {
  Server s;
  s.id = QStringLiteral("server-1");
  s.name = QStringLiteral("Frankfurt 1");
  s.ipAddress = QStringLiteral("203.0.113.10");
  VlessMeta v;
  v.userId = kTestUuid;
  v.host = QStringLiteral("203.0.113.10");
  v.port = 443;
  v.security = QStringLiteral("tls");
  v.sni = QStringLiteral("www.example.com");
  v.network = QStringLiteral("tcp");
  v.protocol = QStringLiteral("vless");
  s.vless = v;
  return s;
}

// The document the next connect writes for the record, in one run mode.
Json nextDocument(const Profile& record, DesktopRuntimeMode mode) {
  // The attempt comes from the run mode: tunAttempt for tun, proxyAttempt for anything else.
  SingBoxAttempt attempt = mode == DesktopRuntimeMode::tun ? tunAttempt() : proxyAttempt();
  attempt.platform = CorePlatform::other;  // this host: names as they are
  // The record is turned into a desktop VPN config first, and the core document is built from
  // that. Nothing is read from the controller, so a change shows up only once it is in the record.
  return SingBoxConfigBuilder::build(buildDesktopVpnConfig(record, fixtureServer(), mode), attempt);
}

// The outbound of the route rule that names exactly these processes, or "".
QString processRuleOutbound(const Json& document, const QStringList& names) {
  // The names become a JSON array in the given order. == on JSON arrays compares order and length,
  // so a rule naming the same processes in another order, or naming one more, does not match.
  Json expected = Json::array();
  for (const auto& n : names) expected.push_back(n.toStdString());
  for (const auto& rule : document["route"]["rules"]) {
    if (rule.contains("process_name") && rule["process_name"] == expected) {
      // A matching rule without an "outbound" key also yields "", which is the same result as no
      // matching rule.
      return QString::fromStdString(rule.value("outbound", std::string()));
    }
  }
  return {};
}

}  // namespace

// Blacklist expects a direct rule for the marked app and a final of proxy. Whitelist expects the
// reverse. Every case writes one document per run mode into the shared directory, which gives four
// files. One checker run validates them all at the end.
TEST(AppBypassConfig, AMarkInEachModeChangesTheNextDocument) {
  struct Case {
    const char* mode;
    const char* ruleOutbound;  // of the marked application's rule
    const char* final;
  };
  const Case cases[] = {{"blacklist", "direct", "proxy"}, {"whitelist", "proxy", "direct"}};
  TempDir out;
  QStringList files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    DesktopEntryController host({{QStringLiteral("Vim"), QStringLiteral("vim.basic")},
                                 {QStringLiteral("Telegram Desktop"), QStringLiteral("Telegram")}});
    // Waits until the host has started and its notifier lists both desktop entries, so the toggle
    // later finds vim.basic among them.
    ASSERT_TRUE(spinUntil([&] { return host.started() && host.notifier().state().availableApps.size() == 2; }));
    ui::NotifierControllerPort port(&host.notifier());
    ui::AppBypassViewModel vm;
    vm.setPort(&port);
    const QString mode = QString::fromLatin1(c.mode);
    vm.selectMode(mode);
    // selectMode reaches the controller asynchronously, so the test waits for the view model to
    // show the published mode before marking anything.
    ASSERT_TRUE(spinUntil([&] { return vm.mode() == mode; }));
    for (auto runMode : {DesktopRuntimeMode::proxy, DesktopRuntimeMode::tun}) {
      // Baseline: before the mark, no rule in either run mode names vim.basic. This proves that
      // the rule checked later comes from the toggle.
      EXPECT_EQ(processRuleOutbound(nextDocument(*host.notifier().state().profile, runMode), {"vim.basic"}), "");
    }

    vm.toggle(QStringLiteral("vim.basic"));
    // QList::value returns a default-constructed row while fewer than two rows exist, so the wait
    // times out instead of indexing past the end.
    ASSERT_TRUE(spinUntil([&] { return vm.apps()->rows().value(1).marked; }));  // Vim sorts after Telegram
    // One snapshot of the record feeds both run modes, so the proxy and tun documents describe the
    // same state.
    const Profile record = *host.notifier().state().profile;
    // Whitelist marks go to prioritizedApps and blacklist marks to excludedApps. The next line
    // checks that the other list stays empty.
    EXPECT_EQ(mode == "whitelist" ? record.prioritizedApps : record.excludedApps, QStringList{"vim.basic"});
    EXPECT_TRUE((mode == "whitelist" ? record.excludedApps : record.prioritizedApps).isEmpty());
    for (auto runMode : {DesktopRuntimeMode::proxy, DesktopRuntimeMode::tun}) {
      const Json doc = nextDocument(record, runMode);
      EXPECT_EQ(processRuleOutbound(doc, {"vim.basic"}), QString::fromLatin1(c.ruleOutbound));
      EXPECT_EQ(QString::fromStdString(doc["route"]["final"].get<std::string>()), QString::fromLatin1(c.final));
      const QString path =
          out.file(QStringLiteral("%1-%2.json").arg(mode, runMode == DesktopRuntimeMode::tun ? "tun" : "proxy"));
      writeAll(path, SingBoxConfigBuilder::serialize(doc));
      files << path;
    }
  }

  const QString checker = findCheckConfig();
  if (checker.isEmpty()) GTEST_SKIP() << "configuration validator not found";
  const auto [exitCode, output] = runCheckConfig(checker, files);
  // Exit code 2 is taken to mean the checker cannot run on this machine, so the test is skipped
  // rather than failed.
  if (exitCode == 2) GTEST_SKIP() << "validator cannot run here: " << output.toStdString();
  EXPECT_EQ(exitCode, 0) << output.toStdString();
  // Each file must produce exactly one ": ok" line, so the count must equal the four paths
  // written.
  EXPECT_EQ(output.count(QStringLiteral(": ok")), files.size()) << output.toStdString();
}

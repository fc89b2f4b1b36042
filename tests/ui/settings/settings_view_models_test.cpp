/*
 * Tests the tunnel settings page model and the settings hub model, mostly through case tables.
 * Each test binds a fresh model to a FakeControllerPort with setController, and may publish a
 * ProfileUiState edited by withRecord. The test then reads back texts, emitted messages and the
 * setter calls the port recorded. Static rules such as endpoint decisions, domain splitting and
 * domain checks are called directly. For the ordering of asynchronous setters, the port is held,
 * then released, and the event loop is spun until the expected message arrives.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/router/app_route_paths.h"
#include "support/async_test.h"
#include "ui/settings/settings_hub_view_model.h"
#include "engine/core_config/sing_box_config_builder.h"
#include "ui/settings/tunnel_settings_view_model.h"
#include "ui/support/fake_controller_port.h"

using namespace tamrik;
using namespace tamrik::ui;
using tamrik::test::FakeControllerPort;
using tamrik::test::makeServer;
using tamrik::test::stateWith;
using Kind = TelegramEndpointDecision::Kind;

namespace {

// Edits a copy of the state's profile and returns a new state patched with it, leaving the source
// state untouched. It dereferences state.profile, so the state passed in must carry a profile.
ProfileUiState withRecord(const ProfileUiState& state, const std::function<void(Profile&)>& change) {
  Profile record = *state.profile;
  change(record);
  ProfileUiStatePatch patch;
  patch.profile = record;
  return state.copyWith(patch);
}

// Each row passes raw host and port text through parsePortText and decideEndpoint, then checks the
// kind, the message and how long it shows. A blank host clears only when the port text gives no
// port: "" with "" and "  " with "abc" clear, while "" with "1080" is refused.
TEST(TunnelSettingsModel, EndpointIsAcceptedExactlyWhenTheBuilderWouldUseIt) {
  const QString label63(63, u'a');
  const QString label64(64, u'a');
  // 4 labels of 63 and the dots: 255; trimmed to 253 and 254 characters.
  const QString name253 = QString(61, u'a') + u'.' + label63 + u'.' + label63 + u'.' + label63;
  // This has one more leading character than name253: 62 + 3 × (1 + 63) = 254, one past the
  // longest name accepted below.
  const QString name254 = QString(62, u'a') + u'.' + label63 + u'.' + label63 + u'.' + label63;
  ASSERT_EQ(name253.size(), 253);
  ASSERT_EQ(name254.size(), 254);
  struct Case {
    QString host;
    QString port;
    Kind kind;
    QString message;
  };
  // Every refusal shares this single text, whether the host or the port is at fault.
  const QString refused = QStringLiteral("Enter a valid host/IP and port (1-65535)");
  const QList<Case> cases = {
      {"", "", Kind::clear, "Telegram bypass endpoint cleared"},
      {"  ", "abc", Kind::clear, "Telegram bypass endpoint cleared"},
      {"1.2.3.4", "1080", Kind::set, "Telegram bypass set to 1.2.3.4:1080"},
      {" 1.2.3.4 ", " 1080 ", Kind::set, "Telegram bypass set to 1.2.3.4:1080"},
      {"300.1.1.1", "1080", Kind::set, "Telegram bypass set to 300.1.1.1:1080"},  // four numeric labels
      {"+1.2.3.4", "1080", Kind::refuse, refused},
      {"1. 2.3.4", "1080", Kind::refuse, refused},
      {"-0.1.2.3", "1080", Kind::refuse, refused},
      {"a.b", "0", Kind::refuse, refused},
      {"", "1080", Kind::refuse, refused},
      {"Example.COM", "1080a", Kind::refuse, refused},
      {"a.b", "65535", Kind::set, "Telegram bypass set to a.b:65535"},
      {"a.b", "65536", Kind::refuse, refused},
      {"a.b", "99999999999", Kind::refuse, refused},
      {"localhost", "1080", Kind::refuse, refused},
      {"-a.com", "1080", Kind::refuse, refused},
      {"a-.com", "1080", Kind::refuse, refused},
      {"a..b", "1080", Kind::refuse, refused},
      {".a.b", "1080", Kind::refuse, refused},
      {"a.b.", "1080", Kind::refuse, refused},
      {"fe80::1", "1080", Kind::refuse, refused},
      {label63 + ".com", "1080", Kind::set, "Telegram bypass set to " + label63 + ".com:1080"},
      {label64 + ".com", "1080", Kind::refuse, refused},
      {name253, "1080", Kind::set, "Telegram bypass set to " + name253 + ":1080"},
      {name254, "1080", Kind::refuse, refused},
      {"Example.COM", "443", Kind::set, "Telegram bypass set to Example.COM:443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.host + " / " + c.port).toStdString());
    const auto decision =
        TunnelSettingsViewModel::decideEndpoint(c.host, TunnelSettingsViewModel::parsePortText(c.port));
    EXPECT_EQ(decision.kind, c.kind);
    EXPECT_EQ(decision.message, c.message);
    // Refusals stay on screen longer, 3000 ms against 2000 ms for a set or a clear.
    EXPECT_EQ(decision.messageMs, c.kind == Kind::refuse ? 3000 : 2000);
    // One rule: the page accepts a host exactly when the builder keeps it.
    if (!c.host.trimmed().isEmpty()) {
      // Blank hosts are skipped because they take the clear or refuse path above. For every other
      // row, the page's host check must agree with the builder's normalizer, label-length and
      // total-length edges included.
      EXPECT_EQ(TunnelSettingsViewModel::isUsableHost(c.host),
                SingBoxConfigBuilder::normalizeTelegramBypassHost(c.host).has_value());
    }
  }
}

TEST(TunnelSettingsModel, DomainTextSplitsIntoTheTypedEntries) {
  const QList<std::pair<QString, QStringList>> cases = {
      {"a.com, b.com;;\r\n\nB.com\n a.com ", {"a.com", "b.com", "B.com", "a.com"}},
      {"", {}},
      {" \n ;, ", {}},
      {"one.example", {"one.example"}},
      {"a.com b.com", {"a.com b.com"}},  // no syntax check: kept as typed
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(TunnelSettingsViewModel::splitDomainRules(text), expected) << text.toStdString();
  }
}

// Each row publishes the gaming flag before the model binds, then sets the language and compares
// the five gaming texts. Language codes are trimmed and case-folded, so " RU " gives Russian, and
// an unknown code such as "de" gets the English texts. Gaming on uses the controller icon and off
// uses the rocket.
TEST(TunnelSettingsModel, TextsFollowTheStateAndTheLanguage) {
  struct Case {
    const char* language;
    bool gaming;
    QString section, cardTitle, cardSubtitle, toggle, icon;
  };
  const QList<Case> cases = {
      {"en", true, "Low-latency profile for online games", "Gaming Profile Active",
       "Prioritizes low latency and stable ping",
       "Prioritizes low ping: enables fast-track and aggressive performance, disables extra obfuscation", "controller"},
      {"en", false, "Gaming mode is off: TUN speed profile is active", "TUN Speed Profile Active",
       "Prioritizes throughput and download speed", "Disabled: TUN speed mode is active (throughput profile)", "rocket"},
      {"ru", true, AppLocalizations::forLanguageCode("ru").t("tunnel.gaming_section_subtitle"),
       "Активен игровой профиль", "Приоритет низкой задержки и стабильного пинга",
       AppLocalizations::forLanguageCode("ru").t("tunnel.gaming_subtitle"), "controller"},
      {" RU ", false, "Игровой режим выключен: активен профиль TUN с упором в скорость", "Активен профиль скорости TUN",
       "Приоритет максимальной пропускной способности и скорости",
       "Выключено: режим скорости для TUN (включён throughput-профиль)", "rocket"},
      // Every other language has the English pairs.
      {"de", false, "Gaming mode is off: TUN speed profile is active", "TUN Speed Profile Active",
       "Prioritizes throughput and download speed", "Disabled: TUN speed mode is active (throughput profile)", "rocket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + (c.gaming ? " on" : " off"));
    FakeControllerPort port;
    port.publish(withRecord(ProfileUiState::initial(), [&](Profile& p) { p.gamingRoutingEnabled = c.gaming; }));
    TunnelSettingsViewModel vm;
    vm.setController(&port);
    vm.setLanguageCode(QString::fromUtf8(c.language));
    EXPECT_EQ(vm.gamingSectionSubtitle(), c.section);
    EXPECT_EQ(vm.gamingCardTitle(), c.cardTitle);
    EXPECT_EQ(vm.gamingCardSubtitle(), c.cardSubtitle);
    EXPECT_EQ(vm.gamingToggleSubtitle(), c.toggle);
    EXPECT_EQ(vm.gamingIcon(), c.icon);
  }
  // Two Russian rows take their expected text from the catalogue itself. If that key gave the
  // English text, those rows would pass without testing Russian; this check rules that out.
  EXPECT_NE(AppLocalizations::forLanguageCode("ru").t("tunnel.gaming_subtitle"),
            AppLocalizations::forLanguageCode("en").t("tunnel.gaming_subtitle"));
}

// One model and one port are reused across rows. Before any publication the three subtitles show
// their default texts. Each row changes the language first and publishes afterwards, so the texts
// must be re-read on publication.
TEST(TunnelSettingsModel, SubtitlesOfTheEndpointAndTheDomainLists) {
  FakeControllerPort port;
  TunnelSettingsViewModel vm;
  vm.setController(&port);
  QSignalSpy texts(&vm, &TunnelSettingsViewModel::textsChanged);
  EXPECT_EQ(vm.telegramBypassSubtitle(), "Set custom host/IP and port for Telegram bypass");
  EXPECT_EQ(vm.includedDomainsSubtitle(), "These domains are always routed via VPN");
  EXPECT_EQ(vm.excludedDomainsSubtitle(), "These domains are routed directly without VPN");

  struct Case {
    const char* language;
    QString ip;
    int port;
    QStringList included, excluded;
    QString endpoint, includedText, excludedText;
  };
  const auto ru = AppLocalizations::forLanguageCode("ru");
  // The endpoint shows as host:port only for a non-blank trimmed host and a non-zero port. Domain
  // counts include duplicates ({"a","b","a"} gives "3 domains"), and an empty list falls back to
  // the default subtitle.
  const QList<Case> cases = {
      {"en", " 10.0.0.1 ", 1080, {"x"}, {"a", "b", "a"}, "10.0.0.1:1080", "1 domains", "3 domains"},
      {"en", "10.0.0.1", 0, {}, {"a"}, "Set custom host/IP and port for Telegram bypass",
       "These domains are always routed via VPN", "1 domains"},
      {"en", "  ", 443, {}, {}, "Set custom host/IP and port for Telegram bypass",
       "These domains are always routed via VPN", "These domains are routed directly without VPN"},
      {"ru", "host.example", 443, {"x", "y"}, {}, "host.example:443",
       ru.t("tunnel.domain_rules_count", {{"count", 2}}), ru.t("tunnel.bypass_domains_subtitle")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint.toStdString());
    vm.setLanguageCode(QString::fromLatin1(c.language));
    const int before = texts.count();
    port.publish(withRecord(ProfileUiState::initial(), [&](Profile& p) {
      p.telegramBypassIp = c.ip;
      p.telegramBypassPort = c.port;
      p.vpnIncludedDomains = c.included;
      p.vpnExcludedDomains = c.excluded;
    }));
    EXPECT_GT(texts.count(), before);  // a publication re-reads the texts
    EXPECT_EQ(vm.telegramBypassSubtitle(), c.endpoint);
    EXPECT_EQ(vm.includedDomainsSubtitle(), c.includedText);
    EXPECT_EQ(vm.excludedDomainsSubtitle(), c.excludedText);
  }
  // Proves the Russian count text is translated, for the same reason as the gaming subtitle check
  // above.
  EXPECT_NE(ru.t("tunnel.domain_rules_count", {{"count", 2}}), "2 domains");
}

// Holding the port keeps the host setter pending. This shows that the port setter is not started
// and no message is sent until the host write completes; after release, the port write and one
// 2000 ms confirmation follow.
TEST(TunnelSettingsModel, EndpointSaveAwaitsTheHostBeforeThePortAndThenSaysSo) {
  FakeControllerPort port;
  TunnelSettingsViewModel vm;
  vm.setController(&port);
  QSignalSpy messages(&vm, &TunnelSettingsViewModel::message);

  port.hold = true;
  vm.saveEndpoint(QStringLiteral(" proxy.example "), QStringLiteral("1080"));
  // The host setter has not finished: the port waits, and so does the message.
  EXPECT_EQ(port.tunnelCalls, QStringList{"ip:proxy.example"});
  EXPECT_EQ(messages.count(), 0);
  port.release();
  ASSERT_TRUE(test::spinUntil([&] { return messages.count() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(port.tunnelCalls, (QStringList{"ip:proxy.example", "port:1080"}));
  EXPECT_EQ(messages.first().at(0).toString(), "Telegram bypass set to proxy.example:1080");
  EXPECT_EQ(messages.first().at(1).toInt(), 2000);

  // Refused: nothing stored, the long message.
  vm.saveEndpoint(QStringLiteral("+1.2.3.4"), QStringLiteral("1080"));
  // A refusal is decided before any setter runs, so the call count stays at two and the message
  // arrives without spinning the event loop.
  EXPECT_EQ(port.tunnelCalls.size(), 2);
  ASSERT_EQ(messages.count(), 2);
  EXPECT_EQ(messages.last().at(1).toInt(), 3000);

  vm.clearEndpoint();
  ASSERT_TRUE(test::spinUntil([&] { return messages.count() == 3; }, std::chrono::seconds(5)));
  // Clearing writes an empty host and then port 0, in that order, before its confirmation.
  EXPECT_EQ(port.tunnelCalls.mid(2), (QStringList{"ip:", "port:0"}));
  EXPECT_EQ(messages.last().at(0).toString(), "Telegram bypass endpoint cleared");
}

// The model is destroyed while its host write is held. After release the port write still runs, so
// a save in flight completes without its model.
TEST(TunnelSettingsModel, AGoneModelLeavesTheSettersToFinish) {
  FakeControllerPort port;
  port.hold = true;
  {
    TunnelSettingsViewModel vm;
    vm.setController(&port);
    vm.saveEndpoint(QStringLiteral("1.2.3.4"), QStringLiteral("443"));
  }
  port.release();
  ASSERT_TRUE(test::spinUntil([&] { return port.tunnelCalls.size() == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(port.tunnelCalls, (QStringList{"ip:1.2.3.4", "port:443"}));
}

// Every apply stores its split list, even an empty one, and repeats identical writes, as the two
// "excluded:" calls show. Each apply sends a message, and the port records the entries joined by
// "|".
TEST(TunnelSettingsModel, DomainApplyStoresEvenAnEmptyListAndSaysWhatApplies) {
  FakeControllerPort port;
  TunnelSettingsViewModel vm;
  vm.setController(&port);
  QSignalSpy messages(&vm, &TunnelSettingsViewModel::message);
  vm.applyIncludedDomains(QStringLiteral("a.com;b.com"));
  vm.applyExcludedDomains(QString());
  vm.applyExcludedDomains(QString());
  EXPECT_EQ(port.tunnelCalls, (QStringList{"included:a.com|b.com", "excluded:", "excluded:"}));
  ASSERT_EQ(messages.count(), 3);
  EXPECT_EQ(messages.first().at(0).toString(), "Domain rules saved");
  EXPECT_EQ(messages.first().at(1).toInt(), 2000);

  // Entries in any script apply (the tunnel writes them in ASCII form); those the
  // tunnel cannot use are stored as typed but not counted, and the message names them.
  vm.applyIncludedDomains(QStringLiteral("пример.рф\nmünchen.de, my site.com;b;Example.com;example.com"));
  // The list is stored exactly as typed, left-out and duplicate entries included.
  EXPECT_EQ(port.tunnelCalls.last(), "included:пример.рф|münchen.de|my site.com|b|Example.com|example.com");
  ASSERT_EQ(messages.count(), 4);
  // Of six entries, "my site.com" and "b" are left out. Example.com and example.com count once,
  // which leaves 3 in use. A message naming left-out entries shows for 3000 ms.
  EXPECT_EQ(messages.last().at(0).toString(), "Domain rules saved. In use: 3; left out: my site.com, b");
  EXPECT_EQ(messages.last().at(1).toInt(), 3000);
  // The language set now decides the language of the next message.
  vm.setLanguageCode(QStringLiteral("ru"));
  vm.applyExcludedDomains(QStringLiteral("bücher.example;x"));
  EXPECT_EQ(messages.last().at(0).toString(), "Правила доменов сохранены. Применено: 1; пропущено: x");

  // With six entries left out, the message names the first five and then an ellipsis.
  const DomainRulesCheck many = TunnelSettingsViewModel::checkDomainRules({"a", "b", "c", "d", "e", "f", "ok.example"});
  EXPECT_EQ(many.applying, 1);
  EXPECT_EQ(many.leftOut.size(), 6);
  EXPECT_EQ(TunnelSettingsViewModel::domainRulesSavedMessage(AppLocalizations::forLanguageCode("en"), many),
            "Domain rules saved. In use: 1; left out: a, b, c, d, e, …");
}

// The route targets the selected server while it is still in the list, otherwise the first server.
// It is empty when there are no servers or before the port has published any state.
TEST(SettingsHubModel, SpeedTestOpensTheSelectedElseTheFirstServer) {
  const Server a = makeServer("a", "A");
  // The id contains "/", "?" and "#" to prove the route encodes it.
  const Server b = makeServer("[2001:db8::1]:443/x?y#z", "B");
  struct Case {
    const char* name;
    ProfileUiState state;
    QString location;
  };
  const QList<Case> cases = {
      {"no selection, no servers", stateWith({}), ""},
      {"no selection, two servers", stateWith({a, b}), AppRoutePaths::speedtest("a")},
      {"selection b", stateWith({a, b}, b.id), AppRoutePaths::speedtest(b.id)},
      {"a selection that is gone", stateWith({a, b}, QString("gone")), AppRoutePaths::speedtest("a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControllerPort port;
    port.publish(c.state);
    SettingsHubViewModel vm;
    vm.setController(&port);
    EXPECT_EQ(vm.speedTestLocation(), c.location);
  }
  // The id travels encoded, so its "/", "?" and "#" do not change the route.
  EXPECT_EQ(AppRoutePaths::speedtestServerId(AppRoutePaths::speedtest(b.id)), b.id);
  FakeControllerPort waiting;
  // A port that has not published yields an empty location even after binding.
  waiting.published = false;
  SettingsHubViewModel vm;
  vm.setController(&waiting);
  EXPECT_EQ(vm.speedTestLocation(), "");
}

// Only the logs tile follows the language. Codes are trimmed and case-folded, unknown ones such as
// fr or xx get English, and the version footer never changes.
TEST(SettingsHubModel, LogsTileTextsFollowTheLanguageAndTheFooterNever) {
  const QList<std::pair<QString, QString>> cases = {
      {"ru", "Диагностические логи"},
      {"es", "Registros de diagnostico"},
      {"de", "Diagnoseprotokolle"},
      {" DE ", "Diagnoseprotokolle"},
      {"fr", "Diagnostics logs"},
      {"en", "Diagnostics logs"},
  };
  SettingsHubViewModel vm;
  for (const auto& [code, title] : cases) {
    vm.setLanguageCode(code);
    EXPECT_EQ(vm.logsTitle(), title) << code.toStdString();
    EXPECT_FALSE(vm.logsSubtitle().isEmpty());
    EXPECT_EQ(vm.versionText(), "Tamrik-pc 0.3");
  }
  // The second item of the pair is the tile's subtitle; "xx" falls back to the English one.
  EXPECT_EQ(SettingsHubViewModel::logsTexts("es").second, "Filtro por core/red y exportacion de logs");
  EXPECT_EQ(SettingsHubViewModel::logsTexts("xx").second, "Filter by core/network and export logs");
}

}  // namespace

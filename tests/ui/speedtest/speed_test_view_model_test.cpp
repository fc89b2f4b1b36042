/*
 * Tests SpeedTestViewModel through a FakeControllerPort: each test publishes a controller state or
 * a failure, attaches the view model to the port and reads the texts it derives. The view model
 * looks its server up by id in the latest published state, so setServerId and setPort work in
 * either order, and a later publish resolves the server again. Other tests cover the load status,
 * the idle frame when run has no service behind it, percent rounding with the bar clamp, and the
 * fallback of texts to English.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/speedtest/speed_test_view_model.h"
#include "ui/support/fake_controller_port.h"

using tamrik::Server;
using tamrik::VlessMeta;
using tamrik::test::FakeControllerPort;
using tamrik::test::makeServer;
using tamrik::test::stateWith;
using tamrik::ui::SpeedTestViewModel;

namespace {

// Returns a copy of the server with the given address. Any host, even an empty one, attaches a
// VlessMeta that carries it, while nullopt leaves the vless block as makeServer built it.
Server withAddress(Server server, const QString& ip, std::optional<QString> host) {
  server.ipAddress = ip;
  if (host) {
    VlessMeta meta;
    meta.host = *host;
    server.vless = meta;
  }
  return server;
}

TEST(SpeedTestViewModel, ShowsTheServerOfTheIdOrSaysItIsUnknown) {
  const Server withHost = withAddress(makeServer("a", "Frankfurt 1", "DE", "Frankfurt"), "203.0.113.10",
                                      QStringLiteral("de1.example.net"));
  // An empty host counts as no host: the expected line shows the IP instead.
  const Server blankHost = withAddress(makeServer("b", "Paris 2", "FR", "Paris"), "203.0.113.11", QString());
  // The id is full of bracket, colon, slash, query and fragment signs, so the case checks that
  // such an id is still found as given. Nullopt gives no host, so the line falls back to the IP.
  const Server noBlock = withAddress(makeServer("[2001:db8::1]:443/x?y#z", "Tokyo", "JP", "Tokyo"), "203.0.113.12",
                                     std::nullopt);
  FakeControllerPort port;
  port.publish(stateWith({withHost, blankHost, noBlock}));

  struct Case {
    QString id;
    bool found;
    QString title;
    QString line;
  };
  // The line reads "<city> - <host or IP>". An unknown or empty id yields the fixed unknown texts
  // while the status stays ready.
  const Case cases[] = {
      {"a", true, withHost.displayNameSingleFlag(), "Frankfurt - de1.example.net"},
      {"b", true, blankHost.displayNameSingleFlag(), "Paris - 203.0.113.11"},
      {"[2001:db8::1]:443/x?y#z", true, noBlock.displayNameSingleFlag(), "Tokyo - 203.0.113.12"},
      {"missing", false, "Unknown server", "Server not found"},
      {"", false, "Unknown server", "Server not found"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh view model with the id set before the port, so the lookup has to
    // happen when the port arrives.
    SpeedTestViewModel vm;
    vm.setServerId(c.id);
    vm.setPort(&port);
    EXPECT_EQ(vm.status(), "ready");
    EXPECT_EQ(vm.serverFound(), c.found) << c.id.toStdString();
    EXPECT_EQ(vm.serverTitle(), c.title) << c.id.toStdString();
    EXPECT_EQ(vm.serverLine(), c.line) << c.id.toStdString();
  }
}

// The dimmed line names the server's city as stored (leading flags dropped),
// never the country its code stands for, and the connection's host.
TEST(SpeedTestViewModel, TheLineNamesTheCityNotTheCountry) {
  const struct {
    Server server;
    QString line;
  } cases[] = {
      {withAddress(makeServer("c1", "Germany 1", "DE", "Frankfurt"), "203.0.113.20", QStringLiteral("de.example.net")),
       "Frankfurt - de.example.net"},
      {withAddress(makeServer("c2", "NL", "NL", QString::fromUtf8("\U0001F1F3\U0001F1F1 Amsterdam")), "203.0.113.21",
                   std::nullopt),
       "Amsterdam - 203.0.113.21"},
      {withAddress(makeServer("c3", "Riga", "LV", "Lithuania"), "203.0.113.22", std::nullopt),
       "Latvia - 203.0.113.22"},  // a country name stored as the city keeps its correction
  };
  for (const auto& c : cases) {
    FakeControllerPort port;
    // Each case gets its own port, so its server is the only one in the state.
    port.publish(stateWith({c.server}));
    SpeedTestViewModel vm;
    vm.setServerId(c.server.id);
    vm.setPort(&port);
    EXPECT_EQ(vm.serverLine(), c.line) << c.server.id.toStdString();
  }
}

TEST(SpeedTestViewModel, FollowsTheStateWhenAnImportReplacesTheServers) {
  FakeControllerPort port;
  port.publish(stateWith({makeServer("a", "Frankfurt 1")}));
  SpeedTestViewModel vm;
  vm.setPort(&port);
  // Here the port comes first and the id second. The later publish without "a" must turn found
  // back to false and bring the unknown texts.
  vm.setServerId("a");
  ASSERT_TRUE(vm.serverFound());
  port.publish(stateWith({makeServer("c", "Paris 3")}));
  EXPECT_FALSE(vm.serverFound());
  EXPECT_EQ(vm.serverTitle(), "Unknown server");
  EXPECT_EQ(vm.serverLine(), "Server not found");
}

TEST(SpeedTestViewModel, LoadingThenFailedOrReady) {
  FakeControllerPort port;
  // With published false the fake holds no state, so the view model reports loading with no error
  // text.
  port.published = false;
  SpeedTestViewModel vm;
  vm.setPort(&port);
  EXPECT_EQ(vm.status(), "loading");
  EXPECT_EQ(vm.errorText(), "");
  // A failure shows its message after a fixed prefix, and a later publish brings the status back
  // to ready.
  port.fail("Preference store not available");
  EXPECT_EQ(vm.status(), "failed");
  EXPECT_EQ(vm.errorText(), "Speed test failed: Preference store not available");
  port.publish(stateWith({}));
  EXPECT_EQ(vm.status(), "ready");
}

TEST(SpeedTestViewModel, WithoutAServiceRunChangesNothingAndTheFrameStaysAtRest) {
  FakeControllerPort port;
  port.publish(stateWith({makeServer("a", "Frankfurt 1")}));
  SpeedTestViewModel vm;
  vm.setPort(&port);
  vm.setServerId("a");
  int changes = 0;
  // Both signals are counted because run with no service must emit neither, and every readout must
  // stay at its idle value.
  QObject::connect(&vm, &SpeedTestViewModel::changed, [&] { ++changes; });
  QObject::connect(&vm, &SpeedTestViewModel::progressed, [&] { ++changes; });
  vm.run();
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(vm.running());
  EXPECT_EQ(vm.pingValue(), "-");
  EXPECT_EQ(vm.downloadValue(), "-");
  EXPECT_EQ(vm.stageLine(), "Stage: Idle");
  EXPECT_EQ(vm.reasonLine(), "");
  EXPECT_EQ(SpeedTestViewModel::percentText(vm.downloadFraction()), "0%");
  EXPECT_EQ(vm.chartHint(), "Run test to see graph");
  EXPECT_FALSE(vm.hasPoints());
  EXPECT_EQ(vm.runLabel(), "Run Speed Test");
}

TEST(SpeedTestViewModel, PercentAgreesWithTheBar) {
  // 0.005 becomes 1%, so halves round up. Values above 1 read 100%, while values below 0 and NaN
  // read 0%, and barFraction must land in [0, 1] for every case.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0%"}, {0.004, "0%"}, {0.005, "1%"}, {0.426, "43%"}, {1.0, "100%"},
      {1.5, "100%"}, {-0.2, "0%"}, {std::numeric_limits<double>::quiet_NaN(), "0%"},
  };
  for (const auto& [fraction, text] : cases) {
    EXPECT_EQ(SpeedTestViewModel::percentText(fraction), text) << fraction;
    const double bar = SpeedTestViewModel::barFraction(fraction);
    EXPECT_TRUE(bar >= 0.0 && bar <= 1.0) << fraction;
  }
}

TEST(SpeedTestViewModel, TextsFollowTheLanguageWithEnglishBehindRussian) {
  FakeControllerPort port;
  // In a Russian state pingLabel is translated while title stays English, so English fills in
  // where Russian has no text.
  port.publish(tamrik::test::withLanguage(stateWith({}), "ru"));
  SpeedTestViewModel vm;
  vm.setPort(&port);
  EXPECT_EQ(vm.pingLabel(), "Пинг");
  EXPECT_EQ(vm.title(), "Speed Test");
}

}  // namespace

/*
 * Tests the pure helpers of the VPN configuration: per-domain MTU profiles derived from a base MTU
 * and a gaming flag, the mapping from an imported Server to the VpnServer the engine uses, and the
 * wire names of the option enumerations. The MTU cases are parameterised, so each base value,
 * including 0 and the int extremes, is checked against all three profiles at once. The server
 * tests cover both a server without a connection block and one with every connection field set.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <climits>

#include "engine/vpn/vpn_config.h"

using namespace tamrik;

namespace {

// Expected MTUs of the three profiles for one base and gaming flag.
struct MtuCase {
  int base;
  bool gaming;
  int lowLatency;
  int streaming;
  int services;
};

class DefaultDomainMtuProfiles : public ::testing::TestWithParam<MtuCase> {};

// The cases fit low_latency as base−180 (−220 when gaming), streaming as base (+20 when gaming)
// and services as base−80, each clamped to 1200..1600. For example, base 1450 with gaming gives
// 1230, 1470 and 1370, while base 1280 gives 1100, which clamps to 1200.
TEST_P(DefaultDomainMtuProfiles, ClampsAfterTheArithmeticInFixedOrder) {
  const auto& c = GetParam();
  const auto profiles = buildDefaultDomainMtuProfiles(c.base, c.gaming);
  ASSERT_EQ(profiles.size(), 3);
  EXPECT_EQ(profiles[0].name, "low_latency");
  EXPECT_EQ(profiles[1].name, "streaming");
  EXPECT_EQ(profiles[2].name, "services");
  EXPECT_EQ(profiles[0].mtu, c.lowLatency);
  EXPECT_EQ(profiles[1].mtu, c.streaming);
  EXPECT_EQ(profiles[2].mtu, c.services);
}

// Each case lists the base and the gaming flag, then the expected low_latency, streaming and
// services MTUs.
INSTANTIATE_TEST_SUITE_P(Bases, DefaultDomainMtuProfiles,
                         ::testing::Values(MtuCase{1450, false, 1270, 1450, 1370}, MtuCase{1450, true, 1230, 1470, 1370},
                                           MtuCase{1280, false, 1200, 1280, 1200}, MtuCase{1280, true, 1200, 1300, 1200},
                                           MtuCase{2000, false, 1600, 1600, 1600}, MtuCase{2000, true, 1600, 1600, 1600},
                                           MtuCase{0, false, 1200, 1200, 1200}, MtuCase{0, true, 1200, 1200, 1200},
                                           // Extreme bases clamp rather than overflow.
                                           MtuCase{INT_MIN, true, 1200, 1200, 1200},
                                           MtuCase{INT_MAX, true, 1600, 1600, 1600}));

// 21 + 15 + 10 = 46, so a set of 46 shows that no domain repeats within or across profiles.
TEST(DefaultDomainMtuProfiles, HoldFortySixDistinctDomainsByKind) {
  const auto profiles = buildDefaultDomainMtuProfiles(1450, false);
  EXPECT_EQ(profiles[0].domains.size(), 21);
  EXPECT_EQ(profiles[1].domains.size(), 15);
  EXPECT_EQ(profiles[2].domains.size(), 10);
  QSet<QString> all;
  for (const auto& p : profiles)
    for (const auto& d : p.domains) all.insert(d);
  EXPECT_EQ(all.size(), 46);
  // Domains do not depend on the MTU or the gaming flag.
  EXPECT_EQ(buildDefaultDomainMtuProfiles(1280, true)[0].domains, profiles[0].domains);
}

// Without a connection block the VLESS part equals a default VpnVlessMeta, whose port is 443 and
// whose strings are empty.
TEST(ToVpnServer, ServerWithoutConnectionBlockGivesPort443AndEmptyIdentity) {
  Server server;
  server.id = "id-1";
  server.name = "Name";
  server.ipAddress = "10.0.0.1";
  server.countryCode = "DE";
  server.isLockdown = true;
  server.isAvailable = false;
  const VpnServer out = toVpnServer(server);
  EXPECT_EQ(out.id, "id-1");
  EXPECT_EQ(out.name, "Name");
  EXPECT_EQ(out.ipAddress, "10.0.0.1");
  EXPECT_EQ(out.countryCode, "DE");
  EXPECT_TRUE(out.isLockdown);
  EXPECT_FALSE(out.isAvailable);
  EXPECT_EQ(out.vless, VpnVlessMeta{});
  EXPECT_EQ(out.vless.port, 443);
  EXPECT_TRUE(out.vless.userId.isEmpty());
  EXPECT_TRUE(out.vless.host.isEmpty());
  EXPECT_FALSE(out.vless.protocol.has_value());
}

// spiderX and fragment are set but never checked on the output; every other field is compared
// under its own name.
TEST(ToVpnServer, CopiesEveryConnectionFieldUnderItsName) {
  Server server;
  VlessMeta v;
  v.userId = "u";
  v.host = "h.example";
  v.port = 8443;
  v.flow = "f";
  v.encryption = "e";
  v.security = "s";
  v.publicKey = "pk";
  v.shortId = "sid";
  v.sni = "sni";
  v.fingerprint = "fp";
  v.network = "ws";
  v.path = "/p";
  v.hostHeader = "hh";
  v.serviceName = "sn";
  v.spiderX = "dropped";
  v.headerType = "ht";
  v.alpn = "h2";
  v.allowInsecure = false;
  v.fragment = "dropped";
  v.password = "pw";
  v.obfs = "salamander";
  v.obfsPassword = "op";
  v.protocol = "vless";
  server.vless = v;
  const VpnVlessMeta m = toVpnServer(server).vless;
  EXPECT_EQ(m.userId, "u");
  EXPECT_EQ(m.host, "h.example");
  EXPECT_EQ(m.port, 8443);
  EXPECT_EQ(m.flow, "f");
  EXPECT_EQ(m.encryption, "e");
  EXPECT_EQ(m.security, "s");
  EXPECT_EQ(m.publicKey, "pk");
  EXPECT_EQ(m.shortId, "sid");
  EXPECT_EQ(m.sni, "sni");
  EXPECT_EQ(m.fingerprint, "fp");
  EXPECT_EQ(m.network, "ws");
  EXPECT_EQ(m.path, "/p");
  EXPECT_EQ(m.hostHeader, "hh");
  EXPECT_EQ(m.serviceName, "sn");
  EXPECT_EQ(m.headerType, "ht");
  EXPECT_EQ(m.alpn, "h2");
  EXPECT_EQ(m.allowInsecure, false);
  EXPECT_EQ(m.password, "pw");
  EXPECT_EQ(m.obfs, "salamander");
  EXPECT_EQ(m.obfsPassword, "op");
  EXPECT_EQ(m.protocol, "vless");
}

// The automatic values of routing mode and transport preference are written as "auto"; the other
// names match their enumerators.
TEST(VpnEnumerations, NamesUseAutoForTheAutomaticValue) {
  EXPECT_EQ(toString(VpnRoutingMode::automatic), "auto");
  EXPECT_EQ(toString(VpnTransportPreference::automatic), "auto");
  EXPECT_EQ(toString(VpnTransportPreference::splithttp), "splithttp");
  EXPECT_EQ(toString(VpnAppBypassMode::whitelist), "whitelist");
  EXPECT_EQ(toString(VpnEncryptionLevel::maximum), "maximum");
  EXPECT_EQ(toString(VpnPerformanceMode::aggressive), "aggressive");
  EXPECT_EQ(toString(VpnCorePreference::xray), "xray");
}

}  // namespace

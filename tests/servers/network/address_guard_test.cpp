/*
 * Checks how addresses are classified and when InternalAddressGuard refuses a step. The first test
 * runs IPv4, IPv6 and IPv4-mapped literals through isInternalAddress: loopback, private,
 * link-local, unique-local and unspecified ranges must count as internal, and addresses just
 * outside each range must not. The second builds a guard around that function and a scripted
 * resolver, then runs allowsStep over pairs of URLs. A step is refused only when the origin is
 * public or unresolvable and the destination has an internal address. The test ends by checking
 * which hosts can be judged without a lookup.
 */
#include "servers/network/address_guard.h"

#include <gtest/gtest.h>

#include "support/async_test.h"

namespace tamrik {
namespace {

using test::runTask;

TEST(InternalAddress, LoopbackPrivateAndLinkLocalRangesAreInternal) {
  // Classified only: none of these is ever dialled.
  const struct {
    const char* address;
    bool internal;
  } cases[] = {
      {"127.0.0.1", true},        {"127.255.255.254", true}, {"::1", true},
      {"10.0.0.1", true},         {"10.255.255.255", true},  {"172.16.0.1", true},
      {"172.31.255.255", true},   {"192.168.0.1", true},     {"192.168.255.255", true},
      {"169.254.169.254", true},  {"fe80::1", true},         {"fc00::1", true},
      {"fd12:3456::1", true},     {"0.0.0.0", true},         {"0.1.2.3", true},
      {"::", true},               {"::ffff:10.0.0.1", true}, {"::ffff:127.0.0.1", true},
      {"::ffff:192.168.1.1", true},
      {"8.8.8.8", false},         {"1.1.1.1", false},        {"11.0.0.1", false},
      {"172.15.255.255", false},  {"172.32.0.1", false},     {"192.167.255.255", false},
      {"192.169.0.1", false},     {"169.255.0.1", false},    {"128.0.0.1", false},
      {"2001:4860:4860::8888", false}, {"::ffff:8.8.8.8", false}, {"fec0::1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isInternalAddress(QHostAddress(QString::fromLatin1(c.address))), c.internal) << c.address;
  }
  EXPECT_FALSE(isInternalAddress(QHostAddress()));
}

TEST(InternalAddressGuard, AStepIsRefusedOnlyFromAPublicHostToAnInternalOne) {
  // Names resolve through this table only; the system's resolver is never asked.
  int lookups = 0;
  const InternalAddressGuard guard(InternalAddressGuard::Options{
      .isInternal = isInternalAddress,
      .resolve = [&lookups](QString host) -> QCoro::Task<QList<QHostAddress>> {
        ++lookups;
        if (host == u"router.test") co_return QList<QHostAddress>{QHostAddress(QStringLiteral("192.168.1.1"))};
        // One public and one internal address: the guard must refuse when any address is internal,
        // not judge by the first one.
        if (host == u"split.test")
          co_return QList<QHostAddress>{QHostAddress(QStringLiteral("8.8.4.4")), QHostAddress(QStringLiteral("10.0.0.9"))};
        if (host == u"provider.test") co_return QList<QHostAddress>{QHostAddress(QStringLiteral("8.8.8.8"))};
        // Any other name resolves to nothing; such a host counts as public when it is the origin
        // and is allowed when it is the destination.
        co_return QList<QHostAddress>{};
      }});
  const struct {
    const char* from;
    const char* to;
    bool allowed;
  } cases[] = {
      {"https://8.8.8.8/sub", "http://10.0.0.1/x", false},
      {"https://8.8.8.8/sub", "http://[fe80::1]/x", false},
      {"https://8.8.8.8/sub", "http://0x7f.1/x", false},  // written another way, still loopback
      {"https://8.8.8.8/sub", "http://2130706433/x", false},
      {"https://8.8.8.8/sub", "http://LOCALHOST./x", false},
      {"https://8.8.8.8/sub", "http://db.localhost/x", false},
      {"https://8.8.8.8/sub", "http://router.test/x", false},
      {"https://8.8.8.8/sub", "http://split.test/x", false},  // any internal address counts
      {"https://provider.test/sub", "http://192.168.0.10/x", false},
      {"https://unknown.test/sub", "http://192.168.0.10/x", false},  // an unknown origin counts as public
      {"https://8.8.8.8/sub", "https://1.1.1.1/x", true},
      {"https://8.8.8.8/sub", "https://provider.test/x", true},
      {"https://8.8.8.8/sub", "https://unknown.test/x", true},  // nothing to connect to
      {"http://192.168.1.1/sub", "http://10.0.0.1/x", true},    // it started inside
      {"http://router.test/sub", "http://192.168.1.2/x", true},
      {"http://127.0.0.1:8080/sub", "http://127.0.0.1:9090/x", true},
      {"http://[::1]/sub", "https://8.8.8.8/x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runTask(guard.allowsStep(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to)), true)),
              c.allowed)
        << c.from << " -> " << c.to;
  }
  // Bracketed IPv6 host text, as it appears in a URL, is accepted as a literal.
  EXPECT_EQ(guard.internalWithoutLookup(QStringLiteral("[::1]")), std::optional<bool>(true));
  EXPECT_EQ(guard.internalWithoutLookup(QStringLiteral("8.8.8.8")), std::optional<bool>(false));
  // Reset so that the final assertion counts only lookups made by the two calls below.
  lookups = 0;
  // A name that is not a literal cannot be judged without resolving it, so the answer is nullopt
  // rather than a guess.
  EXPECT_EQ(guard.internalWithoutLookup(QStringLiteral("router.test")), std::nullopt);
  // With its second argument false, isInternal returns false for a name and never calls the
  // resolver.
  EXPECT_FALSE(runTask(guard.isInternal(QStringLiteral("router.test"), false)));
  EXPECT_EQ(lookups, 0);
}

}  // namespace
}  // namespace tamrik

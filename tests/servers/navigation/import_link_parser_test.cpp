/*
 * Table tests for ImportLinkParser::extract, which turns an app link, a managed subscription
 * address or a portal sign-in address into one normalised https address, or into none. Each
 * LinkCase holds an input string and the expected result; a parameterised test feeds it to a
 * parser built on fixed test hosts. The suites group app-scheme links, managed hosts, look-alike
 * hosts and portal links. Two plain tests cover cleanImportCandidate and a parser built with its
 * default hosts.
 */
#include <gtest/gtest.h>

#include "servers/navigation/import_link_parser.h"

namespace tamrik {
namespace {

// Base domains for accepted subscription hosts. App links carrying a bare token are rebuilt on
// primaryManagedHost, and portal links are matched against portalHost.
ServiceHosts testHosts() {
  ServiceHosts hosts;
  hosts.subscriptionBaseDomains = {"brand.example", "brand.test", "other.example", "vpn.example", "svc.test"};
  hosts.primaryManagedHost = "sub.brand.example";
  hosts.portalHost = "portal.example";
  return hosts;
}

struct LinkCase {
  const char* input;
  std::optional<const char*> expected;
};

// gtest calls this to print a parameter in failure messages, so each failing case shows its input
// string.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.input; }

class ImportLinkExtract : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ImportLinkExtract, GivesTheNormalisedAddressOrNone) {
  const ImportLinkParser parser(testHosts());
  const auto got = parser.extract(QUrl(QString::fromUtf8(GetParam().input)));
  if (GetParam().expected) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->toStdString(), *GetParam().expected);
  } else {
    // gtest evaluates the streamed message only when the check fails, which is exactly when got
    // holds a value to print.
    EXPECT_FALSE(got.has_value()) << got->toStdString();
  }
}

// A path, or a token, sub or key query value, is placed on the primary managed host with trailing
// slashes dropped; scheme, host and parameter name match in any case. A non-blank url parameter
// must be an https address on an accepted host. It is decoded once and trimmed of brackets and
// punctuation, and its fragment is removed.
INSTANTIATE_TEST_SUITE_P(AppLinks, ImportLinkExtract, ::testing::Values(
    LinkCase{"tamrik://import/abc", "https://sub.brand.example/abc"},
    LinkCase{"tamrik://import/abc/def/", "https://sub.brand.example/abc/def"},
    LinkCase{"tamrik://import?token=abc", "https://sub.brand.example/abc"},
    LinkCase{"TAMRIK://Import?Token=abc", "https://sub.brand.example/abc"},
    LinkCase{"tamrik://import?x=1&sub=s1&key=k2", "https://sub.brand.example/s1"},
    LinkCase{"tamrik://open/abc", std::nullopt},
    LinkCase{"tamrik://import", std::nullopt},
    LinkCase{"tamrik://import?url=https://sub.eu.brand.example/tok/%2523x%23inner#frag",
             "https://sub.eu.brand.example/tok/%23x"},
    LinkCase{"tamrik://import?url=https%3A%2F%2Fsub.brand.example%2Fa%2Bb", "https://sub.brand.example/a+b"},
    LinkCase{"tamrik://import?url=%3Chttps://sub.brand.example/q%3E.", "https://sub.brand.example/q"},
    // An address parameter alone decides, so the token is not tried.
    LinkCase{"tamrik://import?url=http://sub.brand.example/x&token=abc", std::nullopt},
    LinkCase{"tamrik://import?url=https://elsewhere.example/x&token=abc", std::nullopt},
    LinkCase{"tamrik://import?url=%20&token=abc", "https://sub.brand.example/abc"},
    // Tokens.
    LinkCase{"tamrik://import?token=a%20b", std::nullopt},
    LinkCase{"tamrik://import?token=a+b", std::nullopt},
    LinkCase{"tamrik://import?token=x://y", std::nullopt},
    LinkCase{"tamrik://import?token=a%2Cb", std::nullopt},
    LinkCase{"tamrik://import?token=%22abc%22", "https://sub.brand.example/abc"},
    LinkCase{"tamrik://import?token=a~b.c_d-e=f", "https://sub.brand.example/a~b.c_d-e=f"},
    LinkCase{"tamrik://import?token=../../admin", std::nullopt},
    LinkCase{"tamrik://import?token=a/./b", std::nullopt},
    LinkCase{"tamrik://import?token=a/%252e%252e/b", std::nullopt},
    LinkCase{"tamrik://import?token=a//b", std::nullopt},
    LinkCase{"tamrik://import?token=..a", "https://sub.brand.example/..a"}));

// A managed address is kept as given, except that the host is lower-cased, the fragment dropped,
// and a trailing slash dropped when there is no query. A key query value replaces the path and
// moves to the primary host, even from a regional subdomain. An empty path or plain http gives
// none.
INSTANTIATE_TEST_SUITE_P(ManagedLinks, ImportLinkExtract, ::testing::Values(
    LinkCase{"https://sub.brand.example/tok", "https://sub.brand.example/tok"},
    LinkCase{"https://SUB.Brand.Example/Tok/#frag", "https://sub.brand.example/Tok"},
    LinkCase{"https://sub.brand.example/tok?x=1", "https://sub.brand.example/tok?x=1"},
    LinkCase{"https://sub.brand.example/tok/?x=1", "https://sub.brand.example/tok/?x=1"},
    LinkCase{"https://sub.brand.example/a%20b", "https://sub.brand.example/a%20b"},
    LinkCase{"https://sub.brand.example/path?key=K", "https://sub.brand.example/K"},
    LinkCase{"https://sub.eu.brand.example/path?key=K", "https://sub.brand.example/K"},
    LinkCase{"https://sub.brand.example/", std::nullopt},
    LinkCase{"https://sub.brand.example//", std::nullopt},
    LinkCase{"https://sub.brand.example", std::nullopt},
    LinkCase{"http://sub.brand.example/tok", std::nullopt},
    LinkCase{"https://sub.brand.test/tok", "https://sub.brand.test/tok"},
    LinkCase{"https://sub.svc.test/tok", "https://sub.svc.test/tok"}));

// A host is accepted only as sub. followed by a base domain, or sub. followed by one more label
// and then a base domain. That label may not start with a hyphen, two labels are too many, and a
// base domain that is only part of a label, or that is followed by further labels, does not match.
INSTANTIATE_TEST_SUITE_P(Lookalikes, ImportLinkExtract, ::testing::Values(
    LinkCase{"https://sub.eu.brand.example/t", "https://sub.eu.brand.example/t"},
    LinkCase{"https://sub.a.b.brand.example/t", std::nullopt},
    LinkCase{"https://sub.evilbrand.example/t", std::nullopt},
    LinkCase{"https://sub.-x.brand.example/t", std::nullopt},
    LinkCase{"https://sub.brand.example.evil.test/t", std::nullopt},
    LinkCase{"https://subbrand.example/t", std::nullopt},
    LinkCase{"https://brand.example/t", std::nullopt},
    LinkCase{"tamrik://import?url=https://sub.evilbrand.example/x", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(PortalLinks, ImportLinkExtract, ::testing::Values(
    LinkCase{"https://portal.example/auth/magic/T#f", "https://portal.example/auth/magic/T"},
    LinkCase{"https://PORTAL.example/Auth/LINK/T/", "https://portal.example/Auth/LINK/T"},
    LinkCase{"https://www.portal.example/auth/link/a/b", "https://www.portal.example/auth/link/a/b"},
    LinkCase{"https://www.portal.example/?code=a b", "https://www.portal.example/auth/magic/a%20b"},
    LinkCase{"https://portal.example/login?x=1&key=%2541", "https://portal.example/auth/magic/A"},
    LinkCase{"https://portal.example/auth/magic?id=a%2Fb", "https://portal.example/auth/magic/a%2Fb"},
    LinkCase{"https://portal.example/auth/magic/%25", std::nullopt},
    LinkCase{"https://portal.example/auth/other/T", std::nullopt},
    LinkCase{"https://portal.example/auth/magic", std::nullopt},
    LinkCase{"https://portal.example/?token=%20", std::nullopt},
    LinkCase{"http://portal.example/auth/magic/T", std::nullopt},
    LinkCase{"https://evilportal.example/auth/magic/T", std::nullopt},
    LinkCase{"https://sub.portal.example/auth/magic/T", std::nullopt},
    LinkCase{"ftp://portal.example/auth/magic/T", std::nullopt}));

// Strips surrounding spaces, brackets, quotes, backticks and trailing punctuation; a string made
// only of such characters becomes empty.
TEST(ImportLinkParser, CleansCandidates) {
  EXPECT_EQ(ImportLinkParser::cleanImportCandidate(" ( \"https://a.example/x\" ). "), "https://a.example/x");
  EXPECT_EQ(ImportLinkParser::cleanImportCandidate("<<>>"), "");
  EXPECT_EQ(ImportLinkParser::cleanImportCandidate("`tok`!"), "tok");
}

TEST(ImportLinkParser, DefaultHostsBuildOnThePrimaryHost) {
  // Built without hosts, the parser uses its own defaults. The test checks only how those defaults
  // relate, not their values: app links build on primaryManagedHost, which is sub. followed by the
  // first base domain.
  const ImportLinkParser parser;
  const auto got = parser.extract(QUrl("tamrik://import/abc"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "https://" + parser.hosts().primaryManagedHost + "/abc");
  EXPECT_TRUE(parser.hosts().primaryManagedHost.startsWith("sub." + parser.hosts().subscriptionBaseDomains.first()));
}

}  // namespace
}  // namespace tamrik

/*
 * Exercises ManagedLinks, which recognises subscription addresses on managed hosts and portal
 * links that carry an auth token, using the hosts from test::roadTestHosts. The host check
 * underlies address normalisation, which underlies token building and parameter lookup. The
 * pasted-text extractor tested last combines all of these. Each helper returns nullopt on refusal,
 * so every case states either the exact canonical address or that nothing is accepted.
 */
#include <gtest/gtest.h>

#include "engine/controller/road/managed_links.h"
#include "road_fixtures.h"

namespace tamrik::controller {
namespace {

using Opt = std::optional<QString>;

// One instance built from the shared test hosts serves each test. The expected addresses show
// sub.brand.example as its host for bare tokens.
class ManagedLinksTest : public ::testing::Test {
 protected:
  ManagedLinks links{test::roadTestHosts()};
};

// The host is trimmed and lower-cased first. It is accepted only as "sub." plus at most one extra
// label, then a dot and a base domain, and a label with an underscore is refused. The base domain
// must follow a dot, so "evilbrand" fails. A bare base, a www host and a base domain used as the
// prefix of another host also fail.
TEST_F(ManagedLinksTest, CanonicalHostNeedsADotBoundaryAndASimpleLabel) {
  struct Case {
    QString host;
    Opt out;
  };
  const Case cases[] = {
      {"sub.brand.example", QString("sub.brand.example")},
      {" SUB.Brand.Example ", QString("sub.brand.example")},
      {"sub.eu-1.brand.test", QString("sub.eu-1.brand.test")},
      {"sub.eu_1.brand.test", std::nullopt},        // underscore label
      {"sub.a.b.brand.test", std::nullopt},         // two labels
      {"sub.evilbrand.example", std::nullopt},      // no dot before the base domain
      {"sub.brand.example.evil.test", std::nullopt},
      {"brand.example", std::nullopt},
      {"www.brand.example", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(links._canonicalManagedSubscriptionHost(c.host), c.out) << c.host.toStdString();
}

// Normalising needs https, a managed host and a non-empty path. It lower-cases the host, drops the
// fragment and a trailing slash, and keeps the port, query and percent escapes as written. Quotes
// and trailing punctuation are cleaned off pasted text first.
TEST_F(ManagedLinksTest, NormalizesManagedAddresses) {
  struct Case {
    QString in;
    Opt out;
  };
  const Case cases[] = {
      {"https://SUB.BRAND.EXAMPLE/abc/?x=1#frag", QString("https://sub.brand.example/abc/?x=1")},
      {"https://sub.brand.example/abc/", QString("https://sub.brand.example/abc")},
      {"https://sub.brand.example:8443/a%2Fb?q=a+b%20c", QString("https://sub.brand.example:8443/a%2Fb?q=a+b%20c")},
      {"http://sub.brand.example/abc", std::nullopt},
      {"https://sub.brand.example/", std::nullopt},
      {"https://sub.brand.example", std::nullopt},
      {"https://sub.x_y.brand.example/abc", std::nullopt},
      {"https://other.example/abc", std::nullopt},
      {"  \"https://sub.brand2.example/t.\" ", QString("https://sub.brand2.example/t")},
  };
  for (const Case& c : cases) EXPECT_EQ(links._normalizeManagedSubscriptionUrl(c.in), c.out) << c.in.toStdString();
}

// A bare token has its leading and trailing slashes trimmed and is joined to the default managed
// host. Whitespace, a line break, a query mark, a scheme, or nothing left after trimming gives
// nullopt. A full address is accepted only if it is itself managed, and "..a" stays because it is
// a name, not a dot segment.
TEST_F(ManagedLinksTest, BuildsAddressesFromBareTokens) {
  struct Case {
    QString in;
    Opt out;
  };
  const Case cases[] = {
      {"abc123/", QString("https://sub.brand.example/abc123")},
      {"/a/b.c~d%2B=/", QString("https://sub.brand.example/a/b.c~d%2B=")},
      {"abc def", std::nullopt},
      {"ab://c", std::nullopt},
      {"a\nb", std::nullopt},
      {"a?b", std::nullopt},
      {"///", std::nullopt},
      {"", std::nullopt},
      {"https://sub.brand.test/tok", QString("https://sub.brand.test/tok")},
      {"https://elsewhere.example/tok", std::nullopt},
      // Dot and empty segments, as written or once decoded, would point the
      // address elsewhere on the host: refused, as the import-link parser does.
      {"../../admin", std::nullopt},
      {"a/./b", std::nullopt},
      {"a/%2e%2E/b", std::nullopt},
      {"a//b", std::nullopt},
      {"..a/b", QString("https://sub.brand.example/..a/b")},
  };
  for (const Case& c : cases) EXPECT_EQ(links._buildManagedSubscriptionUrl(c.in), c.out) << c.in.toStdString();
}

// Keys match without regard to case and are tried in the order the parameters appear. "ID" comes
// first, but its value holds a space and cannot be built, so "Config" with cfg1 wins before
// "token" is reached. A key outside the managed set, such as "key", gives nothing.
TEST_F(ManagedLinksTest, ManagedParamsTakeTheFirstBuildableKeyInParameterOrder) {
  const QueryParams params = {{"other", "x"}, {"ID", "bad token"}, {"Config", "cfg1"}, {"token", "tok"}};
  EXPECT_EQ(links._managedUrlFromParams(params), QString("https://sub.brand.example/cfg1"));
  EXPECT_EQ(links._managedUrlFromParams({{"key", "k"}}), std::nullopt);
}

// Free text yields the first https address on a managed host with the trailing comma trimmed. A
// plain http address or a lookalike host yields nothing.
TEST_F(ManagedLinksTest, FirstManagedAddressInAText) {
  EXPECT_EQ(links._firstManagedSubscriptionUrl("my link: https://sub.brand.test/abc, thanks"),
            QString("https://sub.brand.test/abc"));
  EXPECT_EQ(links._firstManagedSubscriptionUrl("http://sub.brand.test/abc only plain"), std::nullopt);
  EXPECT_EQ(links._firstManagedSubscriptionUrl("https://sub.evilbrand.test/abc"), std::nullopt);
}

// Portal links must be on the bare or www base host, not a sub host. /auth/link/ or /auth/magic/
// sets the mode even when the token is in the query, and elsewhere a query token gives the magic
// mode. Host and path match without case, and a path token is percent-decoded and keeps its
// slashes. A token that decodes to whitespace is refused, and a query value that fails to decode
// is skipped for the next key.
TEST_F(ManagedLinksTest, PortalLinksAndTheirTokens) {
  struct Case {
    QString url;
    std::optional<PortalAuthLink> out;
  };
  using M = PortalAuthMode;
  const Case cases[] = {
      {"https://brand.example/auth/link/abc", PortalAuthLink{M::link, "abc"}},
      {"https://brand.example/auth/magic/abc", PortalAuthLink{M::magic, "abc"}},
      {"https://brand.example/auth/link/?code=xyz", PortalAuthLink{M::link, "xyz"}},
      {"https://brand.example/other?token=t1", PortalAuthLink{M::magic, "t1"}},
      {"https://WWW.BRAND.EXAMPLE/AUTH/LINK/abc", PortalAuthLink{M::link, "abc"}},
      {"https://brand.example/auth/link/a%2Fb/c", PortalAuthLink{M::link, "a/b/c"}},
      {"https://brand.example/auth/link/%20", std::nullopt},
      {"https://brand.example/dashboard", std::nullopt},
      {"https://sub.brand.example/auth/link/abc", std::nullopt},
      // The value is decoded once more: "%252B" ends as "+", and that "+" stays.
      {"https://brand.example/x?key=a%252Bb", PortalAuthLink{M::magic, "a+b"}},
      {"https://brand.example/x?key=a%2Bb", PortalAuthLink{M::magic, "a+b"}},
      {"https://brand.example/x?id=%ZZ&code=c2", PortalAuthLink{M::magic, "c2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(links._extractPortalAuthLink(QUrl(c.url)), c.out) << c.url.toStdString();
}

// Path normalisation lower-cases, collapses repeated slashes, drops a trailing slash and maps an
// empty path to "/". Each listed landing page therefore matches genericPortalPaths whatever its
// case or trailing slash.
TEST_F(ManagedLinksTest, PortalPathsNormaliseForTheGenericCheck) {
  EXPECT_EQ(ManagedLinks::_normalizePortalPath(QUrl("https://brand.example")), "/");
  EXPECT_EQ(ManagedLinks::_normalizePortalPath(QUrl("https://brand.example/Auth//Login/")), "/auth/login");
  for (const QString path : {"/", "/AUTH/LOGIN/", "/Dashboard", "/pricing/", "/payment/checkout"}) {
    EXPECT_TRUE(ManagedLinks::genericPortalPaths().contains(
        ManagedLinks::_normalizePortalPath(QUrl("https://brand.example" + path))))
        << path.toStdString();
  }
}

// The import deep link matches its scheme and host without case, and a path after /import is read
// as a token. An http portal page comes back as https without its trailing slash. An ftp address
// or empty text gives nullopt.
TEST_F(ManagedLinksTest, RemoteSubscriptionFromPastedText) {
  struct Case {
    QString in;
    Opt out;
  };
  const Case cases[] = {
      // The deep link: its url parameter, then the managed keys, then the path.
      {"tamrik://import?url=https%3A%2F%2Fsub.brand.test%2Fabc", QString("https://sub.brand.test/abc")},
      {"tamrik://import?url=https%3A%2F%2Fsubs.other.example%2Fp%3Fx%3D1", QString("https://subs.other.example/p?x=1")},
      {"TAMRIK://Import?token=tok9", QString("https://sub.brand.example/tok9")},
      {"tamrik://import/tok/part", QString("https://sub.brand.example/tok/part")},
      {"tamrik://other/tok", std::nullopt},
      // Managed and ordinary addresses.
      {"\"https://SUB.brand.example/abc/#x\"", QString("https://sub.brand.example/abc")},
      {"https://subs.other.example/p#frag", QString("https://subs.other.example/p")},
      // Portal: generic pages pass (refused later), token links pass, other pages do not.
      {"http://brand.example/pricing/", QString("https://brand.example/pricing")},
      {"https://brand.example/auth/link/abc", QString("https://brand.example/auth/link/abc")},
      {"https://brand.example/help", std::nullopt},
      // Text around a managed address, without braces or line breaks.
      {"use https://sub.brand.test/abc today", QString("https://sub.brand.test/abc")},
      // Cleaning peels one brace off; a JSON document with more keeps the managed
      // search away (the clipboard import then takes its first http address).
      {"{\"u\": \"https://sub.brand.test/abc\"}", QString("https://sub.brand.test/abc")},
      {"{\"a\": {\"u\": \"https://sub.brand.test/abc\"}}", std::nullopt},
      {"ftp://sub.brand.test/abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(links._extractRemoteSubscriptionUrl(c.in), c.out) << c.in.toStdString();
}

}  // namespace
}  // namespace tamrik::controller

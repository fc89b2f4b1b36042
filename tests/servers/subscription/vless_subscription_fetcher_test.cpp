#include <gtest/gtest.h>

#include "../network/fake_core_proxy.h"
#include "common/text.h"
#include "servers/network/http_errors.h"
#include "servers/subscription/vless_subscription_fetcher.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"

#include <QHostAddress>

namespace tamrik {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::runTask;
using test::ScriptedResponse;

// Servers are lines "srv:<id>"; the real parser is tested on its own.
QList<Server> fakeParse(const QString& body) {
  QList<Server> out;
  for (const QString& line : body.split(u'\n')) {
    // Trimming drops the '\r' of CRLF bodies, so "srv:a\r\n" still gives id "a".
    const QString t = trimText(line);
    // Lines without the prefix, such as "#title:" lines or "nothing here", give no server, so such
    // a body counts as having no servers.
    if (!t.startsWith("srv:")) continue;
    Server s;
    // The id stops at the first '=' while the name keeps the whole rest, so "srv:x=3" gives id "x"
    // and name "x=3"; this lets a test tell which of two servers with the same id was kept.
    s.id = t.mid(4).section(u'=', 0, 0);
    s.name = t.mid(4);
    out.append(s);
  }
  return out;
}

QStringList ids(const QList<Server>& servers) {
  QStringList out;
  for (const auto& s : servers) out.append(s.id);
  return out;
}

// Fields are built in declaration order, so the clock exists before the resolver takes its address
// and the core before the provider is built over it.
struct FetcherFixture : ::testing::Test {
  test::FakeClock clock;
  std::shared_ptr<test::FakeCoreProxy> core = std::make_shared<test::FakeCoreProxy>();
  std::shared_ptr<DohDnsResolver> resolver = std::make_shared<DohDnsResolver>(
      QList<DohEndpoint>{}, &clock, [](const QString&) -> QCoro::Task<QList<QHostAddress>> {
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
      });
  std::shared_ptr<AppHttpClientProvider> provider = std::make_shared<AppHttpClientProvider>(core, resolver);
  HttpTestServer server;
  // Its base URL becomes pageBaseUrl, so Telegram pages are fetched from here, while the three
  // configured hosts only decide which links count as Telegram ones.
  HttpTestServer telegram;

  // Without arguments the limits are the defaults and there is no cancellation token; adjust runs
  // last, so it can override any option set here, such as the deadline or the address guard.
  std::unique_ptr<HttpVlessSubscriptionFetcher> makeFetcher(
      HttpLimits limits = {}, std::shared_ptr<CancellationToken> cancellation = {},
      const std::function<void(HttpVlessSubscriptionFetcher::Options&)>& adjust = {}) {
    HttpVlessSubscriptionFetcher::Options options;
    options.cancellation = std::move(cancellation);
    options.clock = &clock;
    options.parseServers = fakeParse;
    options.limits = limits;
    options.telegram.shortHost = "tg.example";
    options.telegram.altHost = "telegram.example";
    options.telegram.altHost2 = "tgdog.example";
    options.telegram.pageBaseUrl = telegram.baseUrl();
    if (adjust) adjust(options);
    return std::make_unique<HttpVlessSubscriptionFetcher>(provider, options);
  }

  // A fetch that succeeds returns "<no error>", so the callers' checks on the text fail instead of
  // the test stopping; exceptions other than AppError pass through.
  QString fetchError(HttpVlessSubscriptionFetcher& fetcher, const QString& url, bool flag = false) {
    try {
      runTask(fetcher.fetch(url, flag));
    } catch (const AppError& e) {
      return e.message();
    }
    return "<no error>";
  }
};

// Waits long enough for nothing to come, so only the limits under test end a request.
HttpLimits patientLimits() {
  HttpLimits limits;
  limits.connect = limits.head = limits.inactivity = limits.overall = 1h;
  return limits;
}

// 127.0.0.1 stands for a public host and 127.0.0.2 for one inside the user's
// network; "inside.test" is a name that leads there.
struct InternalHostFixture : FetcherFixture {
  HttpTestServer inside{QHostAddress(QStringLiteral("127.0.0.2"))};
  int lookups = 0;
  std::shared_ptr<const InternalAddressGuard> guard = std::make_shared<InternalAddressGuard>(InternalAddressGuard::Options{
      .isInternal = [](const QHostAddress& a) { return isInternalAddress(a) && a != QHostAddress(QStringLiteral("127.0.0.1")); },
      .resolve = [this](QString host) -> QCoro::Task<QList<QHostAddress>> {
        // Counts lookups so a test can check whether the guard resolved a name itself; only
        // "inside.test" resolves, and any other name gives an empty list.
        ++lookups;
        co_return host == u"inside.test" ? QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.2"))}
                                         : QList<QHostAddress>{};
      }});

  std::unique_ptr<HttpVlessSubscriptionFetcher> makeGuardedFetcher() {
    // The guard, and with it the lookup count, is shared by every fetcher of one fixture.
    return makeFetcher({}, {}, [this](HttpVlessSubscriptionFetcher::Options& o) { o.addressGuard = guard; });
  }
};

TEST_F(FetcherFixture, BodiesInEveryEncodingGiveTheirServers) {
  const QByteArray list = "srv:a\nsrv:b\n";
  struct Case {
    const char* path;
    QByteArray body;
    QByteArray encoding;
  } cases[] = {
      {"/plain", list, ""},
      {"/base64", list.toBase64(), ""},
      {"/json-ish", "srv:a\r\nsrv:b", ""},
      {"/gzip", HttpTestServer::gzip(list), "gzip"},
      {"/gzip-unlabelled", HttpTestServer::gzip(list), ""},
      {"/deflate", HttpTestServer::zlibDeflate(list), "deflate"},
      {"/labelled-but-plain", list, "gzip"},
  };
  // One fetcher serves all cases, so the cache is shared, but each path is its own cache key.
  auto fetcher = makeFetcher();
  for (const auto& c : cases) {
    ScriptedResponse r = ScriptedResponse::text(200, c.body);
    // "/gzip-unlabelled" sends gzip with no label and "/labelled-but-plain" claims gzip while
    // sending plain text; both must still give a and b.
    if (!c.encoding.isEmpty()) r.headers.append({QByteArray("Content-Encoding"), c.encoding});
    server.route(c.path, r);
  }
  // The fake parser reads plain lines; base64 goes through the body as served.
  for (const auto& c : cases) {
    if (QByteArray(c.path) == "/base64") continue;
    const auto result = runTask(fetcher->fetch(server.url(c.path)));
    EXPECT_EQ(ids(result.servers), QStringList({"a", "b"})) << c.path;
  }
  const auto seen = server.requestsFor("/plain");
  // A single hit shows the first attempt succeeded and no further attempt was made.
  ASSERT_EQ(seen.size(), 1);  // the plain attempt succeeded first
  EXPECT_EQ(seen.first().header("user-agent"), QByteArray("v2rayNG/1.8.5"));
  EXPECT_EQ(seen.first().header("accept-encoding"), QByteArray("gzip, deflate"));
  // This is the first fetch of "/base64", so it downloads; the payload keeps the base64 text for
  // the real parser.
  EXPECT_EQ(runTask(fetcher->fetch(server.url("/base64"))).payload.body, QString::fromLatin1(list.toBase64()));
}

TEST_F(FetcherFixture, AttemptChainAgainstAClosedPortAndAServerError) {
  auto fetcher = makeFetcher();
  const QString closed = QStringLiteral("http://127.0.0.1:%1/sub?token=SECRET").arg(HttpTestServer::closedPort());
  // The core's port is closed too, so attempts through the proxy are refused as well.
  core->port = HttpTestServer::closedPort();
  const QString off = fetchError(*fetcher, closed);
  EXPECT_TRUE(off.startsWith("Unable to fetch subscription. Attempts: plain: NetworkError: Connection refused"))
      << off.toStdString();
  // Without the flag there are three attempts, each refused by the closed port.
  EXPECT_EQ(off.count("refused"), 3);
  EXPECT_TRUE(off.contains(", http(proxy=false): NetworkError: "));
  // The query token in the URL must not leak into the error text.
  EXPECT_FALSE(off.contains("SECRET"));
  const QString on = fetchError(*fetcher, closed, true);
  // With the flag two more attempts go through the core's proxy, five in all.
  EXPECT_EQ(on.count("refused"), 5) << on.toStdString();
  EXPECT_TRUE(on.contains("request(proxy=true): ") && on.contains("http(proxy=true): ") &&
              on.contains("request(proxy=false): "));

  server.route("/err", ScriptedResponse::text(500, "<html>oops</html>", "text/html"));
  const QString err = fetchError(*fetcher, server.url("/err"));
  // Each of the three direct attempts reaches the server and gets the 500, hence three hits.
  EXPECT_EQ(err.count("HttpError: HTTP 500"), 3) << err.toStdString();
  EXPECT_EQ(server.hits("/err"), 3);
  // A blank URL throws invalid_argument before any attempt, which fetchError would not catch.
  EXPECT_THROW(runTask(fetcher->fetch("  ")), std::invalid_argument);
}

// The cache keeps a body as it came (compressed when it came so) and gives back
// the same payload and servers as the download did.
TEST_F(FetcherFixture, ACachedResultIsTheDownloadedOneInEveryEncoding) {
  // The list holds a title line, a UTF-8 server name and a byte 0xff that is not valid UTF-8, so
  // the decoded body holds U+FFFD; a cached copy must decode to the same text.
  const QByteArray list = "#title: Cached\nsrv:a\nsrv:b=\xc3\xa4\n\xff broken\n";
  ScriptedResponse gz = ScriptedResponse::text(200, HttpTestServer::gzip(list));
  gz.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
  gz.headers.append({QByteArray("Subscription-Userinfo"), QByteArray("upload=1; download=2; total=3")});
  server.route("/gzip", gz);
  server.route("/plain", ScriptedResponse::text(200, list));
  ScriptedResponse deflated = ScriptedResponse::text(200, HttpTestServer::zlibDeflate(list));
  deflated.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
  server.route("/deflate", deflated);
  auto fetcher = makeFetcher();
  for (const char* path : {"/gzip", "/plain", "/deflate"}) {
    SCOPED_TRACE(path);
    const auto first = runTask(fetcher->fetch(server.url(path)));
    // 30 s is well inside the cache lifetime, so the second fetch is served from the cache and
    // each path keeps one hit.
    clock.advance(30s);
    const auto again = runTask(fetcher->fetch(server.url(path)));
    EXPECT_EQ(server.hits(path), 1);
    EXPECT_EQ(again.payload.body, first.payload.body);
    EXPECT_TRUE(again.payload.body.contains(QChar(0xfffd)));
    EXPECT_EQ(again.payload.remoteInfo, first.payload.remoteInfo);
    EXPECT_EQ(again.payload.meta, first.payload.meta);
    EXPECT_EQ(again.payload.metaRead, first.payload.metaRead);
    EXPECT_EQ(again.servers, first.servers);
    EXPECT_EQ(ids(again.servers), QStringList({"a", "b"}));
  }
}

TEST_F(FetcherFixture, ResultsWithServersAreCachedJustUnder600Seconds) {
  server.route("/sub", ScriptedResponse::text(200, "srv:a"));
  server.route("/empty", ScriptedResponse::text(200, "nothing here"));
  auto fetcher = makeFetcher();
  runTask(fetcher->fetch(server.url("/sub")));
  // At 599 s after the first download the entry is still live.
  clock.advance(599s);
  // Surrounding spaces are trimmed as well, so this is the same key.
  runTask(fetcher->fetch(" " + server.url("/sub") + " ", true));  // the flag is no part of the key
  EXPECT_EQ(server.hits("/sub"), 1);
  // At 600 s the entry has expired and another request goes out.
  clock.advance(1s);
  runTask(fetcher->fetch(server.url("/sub")));
  EXPECT_EQ(server.hits("/sub"), 2);
  // This body gives no servers, so it is not cached and each fetch reaches the server.
  runTask(fetcher->fetch(server.url("/empty")));
  runTask(fetcher->fetch(server.url("/empty")));
  EXPECT_EQ(server.hits("/empty"), 2);
}

TEST_F(FetcherFixture, BombsAndStalledBodiesFailQuicklyWithClearTexts) {
  ScriptedResponse bomb;
  bomb.headers = {{"Content-Encoding", "gzip"}};
  // 40 MiB of one repeated byte compresses to little but inflates past the 32 MiB cap (33554432 =
  // 32 × 1024 × 1024).
  bomb.body = HttpTestServer::gzip(QByteArray(40 * 1024 * 1024, 'A'));
  server.route("/bomb", bomb);
  ScriptedResponse stall = ScriptedResponse::text(200, QByteArray(10000, 'x'));
  // The server sends 10 bytes of the body, then goes silent with the connection open.
  stall.stallAfterBodyBytes = 10;
  server.route("/stall", stall);
  HttpLimits limits;
  // Only the inactivity limit is shortened, so the stall ends in 200 ms, which the error shows as
  // 0:00:00.200000.
  limits.inactivity = 200ms;
  auto fetcher = makeFetcher(limits);
  const QString bombText = fetchError(*fetcher, server.url("/bomb"));
  EXPECT_TRUE(bombText.contains("plain: FormatError: Decompressed subscription is larger than 33554432 bytes"))
      << bombText.toStdString();
  const QString stallText = fetchError(*fetcher, server.url("/stall"));
  // Each of the three attempts stalls and times out on its own.
  EXPECT_EQ(stallText.count("TimeoutError: TimeoutException after 0:00:00.200000: Response body stalled"), 3)
      << stallText.toStdString();
}

TEST_F(FetcherFixture, MetadataComesFromHeadersAndBody) {
  ScriptedResponse r = ScriptedResponse::text(200, "#title: Body\nsrv:a");
  // The separators mix ',' and ';' and one value is quoted; the expiry, given in milliseconds, is
  // expected as 1893456000 seconds.
  r.headers.append({QByteArray("Subscription-Userinfo"), QByteArray("upload=1, download=\"2\"; total=3; expire=1893456000000")});
  r.headers.append({QByteArray("Profile-Title"), QByteArray("base64:VGVzdA==")});
  // The fragment "#f" is expected to be dropped from the avatar URL.
  r.headers.append({QByteArray("Profile-Avatar"), QByteArray("https://cdn.example/a.png#f")});
  server.route("/sub", r);
  auto fetcher = makeFetcher();
  const auto result = runTask(fetcher->fetch(server.url("/sub")));
  ASSERT_TRUE(result.payload.remoteInfo);
  EXPECT_EQ(*result.payload.remoteInfo, (SubscriptionRemoteInfo{1, 2, 3, 1893456000}));
  ASSERT_TRUE(result.payload.meta);
  EXPECT_EQ(result.payload.meta->title, "Test");
  EXPECT_EQ(result.payload.meta->avatarUrl, "https://cdn.example/a.png");
  EXPECT_EQ(result.payload.meta->expireSeconds, 1893456000);
  // No Telegram page was fetched for this subscription.
  EXPECT_EQ(telegram.totalHits(), 0);
}

TEST_F(FetcherFixture, ProviderLinksAreFollowedAtMostThree) {
  const QString own = server.url("/hub");
  // The hub links to itself in an anchor, to /p1 in angle brackets followed by '.', to /p2 in
  // quotes followed by ',', and to /p3 and /p4 bare; trailing punctuation must not stick to the
  // URLs.
  server.route("/hub", ScriptedResponse::text(200, ("<a href=\"" + own + "\">me</a> <" + server.url("/p1") + ">. \"" +
                                                    server.url("/p2") + "\", " + server.url("/p3") + " " +
                                                    server.url("/p4")).toUtf8()));
  server.route("/p1", ScriptedResponse::text(200, "srv:x=1\nsrv:y=1"));
  server.route("/p2", ScriptedResponse::text(200, "nothing"));
  // /p3 repeats id x from /p1, while /p2 gives no servers at all.
  server.route("/p3", ScriptedResponse::text(200, "srv:z=3\nsrv:x=3"));
  server.route("/p4", ScriptedResponse::text(200, "srv:w"));
  auto fetcher = makeFetcher();
  const auto result = runTask(fetcher->fetch(own));
  // The hub's own link is skipped and /p1, /p2 and /p3 are the three followed; x from /p3 replaces
  // x from /p1 in its first place, so the order is x, y, z.
  EXPECT_EQ(ids(result.servers), QStringList({"x", "y", "z"}));
  EXPECT_EQ(result.servers.first().name, "x=3");  // replaced, kept in place
  // The payload body is that of /p1, not the hub's page of links.
  EXPECT_EQ(result.payload.body, "srv:x=1\nsrv:y=1");
  EXPECT_EQ(server.hits("/p4"), 0);
  EXPECT_EQ(server.hits("/hub"), 1);
  // Within the cache's lifetime the same result comes back without a request,
  // the servers of the links included.
  const auto cached = runTask(fetcher->fetch(own));
  EXPECT_EQ(cached.servers, result.servers);
  EXPECT_EQ(cached.payload.body, result.payload.body);
  // The cached fetch adds no hits: the hub, /p1 and /p3 stay at one each.
  EXPECT_EQ(server.hits("/hub") + server.hits("/p1") + server.hits("/p3"), 3);
  EXPECT_EQ(HttpVlessSubscriptionFetcher::extractProviderUrls("<https://a.example/x>. \"https://b.example/y\","),
            QStringList({"https://a.example/x", "https://b.example/y"}));
}

TEST_F(FetcherFixture, TelegramAvatarFromThePageOrTheUserpicFallback) {
  // This page has both twitter:image and og:image; the og:image one is expected, even with other
  // attributes around it, single quotes and "&amp;" unescaped to "&".
  telegram.route("/chan_1", ScriptedResponse::text(
      200, "<meta property=\"twitter:image\" content=\"https://cdn.example/t.jpg\">"
           "<meta name=x property='og:image' data-a=1 content='https://cdn.example/o.jpg?a=1&amp;b=2'>",
      "text/html"));
  // The photo page is gzipped and marks the image by one class among several.
  ScriptedResponse gz = ScriptedResponse::text(
      200, HttpTestServer::gzip("<img class=\"big tgme_page_photo_image\" src=\"https://cdn.example/p.jpg?a=1&amp;b=2\">"),
      "text/html");
  gz.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
  telegram.route("/photo", gz);
  telegram.route("/gone", ScriptedResponse::text(404, "no"));
  auto fetcher = makeFetcher();
  auto enrich = [&](const QString& tg) {
    return runTask(fetcher->enrichMetaWithTelegramAvatar(SubscriptionMeta{.telegramUrl = tg}, false))
        .value_or(SubscriptionMeta{})
        .avatarUrl.value_or("<none>");
  };
  EXPECT_EQ(enrich("https://tg.example/s/chan_1"), "https://cdn.example/o.jpg?a=1&b=2");
  EXPECT_EQ(enrich("@photo"), "https://cdn.example/p.jpg?a=1&b=2");
  EXPECT_EQ(enrich("https://telegram.example/gone"), "https://tg.example/i/userpic/320/gone.jpg");
  // A host that is none of the three configured Telegram hosts gives no avatar.
  EXPECT_EQ(enrich("https://evil.example/chan_1"), "<none>");
  // A two-letter handle gives no avatar either.
  EXPECT_EQ(enrich("@ab"), "<none>");
  const int before = telegram.totalHits();
  EXPECT_EQ(runTask(fetcher->enrichMetaWithTelegramAvatar(
                        SubscriptionMeta{.avatarUrl = "https://x.example/a.png#f", .telegramUrl = "@chan_1"}, false))
                ->avatarUrl,
            "https://x.example/a.png");
  // An avatar already set is kept, less its fragment, and no page is requested.
  EXPECT_EQ(telegram.totalHits(), before);
}

TEST_F(FetcherFixture, ACancelledFetchAbortsItsDownloadAndStartsNoOtherAttempt) {
  ScriptedResponse late = ScriptedResponse::text(200, "srv:a\n");
  late.delayBeforeHead = 60s;
  auto token = std::make_shared<CancellationToken>();
  // The stop comes while the server holds the request.
  server.route("/slow", [&](const test::RecordedRequest&) {
    token->cancel();
    return late;
  });
  auto fetcher = makeFetcher({}, token);
  // Without the abort the first attempt alone would wait for the late answer.
  EXPECT_THROW(runTask(fetcher->fetch(server.url("/slow"), true), 10s), CancelledError);
  // Only the first attempt reached the server; none followed after the cancel.
  EXPECT_EQ(server.hits("/slow"), 1);
  // Once cancelled, nothing more is sent.
  EXPECT_THROW(runTask(fetcher->fetch(server.url("/slow"))), CancelledError);
  EXPECT_EQ(server.hits("/slow"), 1);
}

TEST_F(InternalHostFixture, RedirectsAndProviderLinksNeverLeadFromAPublicHostToAnInternalOne) {
  const QByteArray insidePort = QByteArray::number(inside.port());
  server.route("/sub", ScriptedResponse::text(200, "srv:pub"));
  server.route("/more", ScriptedResponse::text(200, "srv:more"));
  server.route("/links", ScriptedResponse::text(200, ("see " + inside.url("/sub") + " and " + server.url("/more")).toUtf8()));
  server.route("/to-inside", ScriptedResponse::redirect(inside.url("/sub").toUtf8()));
  // Redirect by name: the guard resolves "inside.test" to 127.0.0.2.
  server.route("/to-inside-name", ScriptedResponse::redirect("http://inside.test:" + insidePort + "/sub"));
  server.route("/to-localhost", ScriptedResponse::redirect("http://localhost:" + insidePort + "/sub"));
  server.route("/to-mapped", ScriptedResponse::redirect("http://[::ffff:127.0.0.2]:" + insidePort + "/sub"));
  server.route("/to-public", ScriptedResponse::redirect("/sub"));
  // A file: target is not followed, so the 302 itself becomes each attempt's error.
  server.route("/to-file", ScriptedResponse::redirect("file:///etc/hostname"));
  server.route("/loop", ScriptedResponse::redirect("/loop"));
  // /hop1 leads through /hop5 to /sub, five redirects; with /loop failing, this shows the redirect
  // limit is at least five.
  for (int i = 1; i <= 5; ++i) {
    server.route(QStringLiteral("/hop%1").arg(i), ScriptedResponse::redirect(i < 5 ? "/hop" + QByteArray::number(i + 1) : "/sub"));
  }
  inside.route("/sub", ScriptedResponse::text(200, "srv:in"));
  inside.route("/to-inside", ScriptedResponse::redirect("/sub"));
  inside.route("/to-public", ScriptedResponse::redirect(server.url("/links").toUtf8()));
  inside.route("/links", ScriptedResponse::text(200, ("see " + inside.url("/sub")).toUtf8()));

  struct Case {
    QString typed;
    QStringList servers;  // empty: the fetch fails
    QString failure;      // a text every attempt gives
    int insideHits;       // requests for the internal host's subscription
  } cases[] = {
      {server.url("/to-inside"), {}, "NetworkError: Redirect to an internal address refused", 0},
      {server.url("/to-inside-name"), {}, "NetworkError: Redirect to an internal address refused", 0},
      {server.url("/to-localhost"), {}, "NetworkError: Redirect to an internal address refused", 0},
      {server.url("/to-mapped"), {}, "NetworkError: Redirect to an internal address refused", 0},
      {server.url("/to-file"), {}, "HttpError: HTTP 302", 0},  // not followed
      {server.url("/loop"), {}, "NetworkError: Too many redirects", 0},
      {server.url("/to-public"), {"pub"}, "", 0},
      {server.url("/hop1"), {"pub"}, "", 0},  // five redirects, each judged
      // The link into the network is skipped, the public one is followed.
      {server.url("/links"), {"more"}, "", 0},
      // What the user typed is fetched as typed, and may stay inside.
      {inside.url("/sub"), {"in"}, "", 1},
      {inside.url("/to-inside"), {"in"}, "", 1},
      {inside.url("/links"), {"in"}, "", 1},
      // Once a public host answered, its links are judged from there.
      {inside.url("/to-public"), {"more"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    // A fresh fetcher per case, so a cached result from an earlier case cannot answer it.
    auto fetcher = makeGuardedFetcher();
    const int before = inside.hits("/sub");
    if (c.servers.isEmpty()) {
      const QString text = fetchError(*fetcher, c.typed);
      // Each of the three attempts must end with the same failure.
      EXPECT_EQ(text.count(c.failure), 3) << text.toStdString();
    } else {
      EXPECT_EQ(ids(runTask(fetcher->fetch(c.typed)).servers), c.servers);
    }
    // Counts only the requests this case made to the internal subscription.
    EXPECT_EQ(inside.hits("/sub") - before, c.insideHits);
  }
}

TEST_F(InternalHostFixture, ThroughTheCoreNamesAreLeftToItAndLiteralsStillJudged) {
  // The core resolves names inside the tunnel; looking them up here would tell
  // the local resolver where the user goes.
  HttpTestServer coreProxy;
  // The proxy requires the core's basic credentials, and pointing the core's port at it makes
  // every proxied attempt go there.
  coreProxy.enableProxyMode({.requiredAuthorization = core->basicValue()});
  coreProxy.route("/sub", ScriptedResponse::text(200, "srv:via-core"));
  core->port = coreProxy.port();
  // The proxy answers /sub itself, whatever host the absolute URL names.
  server.route("/to-name", ScriptedResponse::redirect("http://inside.test/sub"));
  server.route("/to-literal", ScriptedResponse::redirect(inside.url("/sub").toUtf8()));
  auto fetcher = makeGuardedFetcher();
  // The direct first attempt looks the name up and refuses it; the attempt
  // through the core follows it there.
  const auto result = runTask(fetcher->fetch(server.url("/to-name"), true));
  EXPECT_EQ(ids(result.servers), QStringList({"via-core"}));
  // One lookup: only the direct attempt resolved the name, and the proxied ones passed it on
  // unresolved.
  EXPECT_EQ(lookups, 1);
  const QString text = fetchError(*fetcher, server.url("/to-literal"), true);
  // A literal internal address is refused in all five attempts, the proxied ones included.
  EXPECT_EQ(text.count("NetworkError: Redirect to an internal address refused"), 5) << text.toStdString();
  EXPECT_EQ(inside.hits("/sub"), 0);
}

TEST_F(FetcherFixture, BodyCapsHoldWhileReading) {
  constexpr qint64 kGiB = 1024LL * 1024 * 1024;
  constexpr qint64 kCap = 16 * 1024 * 1024;
  // A length over the cap fails at the head: the body never comes here.
  ScriptedResponse declared = ScriptedResponse::text(200, "srv:a");
  declared.headers.append({QByteArray("Content-Length"), QByteArray::number(kGiB)});
  // The server sends the head and no body, so only the declared length can end this request.
  declared.stallAfterBodyBytes = 0;
  server.route("/declared", declared);
  // A body of no stated length is read up to the cap, not to its end.
  ScriptedResponse endless;
  // One GiB streamed with no length stated.
  endless.streamedBodyBytes = kGiB;
  server.route("/endless", endless);
  // Patient limits, so only the cap can end these requests.
  auto fetcher = makeFetcher(patientLimits());
  for (const char* path : {"/declared", "/endless"}) {
    const QString text = fetchError(*fetcher, server.url(path));
    EXPECT_EQ(text.count("FormatError: Response body is larger than 16777216 bytes"), 3) << path << text.toStdString();
  }
  // Three attempts, each stopped far short of the body: past the cap only the
  // buffers on the way (the kernel's may hold tens of MiB) take more, where a
  // reader without the cap would have taken all 3 GiB. What the process itself
  // holds is measured by the body-cap benchmark.
  EXPECT_LT(server.streamedBytes(), 3 * (kCap + 256 * 1024 * 1024));
}

TEST_F(FetcherFixture, AnOversizedResponseHeadFailsAtOnce) {
  auto headWith = [](int fields, int fieldBytes) {
    ScriptedResponse r = ScriptedResponse::text(200, "srv:a");
    for (int i = 0; i < fields; ++i) r.headers.append({"X-Filler-" + QByteArray::number(i), QByteArray(fieldBytes, 'f')});
    return r;
  };
  struct Case {
    const char* path;
    ScriptedResponse response;
    bool tooLarge;
  } cases[] = {
      {"/many-fields", headWith(150, 100), true},
      {"/one-long-field", headWith(1, 200 * 1024), true},
      {"/large-but-fine", headWith(60, 1000), false},
  };
  auto fetcher = makeFetcher(patientLimits());
  for (const auto& c : cases) {
    // The server keeps the connection open: a client that read on would wait for ever.
    server.route(c.path, c.response);
    // Only the failing cases go through fetchError.
    const QString text = c.tooLarge ? fetchError(*fetcher, server.url(c.path)) : QString();
    if (c.tooLarge) {
      EXPECT_EQ(text.count("NetworkError: response header too large"), 3) << c.path << text.toStdString();
    } else {
      EXPECT_EQ(ids(runTask(fetcher->fetch(server.url(c.path))).servers), QStringList({"a"})) << c.path;
    }
  }
}

TEST_F(FetcherFixture, OneDeadlineForTheWholeFetchAbortsTheAttemptStillRunning) {
  ScriptedResponse never = ScriptedResponse::text(200, "srv:a");
  // The head is held back for an hour, so only the deadline can end this fetch.
  never.delayBeforeHead = 1h;
  server.route("/slow", never);
  // Provider links share the fetch's deadline.
  server.route("/hub", ScriptedResponse::text(200, ("next: " + server.url("/slow")).toUtf8()));
  for (const char* path : {"/slow", "/hub"}) {
    SCOPED_TRACE(path);
    server.clearRecords();
    const int closedBefore = server.closedByClient();
    // The 300 ms deadline covers the whole fetch, while each request's own limits stay at an hour.
    auto fetcher = makeFetcher(patientLimits(), {}, [](HttpVlessSubscriptionFetcher::Options& o) { o.deadline = 300ms; });
    try {
      runTask(fetcher->fetch(server.url(path), true));
      ADD_FAILURE() << "no error";
    } catch (const TimeoutError& e) {
      // The message names the scheme and host only; the path must not appear.
      EXPECT_TRUE(e.message().contains("Subscription download took too long (http://127.0.0.1)")) << e.message().toStdString();
      EXPECT_FALSE(e.message().contains("/slow"));
    }
    // No attempt starts after the deadline, and the running one is aborted.
    EXPECT_LE(server.hits("/slow"), 1);
    // Every connection the server saw must end up closed by the client, which shows the running
    // attempt was aborted.
    EXPECT_TRUE(test::spinUntil([&] { return server.closedByClient() - closedBefore >= server.totalHits(); }));
  }
}

}  // namespace
}  // namespace tamrik

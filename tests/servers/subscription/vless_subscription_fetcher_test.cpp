#include <gtest/gtest.h>

#include "../network/fake_core_proxy.h"
#include "common/text.h"
#include "servers/network/http_errors.h"
#include "servers/subscription/vless_subscription_fetcher.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"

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
    const QString t = trimText(line);
    if (!t.startsWith("srv:")) continue;
    Server s;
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

struct FetcherFixture : ::testing::Test {
  test::FakeClock clock;
  std::shared_ptr<test::FakeCoreProxy> core = std::make_shared<test::FakeCoreProxy>();
  std::shared_ptr<DohDnsResolver> resolver = std::make_shared<DohDnsResolver>(
      QList<DohEndpoint>{}, &clock, [](const QString&) -> QCoro::Task<QList<QHostAddress>> {
        co_return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
      });
  std::shared_ptr<AppHttpClientProvider> provider = std::make_shared<AppHttpClientProvider>(core, resolver);
  HttpTestServer server;
  HttpTestServer telegram;

  std::unique_ptr<HttpVlessSubscriptionFetcher> makeFetcher(HttpLimits limits = {},
                                                           std::shared_ptr<CancellationToken> cancellation = {}) {
    HttpVlessSubscriptionFetcher::Options options;
    options.cancellation = std::move(cancellation);
    options.clock = &clock;
    options.parseServers = fakeParse;
    options.limits = limits;
    options.telegram.shortHost = "tg.example";
    options.telegram.altHost = "telegram.example";
    options.telegram.altHost2 = "tgdog.example";
    options.telegram.pageBaseUrl = telegram.baseUrl();
    return std::make_unique<HttpVlessSubscriptionFetcher>(provider, options);
  }

  QString fetchError(HttpVlessSubscriptionFetcher& fetcher, const QString& url, bool flag = false) {
    try {
      runTask(fetcher.fetch(url, flag));
    } catch (const AppError& e) {
      return e.message();
    }
    return "<no error>";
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
  auto fetcher = makeFetcher();
  for (const auto& c : cases) {
    ScriptedResponse r = ScriptedResponse::text(200, c.body);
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
  ASSERT_EQ(seen.size(), 1);  // the plain attempt succeeded first
  EXPECT_EQ(seen.first().header("user-agent"), QByteArray("v2rayNG/1.8.5"));
  EXPECT_EQ(seen.first().header("accept-encoding"), QByteArray("gzip, deflate"));
  EXPECT_EQ(runTask(fetcher->fetch(server.url("/base64"))).payload.body, QString::fromLatin1(list.toBase64()));
}

TEST_F(FetcherFixture, AttemptChainAgainstAClosedPortAndAServerError) {
  auto fetcher = makeFetcher();
  const QString closed = QStringLiteral("http://127.0.0.1:%1/sub?token=SECRET").arg(HttpTestServer::closedPort());
  core->port = HttpTestServer::closedPort();
  const QString off = fetchError(*fetcher, closed);
  EXPECT_TRUE(off.startsWith("Unable to fetch subscription. Attempts: plain: NetworkError: Connection refused"))
      << off.toStdString();
  EXPECT_EQ(off.count("refused"), 3);
  EXPECT_TRUE(off.contains(", http(proxy=false): NetworkError: "));
  EXPECT_FALSE(off.contains("SECRET"));
  const QString on = fetchError(*fetcher, closed, true);
  EXPECT_EQ(on.count("refused"), 5) << on.toStdString();
  EXPECT_TRUE(on.contains("request(proxy=true): ") && on.contains("http(proxy=true): ") &&
              on.contains("request(proxy=false): "));

  server.route("/err", ScriptedResponse::text(500, "<html>oops</html>", "text/html"));
  const QString err = fetchError(*fetcher, server.url("/err"));
  EXPECT_EQ(err.count("HttpError: HTTP 500"), 3) << err.toStdString();
  EXPECT_EQ(server.hits("/err"), 3);
  EXPECT_THROW(runTask(fetcher->fetch("  ")), std::invalid_argument);
}

TEST_F(FetcherFixture, ResultsWithServersAreCachedJustUnder600Seconds) {
  server.route("/sub", ScriptedResponse::text(200, "srv:a"));
  server.route("/empty", ScriptedResponse::text(200, "nothing here"));
  auto fetcher = makeFetcher();
  runTask(fetcher->fetch(server.url("/sub")));
  clock.advance(599s);
  runTask(fetcher->fetch(" " + server.url("/sub") + " ", true));  // the flag is no part of the key
  EXPECT_EQ(server.hits("/sub"), 1);
  clock.advance(1s);
  runTask(fetcher->fetch(server.url("/sub")));
  EXPECT_EQ(server.hits("/sub"), 2);
  runTask(fetcher->fetch(server.url("/empty")));
  runTask(fetcher->fetch(server.url("/empty")));
  EXPECT_EQ(server.hits("/empty"), 2);
}

TEST_F(FetcherFixture, BombsAndStalledBodiesFailQuicklyWithClearTexts) {
  ScriptedResponse bomb;
  bomb.headers = {{"Content-Encoding", "gzip"}};
  bomb.body = HttpTestServer::gzip(QByteArray(40 * 1024 * 1024, 'A'));
  server.route("/bomb", bomb);
  ScriptedResponse stall = ScriptedResponse::text(200, QByteArray(10000, 'x'));
  stall.stallAfterBodyBytes = 10;
  server.route("/stall", stall);
  HttpLimits limits;
  limits.inactivity = 200ms;
  auto fetcher = makeFetcher(limits);
  const QString bombText = fetchError(*fetcher, server.url("/bomb"));
  EXPECT_TRUE(bombText.contains("plain: FormatError: Decompressed subscription is larger than 33554432 bytes"))
      << bombText.toStdString();
  const QString stallText = fetchError(*fetcher, server.url("/stall"));
  EXPECT_EQ(stallText.count("TimeoutError: TimeoutException after 0:00:00.200000: Response body stalled"), 3)
      << stallText.toStdString();
}

TEST_F(FetcherFixture, MetadataComesFromHeadersAndBody) {
  ScriptedResponse r = ScriptedResponse::text(200, "#title: Body\nsrv:a");
  r.headers.append({QByteArray("Subscription-Userinfo"), QByteArray("upload=1, download=\"2\"; total=3; expire=1893456000000")});
  r.headers.append({QByteArray("Profile-Title"), QByteArray("base64:VGVzdA==")});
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
  EXPECT_EQ(telegram.totalHits(), 0);
}

TEST_F(FetcherFixture, ProviderLinksAreFollowedAtMostThree) {
  const QString own = server.url("/hub");
  server.route("/hub", ScriptedResponse::text(200, ("<a href=\"" + own + "\">me</a> <" + server.url("/p1") + ">. \"" +
                                                    server.url("/p2") + "\", " + server.url("/p3") + " " +
                                                    server.url("/p4")).toUtf8()));
  server.route("/p1", ScriptedResponse::text(200, "srv:x=1\nsrv:y=1"));
  server.route("/p2", ScriptedResponse::text(200, "nothing"));
  server.route("/p3", ScriptedResponse::text(200, "srv:z=3\nsrv:x=3"));
  server.route("/p4", ScriptedResponse::text(200, "srv:w"));
  auto fetcher = makeFetcher();
  const auto result = runTask(fetcher->fetch(own));
  EXPECT_EQ(ids(result.servers), QStringList({"x", "y", "z"}));
  EXPECT_EQ(result.servers.first().name, "x=3");  // replaced, kept in place
  EXPECT_EQ(result.payload.body, "srv:x=1\nsrv:y=1");
  EXPECT_EQ(server.hits("/p4"), 0);
  EXPECT_EQ(server.hits("/hub"), 1);
  EXPECT_EQ(HttpVlessSubscriptionFetcher::extractProviderUrls("<https://a.example/x>. \"https://b.example/y\","),
            QStringList({"https://a.example/x", "https://b.example/y"}));
}

TEST_F(FetcherFixture, TelegramAvatarFromThePageOrTheUserpicFallback) {
  telegram.route("/chan_1", ScriptedResponse::text(
      200, "<meta property=\"twitter:image\" content=\"https://cdn.example/t.jpg\">"
           "<meta name=x property='og:image' data-a=1 content='https://cdn.example/o.jpg?a=1&amp;b=2'>",
      "text/html"));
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
  EXPECT_EQ(enrich("https://evil.example/chan_1"), "<none>");
  EXPECT_EQ(enrich("@ab"), "<none>");
  const int before = telegram.totalHits();
  EXPECT_EQ(runTask(fetcher->enrichMetaWithTelegramAvatar(
                        SubscriptionMeta{.avatarUrl = "https://x.example/a.png#f", .telegramUrl = "@chan_1"}, false))
                ->avatarUrl,
            "https://x.example/a.png");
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
  EXPECT_EQ(server.hits("/slow"), 1);
  // Once cancelled, nothing more is sent.
  EXPECT_THROW(runTask(fetcher->fetch(server.url("/slow"))), CancelledError);
  EXPECT_EQ(server.hits("/slow"), 1);
}

}  // namespace
}  // namespace tamrik

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include "support/async_test.h"
#include "support/http_test_server.h"
#include "servers/subscription/vless_subscription_fetcher.h"
#include "ui/servers/avatar_store.h"
#include "ui/theme/qt_printers.h"

using namespace std::chrono_literals;
using tamrik::test::HttpTestServer;
using tamrik::test::ScriptedResponse;
using tamrik::ui::AvatarStore;

namespace {

// 127.0.0.1 stands for a public host and 127.0.0.2 for one inside the user's
// network; "inside.test" is a name that leads there.
std::shared_ptr<const tamrik::InternalAddressGuard> loopbackIsPublic(int* lookups = nullptr) {
  return std::make_shared<tamrik::InternalAddressGuard>(tamrik::InternalAddressGuard::Options{
      .isInternal = [](const QHostAddress& a) {
        return tamrik::isInternalAddress(a) && a != QHostAddress(QStringLiteral("127.0.0.1"));
      },
      .resolve = [lookups](QString host) -> QCoro::Task<QList<QHostAddress>> {
        if (lookups) ++*lookups;
        co_return host == u"inside.test" ? QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.2"))}
                                         : QList<QHostAddress>{};
      }});
}

// A square PNG filled with one opaque colour. This is why the circle's centre is expected at alpha
// 255.
QByteArray png(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(QColor(200, 40, 90));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(AvatarStore, LoadsBoundedPicturesOnceAndRefusesTheRest) {
  HttpTestServer server;
  ScriptedResponse picture = ScriptedResponse::text(200, png(64), "image/png");
  // One byte over kMaxBytes, the smallest body that must be refused.
  ScriptedResponse huge = ScriptedResponse::text(200, QByteArray(AvatarStore::kMaxBytes + 1, 'x'), "image/png");
  server.route("/ok.png", picture);
  server.route("/huge.png", huge);
  server.route("/text", ScriptedResponse::text(200, "not a picture"));
  server.route("/gone", ScriptedResponse::text(404, "no"));
  struct Case {
    const char* name;
    QString url;
    bool loads;
  };
  const Case cases[] = {
      {"a picture", server.url("/ok.png"), true},
      {"over the size cap", server.url("/huge.png"), false},
      {"no picture", server.url("/text"), false},
      {"an error status", server.url("/gone"), false},
  };
  for (const auto& c : cases) {
    AvatarStore store;
    store.setAddressGuard(loopbackIsPublic());
    QSignalSpy ready(&store, &AvatarStore::avatarReady);
    QSignalSpy failed(&store, &AvatarStore::avatarFailed);
    // The first call starts the fetch and returns an empty source.
    EXPECT_EQ(store.sourceFor(c.url), "") << c.name;  // the letter shows meanwhile
    ASSERT_TRUE(tamrik::test::spinUntil([&] { return ready.size() + failed.size() == 1; }, 10s)) << c.name;
    const QString source = store.sourceFor(c.url);
    EXPECT_EQ(!source.isEmpty(), c.loads) << c.name;
    if (c.loads) {
      EXPECT_TRUE(source.startsWith("image://subscription-avatar/"));
      // The text after the last '/' of the source is the key image() takes.
      const QImage round = store.image(source.section('/', -1), QSize(28, 28));
      EXPECT_EQ(round.size(), QSize(28, 28));
      // The corner lies outside the circle; the centre pixel (14, 14) lies inside it.
      EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);  // cut to a circle
      EXPECT_EQ(qAlpha(round.pixel(14, 14)), 255);
      // Decoded once per size, however often a header asks.
      EXPECT_EQ(store.image(source.section('/', -1), QSize(28, 28)).size(), QSize(28, 28));
      EXPECT_EQ(store.decodeCount(), 1);
      EXPECT_EQ(store.image(source.section('/', -1), QSize(56, 56)).size(), QSize(56, 56));
      EXPECT_EQ(store.decodeCount(), 2);
    }
    // Holds for failures too: the second sourceFor above does not start a new fetch.
    EXPECT_EQ(store.fetchCount(), 1) << c.name;  // asked again, fetched once
  }
}

TEST(AvatarStore, AnAddressThatIsNotHttpNeverTouchesTheNetwork) {
  HttpTestServer server;
  AvatarStore store;
  // None of these addresses has an http scheme, and the empty string is included.
  for (const QString url : {"", "ftp://127.0.0.1/a.png", "file:///tmp/a.png", "tamrik://import", "qrc:/a.png"}) {
    EXPECT_EQ(store.sourceFor(url), "") << url.toStdString();
  }
  EXPECT_EQ(store.fetchCount(), 0);
  EXPECT_EQ(server.totalHits(), 0);
}

// The avatar's address comes from the subscription: like every other request
// the subscription leads to, it may not reach the user's machine or network,
// neither directly, by a name, nor by a redirect.
TEST(AvatarStore, AnAvatarOnAnInternalAddressIsRefusedWithoutARequest) {
  HttpTestServer outside;
  HttpTestServer inside{QHostAddress(QStringLiteral("127.0.0.2"))};
  inside.route("/a.png", ScriptedResponse::text(200, png(16), "image/png"));
  outside.route("/a.png", ScriptedResponse::text(200, png(16), "image/png"));
  // A public address that only redirects to the inside server.
  outside.route("/moved.png", ScriptedResponse::redirect(inside.url("/a.png").toUtf8()));
  const QString port = QString::number(inside.port());
  struct Case {
    const char* name;
    QString url;
    bool loads;
  };
  const Case cases[] = {
      {"a public host", outside.url("/a.png"), true},
      {"an internal address", inside.url("/a.png"), false},
      {"a redirect to an internal address", outside.url("/moved.png"), false},
      {"a name of this machine", QStringLiteral("http://localhost:%1/a.png").arg(port), false},
      {"a name that resolves inside", QStringLiteral("http://inside.test:%1/a.png").arg(port), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AvatarStore store;
    store.setAddressGuard(loopbackIsPublic());
    QSignalSpy ready(&store, &AvatarStore::avatarReady);
    QSignalSpy failed(&store, &AvatarStore::avatarFailed);
    store.sourceFor(c.url);
    ASSERT_TRUE(tamrik::test::spinUntil([&] { return ready.size() + failed.size() == 1; }, 10s));
    EXPECT_EQ(ready.size(), c.loads ? 1 : 0);
  }
  // The inside server got no request at all, so every refusal, the redirect's included, happened
  // before connecting.
  EXPECT_EQ(inside.totalHits(), 0);

  // With the built-in rules loopback is internal like any other such address.
  AvatarStore store;
  QSignalSpy failed(&store, &AvatarStore::avatarFailed);
  store.sourceFor(outside.url("/a.png"));
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return failed.size() == 1; }, 10s));
  EXPECT_EQ(outside.requestsFor("/a.png").size(), 1);  // the one above only
}

TEST(AvatarStore, DownloadsWithinTheSubscriptionsLimits) {
  AvatarStore store;
  const tamrik::HttpVlessSubscriptionFetcher::Options subscription;
  EXPECT_EQ(store.limits().connect, subscription.avatarConnect);
  EXPECT_EQ(store.limits().inactivity, subscription.avatarRead);
  // The overall limit is one connect period plus two read periods.
  EXPECT_EQ(store.limits().overall, subscription.avatarConnect + 2 * subscription.avatarRead);
  EXPECT_EQ(store.limits().maxBodyBytes, subscription.maxAvatarPageBytes);
  EXPECT_NE(store.limits().addressGuard, nullptr);
}

}  // namespace

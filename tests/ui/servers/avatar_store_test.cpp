#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include "support/async_test.h"
#include "support/http_test_server.h"
#include "ui/servers/avatar_store.h"
#include "ui/theme/qt_printers.h"

using namespace std::chrono_literals;
using tamrik::test::HttpTestServer;
using tamrik::test::ScriptedResponse;
using tamrik::ui::AvatarStore;

namespace {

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
    QSignalSpy ready(&store, &AvatarStore::avatarReady);
    QSignalSpy failed(&store, &AvatarStore::avatarFailed);
    EXPECT_EQ(store.sourceFor(c.url), "") << c.name;  // the letter shows meanwhile
    ASSERT_TRUE(tamrik::test::spinUntil([&] { return ready.size() + failed.size() == 1; }, 10s)) << c.name;
    const QString source = store.sourceFor(c.url);
    EXPECT_EQ(!source.isEmpty(), c.loads) << c.name;
    if (c.loads) {
      EXPECT_TRUE(source.startsWith("image://subscription-avatar/"));
      const QImage round = store.image(source.section('/', -1), QSize(28, 28));
      EXPECT_EQ(round.size(), QSize(28, 28));
      EXPECT_EQ(qAlpha(round.pixel(0, 0)), 0);  // cut to a circle
      EXPECT_EQ(qAlpha(round.pixel(14, 14)), 255);
    }
    EXPECT_EQ(store.fetchCount(), 1) << c.name;  // asked again, fetched once
  }
}

TEST(AvatarStore, AnAddressThatIsNotHttpNeverTouchesTheNetwork) {
  HttpTestServer server;
  AvatarStore store;
  for (const QString url : {"", "ftp://127.0.0.1/a.png", "file:///tmp/a.png", "tamrik://import", "qrc:/a.png"}) {
    EXPECT_EQ(store.sourceFor(url), "") << url.toStdString();
  }
  EXPECT_EQ(store.fetchCount(), 0);
  EXPECT_EQ(server.totalHits(), 0);
}

}  // namespace

// Imports through the controller: the real fetcher against a loopback
// subscription server (and a loopback portal), stores in memory.

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QTimer>
#include <atomic>

#include "common/text.h"
#include "engine/controller/road/import_text.h"
#include "engine/controller/road/portal_exchange.h"
#include "platform/write_refusals.h"
#include "road_controller_fixture.h"
#include "servers/import/vless_import.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
using controller::import_text::kClipboardEmpty;
using controller::import_text::kClipboardNoLink;
using controller::import_text::kDownloadFailed;
using controller::import_text::kNoValidServers;
using controller::import_text::kOnlySubscriptionLinks;
using controller::import_text::kSubscriptionTooLarge;
using test::runTask;
using test::ScriptedResponse;
using test::spinUntil;
using test::uuidN;
using test::vlessLink;

QByteArray threeServers() {
  return vlessLink(uuidN(1), "203.0.113.1") + "\n" + vlessLink(uuidN(2), "203.0.113.2") + "\n" +
         vlessLink(uuidN(3), "203.0.113.3") + "\n";
}

ScriptedResponse subscription(const QByteArray& body) {
  ScriptedResponse r = ScriptedResponse::text(200, body);
  r.headers.append({QByteArray("subscription-userinfo"), QByteArray("upload=100; download=200; total=1000; expire=2000000000")});
  r.headers.append({QByteArray("profile-title"), QByteArray("Loopback VPN")});
  return r;
}

class ImportFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.portalBase = portal.baseUrl();
    subs.route("/sub", subscription(threeServers()));
  }
  ImportResult import(ProfileNotifier& n, const QString& source) { return runTask(n.importVlessSourceDetailed(source)); }

  test::RoadHarness h;
  test::HttpTestServer subs;
  test::HttpTestServer portal;
};

TEST_F(ImportFlowTest, ImportsReplacesSelectsAndStoresEverything) {
  auto n = h.startedRoad();
  const QString address = subs.url("/sub");
  const ImportResult result = import(*n, "  " + address + "  ");
  EXPECT_EQ(result, (ImportResult{true, "Imported 3 server(s) from link"}));

  const ProfileUiState s = n->state();
  ASSERT_EQ(s.mapServers.size(), 3);
  ASSERT_EQ(s.profile->savedServers.size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.profile->savedServers[i].id, s.mapServers[i].id);
  EXPECT_EQ(s.profile->selectedServerId, s.mapServers.first().id);
  EXPECT_TRUE(s.profile->manualServerSelection);
  EXPECT_EQ(s.profile->subscriptionUrls, QStringList{address});
  EXPECT_FALSE(s.pendingImportUrl);

  auto facade = h.facade();
  EXPECT_EQ(runTask(facade->getSubscriptionUrls()), QStringList{address});
  QStringList ids;
  for (const Server& sv : s.mapServers) ids.append(sv.id);
  EXPECT_EQ(runTask(facade->getSubscriptionServerIds()).value(address), ids);
  const auto meta = runTask(facade->getSubscriptionMeta()).value(address);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, QString("Loopback VPN"));
  EXPECT_EQ(runTask(facade->getLastVlessPayload()), QString::fromUtf8(threeServers()).trimmed());

  // The subscription state arrives through its stream.
  ASSERT_TRUE(spinUntil([&] { return n->state().subscription.usedBytes == 300; }));
  EXPECT_EQ(n->state().subscription.totalBytes, 1000);
  EXPECT_EQ(n->state().subscription.expiryAtMs, 2'000'000'000'000);

  EXPECT_EQ(h.analytics->events, (QList<QPair<int, bool>>{{3, false}}));
  // A foreground latency refresh was started.
  EXPECT_TRUE(spinUntil([&] { return h.connector->calls >= 3 && !n->state().isRefreshingPings; }));
  // No log line carries the address's path.
  for (const auto& line : h.logger->lines) EXPECT_FALSE(line.message.contains("/sub")) << line.message.toStdString();
}

// A later import's traffic header keeps the stored expiry when it has no
// "expire" key and clears it (with the plan period) when it says expire=0, as
// total=0 clears the limit.
TEST_F(ImportFlowTest, AnExpiryOfZeroClearsTheStoredExpiryAndAMissingOneKeepsIt) {
  auto n = h.startedRoad();
  ASSERT_TRUE(import(*n, subs.url("/sub")).success);
  ASSERT_TRUE(spinUntil([&] { return n->state().subscription.expiryAtMs == 2'000'000'000'000; }));
  ASSERT_TRUE(n->state().subscription.periodDays);

  struct Case {
    const char* path;
    QByteArray header;
    std::optional<qint64> expiryAtMs;
    bool hasPeriod;
    std::optional<qint64> totalBytes;
  };
  const Case cases[] = {
      {"/no-expire", "upload=1; download=2; total=1000", 2'000'000'000'000, true, 1000},
      {"/expire-zero", "upload=1; download=2; total=0; expire=0", std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ScriptedResponse r = ScriptedResponse::text(200, threeServers());
    r.headers.append({QByteArray("subscription-userinfo"), c.header});
    subs.route(c.path, r);
    ASSERT_TRUE(import(*n, subs.url(c.path)).success);
    EXPECT_TRUE(spinUntil([&] {
      const auto& sub = n->state().subscription;
      return sub.usedBytes == 3 && sub.expiryAtMs == c.expiryAtMs && sub.totalBytes == c.totalBytes;
    }));
    EXPECT_EQ(n->state().subscription.expiryAtMs, c.expiryAtMs);
    EXPECT_EQ(n->state().subscription.periodDays.has_value(), c.hasPeriod);
    EXPECT_EQ(n->state().subscription.totalBytes, c.totalBytes);
    // The stored metadata agrees.
    const auto meta = runTask(h.facade()->getSubscriptionMeta()).value(subs.url(c.path));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->expireSeconds, c.expiryAtMs ? std::nullopt : std::optional<qint64>(0));
  }
}

TEST_F(ImportFlowTest, RefusalsAndFailuresHaveTheirTexts) {
  subs.route("/empty", ScriptedResponse::text(200, "nothing to see here"));
  subs.route("/missing", ScriptedResponse::text(404, "no"));
  // Past the download cap: refused at its head, whatever the attempt.
  ScriptedResponse huge = ScriptedResponse::text(200, "srv:a");
  huge.headers.append({QByteArray("Content-Length"), QByteArray::number(64 * 1024 * 1024)});
  huge.stallAfterBodyBytes = 0;
  subs.route("/huge", huge);
  // A gzip body whose recorded length is not what it inflates to.
  ScriptedResponse damaged = ScriptedResponse::text(200, test::HttpTestServer::gzip(threeServers()));
  damaged.body[damaged.body.size() - 4] = char(damaged.body.at(damaged.body.size() - 4) ^ 0x01);
  damaged.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
  subs.route("/damaged", damaged);
  ScriptedResponse bomb = ScriptedResponse::text(200, test::HttpTestServer::gzip(QByteArray(40 * 1024 * 1024, 'A')));
  bomb.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
  subs.route("/bomb", bomb);
  auto n = h.startedRoad();
  struct Case {
    QString source;
    QString message;
  };
  const Case cases[] = {
      {"ftp://example.test/sub", kOnlySubscriptionLinks},
      {"vless://abc@host:443", kOnlySubscriptionLinks},
      // A deep link typed into a sheet is not converted.
      {"tamrik://import?url=" + QUrl::toPercentEncoding(subs.url("/sub")), kOnlySubscriptionLinks},
      {subs.url("/missing"), kDownloadFailed},
      {"http://127.0.0.1:" + QString::number(test::HttpTestServer::closedPort()) + "/sub", kDownloadFailed},
      {subs.url("/empty"), kNoValidServers},
      {subs.url("/huge"), kSubscriptionTooLarge},
      {subs.url("/damaged"), controller::import_text::kDownloadDamaged},
      {subs.url("/bomb"), controller::import_text::kSubscriptionTooLargeUnpacked},
      {"https://brand.example/pricing", controller::portal_text::kGenericPage},
  };
  for (const Case& c : cases) EXPECT_EQ(import(*n, c.source), (ImportResult{false, c.message})) << c.source.toStdString();
  EXPECT_TRUE(n->state().mapServers.isEmpty());
  EXPECT_TRUE(h.analytics->events.isEmpty());
}

// The stores refuse the import's secure writes (a full disk): the import fails
// with the storage text, and what was stored (the record, the secure values of
// the earlier subscription) stays as it was; the servers may stay on screen.
TEST_F(ImportFlowTest, AnImportWhoseSecureWritesAreRefusedFailsAndStoresNothing) {
  auto n = h.startedRoad();
  ASSERT_TRUE(import(*n, subs.url("/sub")).success);
  ASSERT_TRUE(spinUntil([&] { return !n->state().isRefreshingPings; }));
  const std::optional<QString> record = h.plain->getString(controller_keys::profileSettings);
  ASSERT_TRUE(record);
  const QMap<QString, QString> secureBefore = h.secure->values();
  subs.route("/other", subscription(vlessLink(uuidN(7), "203.0.113.7") + "\n"));
  h.secure->setWriteBehaviour(FakeSecureStore::Behaviour::fail);

  const ImportResult result = import(*n, subs.url("/other"));
  EXPECT_EQ(result, (ImportResult{false, kWriteRefusedText}));
  EXPECT_EQ(h.plain->getString(controller_keys::profileSettings), record);
  EXPECT_EQ(h.secure->values(), secureBefore);
  EXPECT_TRUE(h.analytics->events.size() == 1);  // only the first import counts
}

// An import lands whole or not at all: whichever of its secure writes is
// refused, every key it wrote is put back, the list on screen and the stored
// record are the earlier subscription's again, the import says why it failed,
// and neither a later write nor the next start brings the refused address back.
TEST_F(ImportFlowTest, AnImportRefusedAtAnyOfItsWritesLeavesTheEarlierSubscriptionWhole) {
  ScriptedResponse other = subscription(vlessLink(uuidN(7), "203.0.113.7") + "\n" + vlessLink(uuidN(8), "203.0.113.8"));
  other.headers.append({QByteArray("profile-title"), QByteArray("Other VPN")});
  subs.route("/other", other);
  int refused = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    test::RoadHarness fresh;
    fresh.portalBase = portal.baseUrl();
    auto notifier = fresh.startedRoad();
    ASSERT_TRUE(import(*notifier, subs.url("/sub")).success);
    ASSERT_TRUE(spinUntil([&] { return !notifier->state().isRefreshingPings; }));
    const std::optional<QString> record = fresh.plain->getString(controller_keys::profileSettings);
    const QMap<QString, QString> secureBefore = fresh.secure->values();
    const QList<Server> shownBefore = notifier->state().mapServers;

    fresh.secure->refuseWrite(n);
    const ImportResult result = import(*notifier, subs.url("/other"));
    if (result.success) {
      // n is past the import's last write.
      EXPECT_GT(refused, 3);
      break;
    }
    ++refused;
    EXPECT_EQ(result, (ImportResult{false, kWriteRefusedText}));
    EXPECT_EQ(fresh.secure->values(), secureBefore);
    EXPECT_EQ(notifier->state().mapServers, shownBefore);
    EXPECT_EQ(notifier->state().profile->subscriptionUrls, QStringList{subs.url("/sub")});
    EXPECT_TRUE(spinUntil([&] { return fresh.plain->getString(controller_keys::profileSettings) == record; }));
    EXPECT_TRUE(fresh.facade()->stores()->pending.isEmpty());

    // A later secure write retries nothing of the import.
    runTask(fresh.facade()->saveAuthAccessToken(QStringLiteral("token")));
    QMap<QString, QString> expected = secureBefore;
    expected.insert(prefs_keys::authAccessToken, QStringLiteral("token"));
    EXPECT_EQ(fresh.secure->values(), expected);

    // The next start knows only the earlier subscription.
    notifier.reset();
    notifier = fresh.startedRoad();
    EXPECT_EQ(notifier->state().profile->subscriptionUrls, QStringList{subs.url("/sub")});
    if (n > 20) FAIL() << "the import never succeeded";
  }
}

TEST_F(ImportFlowTest, WithoutTheFetcherTheDownloadFails) {
  h.withFetcher = false;
  auto n = h.startedRoad();
  EXPECT_EQ(import(*n, subs.url("/sub")), (ImportResult{false, kDownloadFailed}));
}

// A download that brings the stored body again (the start-up refresh, most of
// the time) neither writes the body nor reads it back, as its digest stored
// beside it tells; what comes from the headers is still taken. A changed body,
// or one stored without a digest (by an older version), is written as before.
TEST_F(ImportFlowTest, AnUnchangedBodyIsNeitherWrittenNorReadBack) {
  h.fetcherClock = &h.clock;
  auto n = h.startedRoad();
  const QString address = subs.url("/sub");
  const QString body = QString::fromUtf8(threeServers()).trimmed();
  const QString& key = prefs_keys::vlessLastPayload;
  const QString& digestKey = prefs_keys::vlessLastPayloadDigest;
  ASSERT_TRUE(import(*n, address).success);
  EXPECT_EQ(h.secure->value(key), body);
  EXPECT_EQ(h.secure->value(digestKey), UserPreferences::payloadDigest(body));

  struct Case {
    const char* name;
    QByteArray served;
    bool dropDigest;  // as a store an older version wrote
    bool bodyWritten;
  };
  const QByteArray changed = threeServers() + vlessLink(uuidN(4), "203.0.113.4") + "\n";
  const Case cases[] = {
      {"unchanged", threeServers(), false, false},
      {"changed", changed, false, true},
      {"changed back", threeServers(), false, true},
      {"stored without a digest", threeServers(), true, true},
      {"unchanged again", threeServers(), false, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedResponse served = subscription(c.served);
    const QByteArray title = "Title " + QByteArray::number(++round);
    served.headers.removeIf([](const auto& h) { return h.first == "profile-title"; });
    served.headers.append({QByteArray("profile-title"), title});
    subs.route("/sub", served);
    if (c.dropDigest) h.secure->values().remove(digestKey);
    h.clock.advance(std::chrono::milliseconds(HttpVlessSubscriptionFetcher::kCacheLifetimeMs + 1));
    const qsizetype reads = h.secure->readKeys().size();
    const qsizetype writes = h.secure->writeKeys().size();
    ASSERT_TRUE(import(*n, address).success);
    // A changed body is written once, the one it replaces read once (to be put
    // back should another write of the import be refused).
    EXPECT_EQ(h.secure->writeKeys().mid(writes).count(key), c.bodyWritten ? 1 : 0);
    EXPECT_EQ(h.secure->readKeys().mid(reads).count(key), c.bodyWritten ? 1 : 0);
    const QString expected = QString::fromUtf8(c.served).trimmed();
    EXPECT_EQ(h.secure->value(key), expected);
    EXPECT_EQ(h.secure->value(digestKey), UserPreferences::payloadDigest(expected));
    const auto meta = runTask(h.facade()->getSubscriptionMeta()).value(address);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->title, QString::fromUtf8(title));
    EXPECT_EQ(n->state().mapServers.size(), c.served.count('\n'));
  }
}

TEST_F(ImportFlowTest, DuplicatesCountOnceAndASecondSubscriptionIsAddedBesideTheFirst) {
  const QByteArray same = vlessLink(uuidN(7), "203.0.113.7", 443, "same");
  subs.route("/dup", subscription(same + "\n" + same + "\n" + same));
  auto n = h.startedRoad();
  ASSERT_TRUE(import(*n, subs.url("/sub")).success);
  EXPECT_EQ(import(*n, subs.url("/dup")), (ImportResult{true, "Imported 1 server(s) from link"}));
  ASSERT_EQ(n->state().mapServers.size(), 4);
  EXPECT_EQ(n->state().profile->subscriptionUrls, (QStringList{subs.url("/sub"), subs.url("/dup")}));
  // Importing the first again adds no repeat.
  ASSERT_TRUE(import(*n, subs.url("/sub")).success);
  EXPECT_EQ(n->state().profile->subscriptionUrls, (QStringList{subs.url("/sub"), subs.url("/dup")}));
}

// A download of the list keeps the user's pick while its server is still in it:
// pick the second of three, import the same address again (as the start-up
// refresh and "Update config" do) and the second stays picked, still the user's
// own, also across a restart; once the subscription drops it, the next import
// picks its first server.
TEST_F(ImportFlowTest, AnImportKeepsThePickWhileItsServerIsThere) {
  h.fetcherClock = &h.clock;
  h.plain->setBool(controller_keys::privacySanitized, true);
  h.plain->setBool(controller_keys::tgBypassDefaultOff, true);
  auto n = h.startedRoad();
  const QString address = subs.url("/sub");
  ASSERT_TRUE(import(*n, address).success);
  const QList<Server> three = n->state().mapServers;
  ASSERT_EQ(three.size(), 3);
  runTask(n->selectServer(three[1]));
  ASSERT_EQ(n->state().profile->selectedServerId, three[1].id);
  ASSERT_FALSE(n->state().profile->manualServerSelection);

  // The same list again (a later download, not the fetcher's kept one).
  h.clock.advance(std::chrono::milliseconds(HttpVlessSubscriptionFetcher::kCacheLifetimeMs + 1));
  ASSERT_TRUE(import(*n, address).success);
  EXPECT_EQ(subs.hits("/sub"), 2);
  EXPECT_EQ(n->state().profile->selectedServerId, three[1].id);
  EXPECT_FALSE(n->state().profile->manualServerSelection);
  ASSERT_TRUE(n->state().selectedServer());
  EXPECT_EQ(n->state().selectedServer()->id, three[1].id);

  // A restart: a new controller over the same stores starts without servers,
  // shows nothing selected, and its first import (the start-up refresh's) brings
  // the pick back.
  ASSERT_TRUE(spinUntil([&] { return !n->state().isRefreshingPings; }));
  n.reset();
  n = h.startedRoad();
  EXPECT_TRUE(n->state().mapServers.isEmpty());
  EXPECT_FALSE(n->state().selectedServer());
  ASSERT_TRUE(import(*n, address).success);
  EXPECT_EQ(n->state().profile->selectedServerId, three[1].id);
  EXPECT_FALSE(n->state().profile->manualServerSelection);

  // The subscription drops the picked server: its first one is selected, as the import's choice.
  subs.route("/sub", subscription(vlessLink(uuidN(1), "203.0.113.1") + "\n" + vlessLink(uuidN(3), "203.0.113.3")));
  h.clock.advance(std::chrono::milliseconds(HttpVlessSubscriptionFetcher::kCacheLifetimeMs + 1));
  ASSERT_TRUE(import(*n, address).success);
  ASSERT_EQ(n->state().mapServers.size(), 2);
  EXPECT_EQ(n->state().profile->selectedServerId, three[0].id);
  EXPECT_TRUE(n->state().profile->manualServerSelection);
}

// Replacing: a second subscription imported so leaves only itself (the first
// one's address, server ids and metadata are gone); added, both stay. The
// clipboard import does the same.
TEST_F(ImportFlowTest, ReplacingLeavesOnlyTheNewSubscription) {
  ScriptedResponse second = ScriptedResponse::text(200, vlessLink(uuidN(3), "203.0.113.3") + "\n" +
                                                            vlessLink(uuidN(4), "203.0.113.4"));
  second.headers.append({QByteArray("profile-title"), QByteArray("Second VPN")});
  subs.route("/second", second);
  const QString first = subs.url("/sub");
  const QString other = subs.url("/second");
  struct Case {
    const char* note;
    ImportMode mode;
    bool fromClipboard;
    QStringList urls;
    // Off: the first's three beside the second's two, of which one is the
    // first's third (the same link), shown once.
    int shown;
  };
  const Case cases[] = {
      {"switch off", ImportMode::add, false, {first, other}, 4},
      {"switch on", ImportMode::replace, false, {other}, 2},
      {"switch on, from the clipboard", ImportMode::replace, true, {other}, 2},
      {"switch off, from the clipboard", ImportMode::add, true, {first, other}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    test::RoadHarness fresh;
    auto n = fresh.startedRoad();
    ASSERT_TRUE(import(*n, first).success);
    ImportResult result;
    if (c.fromClipboard) {
      fresh.clipboard = "here it is: " + other;
      result = runTask(n->importFromClipboard(c.mode));
    } else {
      result = runTask(n->importVlessSourceDetailed(other, c.mode));
    }
    ASSERT_EQ(result, (ImportResult{true, "Imported 2 server(s) from link"}));

    const ProfileUiState s = n->state();
    EXPECT_EQ(s.profile->subscriptionUrls, c.urls);
    ASSERT_EQ(s.mapServers.size(), c.shown);
    auto facade = fresh.facade();
    EXPECT_EQ(runTask(facade->getSubscriptionUrls()), c.urls);
    EXPECT_EQ(runTask(facade->getSubscriptionServerIds()).keys(), c.urls);
    EXPECT_EQ(runTask(facade->getSubscriptionMeta()).keys(), c.urls);
    EXPECT_EQ(runTask(facade->getSubscriptionMeta()).value(other)->title, QString("Second VPN"));
  }
}

TEST_F(ImportFlowTest, ClipboardCases) {
  auto n = h.startedRoad();
  struct Case {
    QString clipboard;
    ImportResult result;
  };
  const Case cases[] = {
      {"   ", {false, kClipboardEmpty}},
      {"hello there", {false, kClipboardNoLink}},
      {"tamrik://import?url=" + QUrl::toPercentEncoding(subs.url("/sub")), {true, "Imported 3 server(s) from link"}},
      {"{\"data\": {\"link\": \"" + subs.url("/sub") + "\"}}", {true, "Imported 3 server(s) from link"}},
      {"my link is <" + subs.url("/sub") + ">, enjoy", {true, "Imported 3 server(s) from link"}},
  };
  for (const Case& c : cases) {
    h.clipboard = c.clipboard;
    EXPECT_EQ(runTask(n->importFromClipboard()), c.result) << c.clipboard.toStdString();
  }
}

TEST_F(ImportFlowTest, PortalLinkResolvesThroughTheExchange) {
  portal.route("/api/auth/link/tok1", ScriptedResponse::json("{\"access_token\": \"acc\", \"refresh_token\": \"ref\"}"));
  portal.route("/api/subscriptions/me", ScriptedResponse::json("{\"subscription_url\": \"" + subs.url("/sub").toUtf8() + "\"}"));
  auto n = h.startedRoad();
  EXPECT_EQ(import(*n, "https://www.brand.example/auth/link/tok1"), (ImportResult{true, "Imported 3 server(s) from link"}));
  EXPECT_EQ(n->state().profile->subscriptionUrls, QStringList{subs.url("/sub")});
  EXPECT_EQ(h.secure->value(prefs_keys::authAccessToken), "acc");
  EXPECT_EQ(portal.requestsFor("/api/subscriptions/me").first().header("authorization"), QByteArray("Bearer acc"));
}

TEST_F(ImportFlowTest, ATricklingServerEndsAtTheImportLimit) {
  ScriptedResponse slow = ScriptedResponse::text(200, threeServers());
  slow.trickleChunkBytes = 1;
  slow.trickleDelay = 100ms;
  subs.route("/slow", slow);
  auto n = h.startedRoad([](ControllerServices& s) { s.limits.importOverall = 400ms; });
  EXPECT_EQ(import(*n, subs.url("/slow")), (ImportResult{false, kDownloadFailed}));
  // The download that goes on underneath never publishes.
  test::spinFor(300ms);
  EXPECT_TRUE(n->state().mapServers.isEmpty());
}

// A JSON body of megabytes: objects nested 63 deep through their name key
// around a large array that holds three share links.
QByteArray largeNestedBody() {
  QByteArray array = "[\"" + vlessLink(uuidN(1), "203.0.113.1") + "\",\"" + vlessLink(uuidN(2), "203.0.113.2") +
                     "\",\"" + vlessLink(uuidN(3), "203.0.113.3") + "\"";
  for (int i = 0; array.size() < 3 * 1024 * 1024; ++i) array += ",{\"name\":\"node " + QByteArray::number(i) + "\"}";
  array += ']';
  return QByteArray("{\"remarks\":").repeated(63) + array + QByteArray(63, '}');
}

// The parser runs away from the event loop: while it works, the loop goes on
// turning (timers fire, the window would paint). The gate makes that certain:
// the parse cannot go on until the loop has turned and opened it.
TEST_F(ImportFlowTest, TheEventLoopKeepsTurningWhileALargeBodyIsParsed) {
  subs.route("/large", subscription(largeNestedBody()));
  QSemaphore gate;
  std::atomic<bool> parsing{false};
  h.parser = [&](const QString& body) {
    parsing = true;
    const bool opened = gate.tryAcquire(1, int(test::kHangLimit.count()));
    QList<Server> servers = VlessImport::parseServers(body);
    return opened ? servers : QList<Server>{};
  };
  int turnsWhileParsing = 0;
  QTimer loopTurn;
  loopTurn.setInterval(0);
  QObject::connect(&loopTurn, &QTimer::timeout, [&] {
    if (!parsing) return;
    if (++turnsWhileParsing == 1) gate.release();
  });
  loopTurn.start();
  // Only a hang reaches the import's limit: the body is megabytes and the
  // machine may be slow and loaded.
  auto n = h.startedRoad([](ControllerServices& s) { s.limits.importOverall = test::kHangLimit; });
  EXPECT_EQ(import(*n, subs.url("/large")), (ImportResult{true, "Imported 3 server(s) from link"}));
  EXPECT_GE(turnsWhileParsing, 1);
  EXPECT_EQ(n->state().mapServers.size(), 3);
}

// A parse still running when the import's limit passes does not hold it up: the
// import ends with its time-out text, and the late servers are never published.
TEST_F(ImportFlowTest, TheImportLimitFiresWhileTheParseRuns) {
  subs.route("/large", subscription(largeNestedBody()));
  QSemaphore gate;
  h.parser = [&](const QString& body) {
    gate.tryAcquire(1, 30000);
    return VlessImport::parseServers(body);
  };
  auto n = h.startedRoad([](ControllerServices& s) { s.limits.importOverall = 500ms; });
  // The parse cannot end before the gate opens, after the import's answer.
  EXPECT_EQ(import(*n, subs.url("/large")), (ImportResult{false, kDownloadFailed}));
  gate.release();
  // The import resumes once the parse is done, finds itself expired and says so.
  const auto lateFailure = [&] {
    for (const auto& line : h.logger->lines)
      if (line.message == u"Import failed") return true;
    return false;
  };
  EXPECT_TRUE(test::spinUntil(lateFailure, 30s));
  EXPECT_TRUE(n->state().mapServers.isEmpty());
}

// The body is parsed once per import: a body without servers is not read again.
TEST_F(ImportFlowTest, ABodyIsParsedOncePerImport) {
  subs.route("/none", subscription("nothing to import here\n"));
  std::atomic<int> parses{0};
  h.parser = [&](const QString& body) {
    ++parses;
    return VlessImport::parseServers(body);
  };
  auto n = h.startedRoad();
  EXPECT_EQ(import(*n, subs.url("/none")), (ImportResult{false, kNoValidServers}));
  EXPECT_EQ(parses.load(), 1);
}

// Counts the controller's own reads of a body's metadata; fetches go to the real
// fetcher.
class MetaReadCounter final : public VlessSubscriptionFetcher {
 public:
  explicit MetaReadCounter(std::shared_ptr<VlessSubscriptionFetcher> inner) : m_inner(std::move(inner)) {}
  QCoro::Task<SubscriptionFetchResult> fetch(QString address, bool useVpnProxy) override {
    std::shared_ptr<VlessSubscriptionFetcher> inner = m_inner;
    co_return co_await inner->fetch(address, useVpnProxy);
  }
  std::optional<SubscriptionMeta> extractMetaFromPayload(const QString& body) const override {
    ++reads;
    return m_inner->extractMetaFromPayload(body);
  }
  mutable int reads = 0;

 private:
  std::shared_ptr<VlessSubscriptionFetcher> m_inner;
};

// The metadata is read once per import, by the fetcher, whether it found some or
// none: the controller does not read the body for it again.
TEST_F(ImportFlowTest, TheMetadataIsReadOncePerImport) {
  struct Case {
    const char* path;
    QByteArray body;
    std::optional<QString> title;
  } cases[] = {
      {"/plain", threeServers(), std::nullopt},
      {"/titled", "#title: Body title\n" + threeServers(), QString("Body title")},
      {"/encoded", encodeBase64("#title: Encoded title\n" + threeServers()).toUtf8(), QString("Encoded title")},
  };
  for (const Case& c : cases) subs.route(c.path, ScriptedResponse::text(200, c.body));
  std::shared_ptr<MetaReadCounter> counter;
  auto n = h.startedRoad([&](ControllerServices& s) {
    counter = std::make_shared<MetaReadCounter>(h.fetcher);
    s.subscriptionFetcher = [counter]() -> QCoro::Task<std::shared_ptr<VlessSubscriptionFetcher>> {
      std::shared_ptr<VlessSubscriptionFetcher> f = counter;
      co_return f;
    };
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(import(*n, subs.url(c.path)).success);
    EXPECT_EQ(counter->reads, 0);
    const auto stored = runTask(h.facade()->getSubscriptionMeta()).value(subs.url(c.path));
    EXPECT_EQ(stored ? stored->title : std::nullopt, c.title);
  }
}

TEST_F(ImportFlowTest, ASettingChangedDuringTheDownloadSurvives) {
  ScriptedResponse delayed = subscription(threeServers());
  delayed.delayBeforeHead = 200ms;
  subs.route("/delayed", delayed);
  auto n = h.startedRoad();
  auto task = n->importVlessSourceDetailed(subs.url("/delayed"));
  runTask(n->setGamingRoutingEnabled(true));
  EXPECT_TRUE(runTask(std::move(task)).success);
  EXPECT_TRUE(n->state().profile->gamingRoutingEnabled);
  EXPECT_EQ(n->state().mapServers.size(), 3);
}

TEST_F(ImportFlowTest, PendingImportIsConsumedOnlyWhenItSucceeds) {
  auto n = h.startedRoad();
  runTask(n->setPendingImportUrl(subs.url("/missing")));
  EXPECT_EQ(n->state().pendingImportUrl, subs.url("/missing"));
  runTask(n->consumePendingImport());
  EXPECT_EQ(n->state().pendingImportUrl, subs.url("/missing"));
  runTask(n->setPendingImportUrl(subs.url("/sub")));
  runTask(n->consumePendingImport());
  EXPECT_FALSE(n->state().pendingImportUrl);
  EXPECT_EQ(n->state().mapServers.size(), 3);
  EXPECT_FALSE(h.secure->has(controller_keys::pendingImport));
}

}  // namespace
}  // namespace tamrik

/*
 * Tests that the VPN records turn loose native answers into fixed values, and that the
 * method-channel platform turns channel answers and failures into typed results and
 * PlatformException codes. FakeChannel stands in for the native side: each test sets its answer,
 * raise or hang field before a call, and the fake logs the method names it is asked for.
 * callFailure runs one call to completion and hands back the exception it threw. The last test
 * drives the shared service through VpnPlatformInterface's settable instance, then resets it to
 * null so later tests start without a native side.
 */
#include <gtest/gtest.h>

#include "common/async.h"
#include "engine/vpn_channel/vpn_platform.h"
#include "engine/vpn_channel/vpn_providers.h"
#include "support/async_test.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

// Answers each call with the scripted value, or throws the scripted error, or
// answers only long after the client's limit.
class FakeChannel final : public MethodChannel {
 public:
  // Returned by invokeMethod when neither raise nor hang intervenes; an invalid QVariant stands
  // for no answer at all.
  QVariant answer;
  // When set, this is invoked before answering so it can throw whatever failure the test wants the
  // platform to normalise.
  std::function<void()> raise;
  // When true, the answer comes only after 200 ms, far past the 30 ms limit that AHungCallTimesOut
  // gives the platform.
  bool hang = false;
  QStringList calls;

  QString name() const override { return q("io.tamrik.tamrik/vpn"); }
  QCoro::Task<QVariant> invokeMethod(QString method, QVariant) override {
    calls.append(method);
    // The method is logged before raising, so a failing call still shows up in calls.
    if (raise) raise();
    if (hang) {
      co_await sleepFor(200ms);  // touches nothing of ours once it resumes
      co_return QVariant();
    }
    co_return answer;
  }
};

// Runs getSnapshot when snapshot is true and isRunning otherwise, returning the PlatformException
// it throws; a call that succeeds records a test failure and yields a placeholder coded "none".
PlatformException callFailure(MethodChannelVpnPlatform& platform, bool snapshot) {
  try {
    if (snapshot) {
      test::runTask(platform.getSnapshot());
    } else {
      test::runTask(platform.isRunning());
    }
  } catch (const PlatformException& e) {
    return e;
  }
  ADD_FAILURE() << "expected a PlatformException";
  return PlatformException(q("none"));
}

}  // namespace

// Loose values are accepted: padded mixed-case state text, "TRUE" as text and "7" as text; the
// fractional byte count 10.9 truncates to 10, and missing fields keep their defaults.
TEST(VpnRecords, SnapshotDecoding) {
  const QVariantMap map{{q("state"), q(" Connected ")},
                        {q("running"), q("TRUE")},
                        {q("sequence"), q("7")},
                        {q("stats"), QVariantMap{{q("rxBytes"), 10.9}}}};
  const auto snapshot = VpnRuntimeSnapshot::fromMap(map);
  EXPECT_EQ(snapshot.state, VpnState::connected);
  EXPECT_TRUE(snapshot.running);
  EXPECT_EQ(snapshot.sequence, 7);
  EXPECT_EQ(snapshot.updatedAtMs, 0);
  EXPECT_EQ(snapshot.stats, (TrafficStats{10, 0, 0, 0, 0s}));
  EXPECT_FALSE(snapshot.message);
  EXPECT_FALSE(snapshot.connectionInfo);

  // The fractional sequence 3.7 truncates to 3, stats may come as a QVariantHash, the unparseable
  // speed "x" falls back to 0, 65 becomes a 65 s duration and latency "41" parses while the unset
  // middle field stays nullopt; the message keeps its padding.
  const auto full = VpnRuntimeSnapshot::fromMap(
      {{q("state"), q("error")},
       {q("running"), true},
       {q("sequence"), 3.7},
       {q("updatedAtMs"), qint64(1767225600123)},
       {q("message"), q(" tunnel lost ")},
       {q("stats"),
        QVariantHash{{q("rxBytes"), 1}, {q("txBytes"), q("2")}, {q("rxSpeed"), q("x")}, {q("durationSeconds"), 65}}},
       {q("connectionInfo"), QVariantMap{{q("serverName"), q("Amsterdam")}, {q("latency"), q("41")}}}});
  EXPECT_EQ(full.state, VpnState::error);
  EXPECT_EQ(full.sequence, 3);
  EXPECT_EQ(full.updatedAtMs, 1767225600123);
  EXPECT_EQ(full.message, q(" tunnel lost "));
  EXPECT_EQ(full.stats, (TrafficStats{1, 2, 0, 0, 65s}));
  EXPECT_EQ(full.connectionInfo, (ConnectionInfo{q("Amsterdam"), std::nullopt, 41}));

  // A whitespace-only message counts as absent, integer 1 is not read as running, and stats that
  // are not a map leave every field at its default, so the record equals a default one.
  const auto odd = VpnRuntimeSnapshot::fromMap({{q("message"), q("   ")}, {q("running"), 1}, {q("stats"), q("x")}});
  EXPECT_FALSE(odd.message);
  EXPECT_FALSE(odd.running);
  EXPECT_EQ(odd, VpnRuntimeSnapshot{} );
}

// Missing, invalid, unknown or non-text wire values all fall back to disconnected; text is matched
// regardless of case and surrounding whitespace, as "CONNECTING" and "disconnecting\n" show.
TEST(VpnRecords, StateFromWire) {
  const std::pair<std::optional<QVariant>, VpnState> cases[] = {
      {std::nullopt, VpnState::disconnected},          {QVariant(), VpnState::disconnected},
      {QVariant(q("CONNECTING")), VpnState::connecting}, {QVariant(q("disconnecting\n")), VpnState::disconnecting},
      {QVariant(q("paused")), VpnState::disconnected}, {QVariant(2), VpnState::disconnected},
  };
  for (const auto& [wire, expected] : cases) EXPECT_EQ(VpnStateCodec::fromWire(wire), expected);
}

TEST(VpnPlatform, AnswersAreDecoded) {
  auto channel = std::make_shared<FakeChannel>();
  MethodChannelVpnPlatform platform(channel);
  // Only a boolean or text that trims and case-folds to "true" counts as running; "yes", integer 1
  // and no answer all give false.
  const std::pair<QVariant, bool> running[] = {
      {true, true}, {false, false}, {q(" True "), true}, {q("yes"), false}, {1, false}, {QVariant(), false}};
  for (const auto& [answer, expected] : running) {
    channel->answer = answer;
    EXPECT_EQ(test::runTask(platform.isRunning()), expected) << answer.toString().toStdString();
  }
  // Answers that are absent or not a map decode to a default snapshot instead of failing, and a
  // QVariantHash is read like a map.
  channel->answer = QVariant();
  EXPECT_EQ(test::runTask(platform.getSnapshot()), VpnRuntimeSnapshot{});
  channel->answer = QVariantList{1, 2};
  EXPECT_EQ(test::runTask(platform.getSnapshot()), VpnRuntimeSnapshot{});
  channel->answer = QVariantHash{{q("state"), q("connected")}};
  EXPECT_EQ(test::runTask(platform.getSnapshot()).state, VpnState::connected);
  EXPECT_EQ(channel->calls.last(), q("getSnapshot"));
}

TEST(VpnPlatform, FailuresAreNormalised) {
  auto channel = std::make_shared<FakeChannel>();
  MethodChannelVpnPlatform platform(channel);

  // A channel-error failure is reported as native_crash, with the original code and message kept
  // in details.
  channel->raise = [] { throw PlatformException(q("channel-error"), q("whatever happened")); };
  auto e = callFailure(platform, false);
  EXPECT_EQ(e.code(), q("native_crash"));
  EXPECT_EQ(e.message(), q("Native VPN layer is unavailable while executing \"isRunning\"."));
  EXPECT_EQ(e.details().toMap().value(q("originalCode")), q("channel-error"));
  EXPECT_EQ(e.details().toMap().value(q("originalMessage")), q("whatever happened"));

  // E1 and E2 are not channel-error, so these two are classed as native_crash by their message
  // text alone.
  channel->raise = [] { throw PlatformException(q("E1"), q("Unable to establish connection on channel: x")); };
  EXPECT_EQ(callFailure(platform, true).code(), q("native_crash"));
  channel->raise = [] { throw PlatformException(q("E2"), q("lost the Binary Messenger")); };
  EXPECT_EQ(callFailure(platform, true).code(), q("native_crash"));

  // A blank code with no message gives the generic platform_error, whose details hold only the
  // method name.
  channel->raise = [] { throw PlatformException(q("  ")); };
  e = callFailure(platform, true);
  EXPECT_EQ(e.code(), q("platform_error"));
  EXPECT_EQ(e.message(), q("Platform call \"getSnapshot\" failed."));
  EXPECT_EQ(e.details().toMap(), (QVariantMap{{q("method"), q("getSnapshot")}}));

  // Any other code passes through with its own message, and the native details are nested under
  // nativeDetails.
  channel->raise = [] { throw PlatformException(q("denied"), q("VPN permission refused"), QVariantMap{{q("n"), 1}}); };
  e = callFailure(platform, false);
  EXPECT_EQ(e.code(), q("denied"));
  EXPECT_EQ(e.message(), q("VPN permission refused"));
  EXPECT_EQ(e.details().toMap().value(q("nativeDetails")).toMap().value(q("n")), 1);

  // A non-platform exception becomes unknown_platform_failure, with its what() text quoted after
  // "Exception: ".
  channel->raise = [] { throw std::runtime_error("codec broke"); };
  e = callFailure(platform, false);
  EXPECT_EQ(e.code(), q("unknown_platform_failure"));
  EXPECT_EQ(e.message(), q("Unexpected error while calling \"isRunning\": Exception: codec broke"));
}

// The platform gets a 30 ms limit instead of the default kCallLimit of 6000 ms, so the 200 ms hang
// trips it; details report the method and the limit in milliseconds.
TEST(VpnPlatform, AHungCallTimesOut) {
  auto channel = std::make_shared<FakeChannel>();
  channel->hang = true;
  MethodChannelVpnPlatform platform(channel, 30ms);
  const auto e = callFailure(platform, false);
  EXPECT_EQ(e.code(), q("timeout"));
  EXPECT_EQ(e.message(), q("Method \"isRunning\" timed out."));
  EXPECT_EQ(e.details().toMap(), (QVariantMap{{q("method"), q("isRunning")}, {q("timeoutMs"), qint64(30)}}));
  EXPECT_EQ(MethodChannelVpnPlatform::kCallLimit, 6000ms);
  test::spinFor(250ms);  // let the late answer arrive and be dropped
}

TEST(VpnPlatform, WithoutANativeSideEveryCallFailsAsMissingPlugin) {
  // With the instance cleared, every service call fails as missing_plugin and names the method in
  // its message.
  VpnPlatformInterface::setInstance(nullptr);
  auto service = vpnServiceProvider.read();
  // Two reads of the provider compare equal, so the calls below go through one service.
  EXPECT_EQ(service, vpnServiceProvider.read());
  for (bool snapshot : {false, true}) {
    try {
      if (snapshot) {
        test::runTask(service->getSnapshot());
      } else {
        test::runTask(service->isRunning());
      }
      ADD_FAILURE() << "expected missing_plugin";
    } catch (const PlatformException& e) {
      EXPECT_EQ(e.code(), q("missing_plugin"));
      EXPECT_EQ(e.message(), snapshot ? q("VPN platform channel is not available for \"getSnapshot\".")
                                      : q("VPN platform channel is not available for \"isRunning\"."));
    }
  }

  // A replaced implementation is what the service uses.
  auto channel = std::make_shared<FakeChannel>();
  channel->answer = true;
  // The service read before this line picks up the new instance, so it looks up the platform at
  // call time rather than holding the one present when it was created.
  VpnPlatformInterface::setInstance(std::make_shared<MethodChannelVpnPlatform>(channel));
  EXPECT_TRUE(test::runTask(service->isRunning()));
  // Reset so no later test inherits this fake.
  VpnPlatformInterface::setInstance(nullptr);
}

#pragma once

// Fakes and a harness for building a ProfileNotifier over stores in memory.
// Header-only so any test suite above the engine can use it.

#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <optional>

#include "common/async.h"
#include "engine/controller/profile_notifier.h"
#include "engine/vpn_channel/vpn_platform.h"
#include "support/fake_secure_store.h"
#include "platform/json_file_key_value_store.h"
#include "servers/preferences/subscription_repository.h"
#include "servers/preferences/user_preferences.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/hangs.h"

namespace tamrik::test {

// The platform VPN service: answers, fails like the desktop build
// ("missing_plugin"), has no handler at all, or never answers.
class FakeVpnPlatform final : public VpnPlatformInterface {
 public:
  enum class Mode { answer, platformError, missingPlugin, hang };
  Mode snapshotMode = Mode::platformError;
  Mode runningMode = Mode::platformError;
  VpnRuntimeSnapshot snapshot;
  bool running = false;
  int snapshotCalls = 0;
  int runningCalls = 0;

  QCoro::Task<bool> isRunning() override {
    ++runningCalls;
    const QString method = QStringLiteral("isRunning");
    co_await behave(runningMode, method);
    co_return running;
  }
  QCoro::Task<VpnRuntimeSnapshot> getSnapshot() override {
    ++snapshotCalls;
    const QString method = QStringLiteral("getSnapshot");
    co_await behave(snapshotMode, method);
    co_return snapshot;
  }

 private:
  QCoro::Task<> behave(Mode mode, QString method) {
    switch (mode) {
      case Mode::answer:
        co_return;
      case Mode::platformError:
        throw PlatformException(QStringLiteral("missing_plugin"), QStringLiteral("No native VPN service"));
      case Mode::missingPlugin:
        throw MissingPluginException(method);
      case Mode::hang:
        co_await m_hangs.wait();
        co_return;
    }
  }
  Hangs m_hangs;
};

// Counts the push switch's calls; can be told to fail.
class FakePushSwitch final : public PushNotificationSwitch {
 public:
  QList<bool> calls;
  bool fail = false;
  QCoro::Task<> setEnabled(bool enabled) override {
    calls.append(enabled);
    if (fail) throw AppError(QStringLiteral("push failed"));
    co_return;
  }
};

// Everything a controller needs, in memory. The same harness can build several
// controllers in a row over the same stores (a restart).
struct ControllerHarness {
  std::shared_ptr<InMemoryKeyValueStore> plain = std::make_shared<InMemoryKeyValueStore>();
  std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
  std::shared_ptr<FakeVpnPlatform> vpn = std::make_shared<FakeVpnPlatform>();
  std::shared_ptr<FakePushSwitch> push = std::make_shared<FakePushSwitch>();
  FakeClock clock;
  // Delay before the plain store is handed out (a slow start).
  std::chrono::milliseconds storeDelay{0};
  // The plain store is handed out only as the harness ends (past every limit).
  bool storeHangs = false;
  bool storeFails = false;
  // When set, each start opens a fresh plain store on this settings file (a
  // restart reads what the last run left on disk) instead of `plain`.
  std::optional<QString> plainFile;
  int userPreferencesBuilds = 0;
  std::shared_ptr<UserPreferences> preferences;
  std::shared_ptr<SubscriptionRepository> repository;

  ControllerLimits shortLimits() const {
    ControllerLimits l;
    l.preferenceStore = std::chrono::milliseconds(300);
    l.platformSnapshot = std::chrono::milliseconds(100);
    l.runningFallback = std::chrono::milliseconds(100);
    l.warmUpStep = std::chrono::milliseconds(300);
    l.userPreferencesRead = std::chrono::milliseconds(300);
    l.userPreferencesCreate = std::chrono::milliseconds(300);
    l.migrationFacade = std::chrono::milliseconds(300);
    l.secureRestore = std::chrono::milliseconds(300);
    l.firstStateWait = std::chrono::seconds(5);
    return l;
  }

  std::shared_ptr<UserPreferences> facade() {
    if (!preferences) {
      ++userPreferencesBuilds;
      preferences = std::make_shared<UserPreferences>(plain, secure);
    }
    return preferences;
  }

  // Fresh services over the same stores (the repository and facade are built
  // anew, as they would be in a new run).
  ControllerServices services() {
    preferences.reset();
    repository.reset();
    ControllerServices s;
    // Late work (a store handed out after its limit) must not reach a harness
    // that is gone, nor these services: what it needs goes in as parameters,
    // which live in the coroutine's own frame (a coroutine lambda's captures stay
    // in the lambda, which goes with the services).
    s.preferenceStore = [store = plain, delay = storeDelay, fails = storeFails,
                         hang = storeHangs ? &storeHang : nullptr] {
      return [](std::shared_ptr<KeyValueStore> kept, std::chrono::milliseconds wait, bool fail,
                Hangs* hangs) -> QCoro::Task<std::shared_ptr<KeyValueStore>> {
        if (wait.count() > 0) co_await sleepFor(wait);
        if (hangs) co_await hangs->wait();
        if (fail) throw AppError(QStringLiteral("no store"));
        std::shared_ptr<KeyValueStore> handed = kept;
        co_return handed;
      }(store, delay, fails, hang);
    };
    if (plainFile) {
      s.preferenceStore = [file = *plainFile]() -> QCoro::Task<std::shared_ptr<KeyValueStore>> {
        std::shared_ptr<KeyValueStore> store = std::make_shared<JsonFileKeyValueStore>(file);
        co_return store;
      };
    }
    s.secureStore = [this] { return std::static_pointer_cast<SecureStore>(secure); };
    s.userPreferences = [this]() -> QCoro::Task<std::shared_ptr<UserPreferences>> {
      std::shared_ptr<UserPreferences> f = facade();
      co_return f;
    };
    s.createUserPreferences = s.userPreferences;
    // Built on first read, as its provider is: after the start-up's migrations.
    s.subscriptionRepository = [this]() -> QCoro::Task<std::shared_ptr<SubscriptionRepository>> {
      if (!repository) {
        repository = std::make_shared<SubscriptionRepository>(plain, clock);
        repository->refresh();
      }
      std::shared_ptr<SubscriptionRepository> r = repository;
      co_return r;
    };
    s.vpnService = [this] { return std::static_pointer_cast<VpnPlatformInterface>(vpn); };
    s.pushNotifications = [this]() -> QCoro::Task<std::shared_ptr<PushNotificationSwitch>> {
      std::shared_ptr<PushNotificationSwitch> p = push;
      co_return p;
    };
    s.clock = &clock;
    s.limits = shortLimits();
    return s;
  }

  // A controller over these stores; not started.
  std::unique_ptr<ProfileNotifier> make() { return std::make_unique<ProfileNotifier>(services()); }

  // A controller whose start-up has completed.
  std::unique_ptr<ProfileNotifier> started() {
    auto notifier = make();
    runTask(notifier->build());
    return notifier;
  }

  Hangs storeHang;
};

}  // namespace tamrik::test

// The application's wiring over real providers and a real controller: the
// router's redirect reads the controller and the sign-in state, the localisations
// follow the controller's language, and the tray, the crash-report context and
// the quit sequence follow the controller's connection through the real core
// runtime (the stand-in core behind the stand-in Windows tools, in a temporary
// folder, every probe on 127.0.0.1).

#include "app/bootstrap/app_wiring.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QQmlEngine>
#include <QTimer>
#include <QWindow>

#include "app/providers/app_providers.h"
#include "app/tray/qt_tray_backends.h"
#include "engine/controller/road/road_controller_fixture.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "support/engine/standin_runtime_bed.h"
#include "support/fake_secure_store.h"
#include "servers/network/core_proxy_auth.h"
#include "platform/json_file_key_value_store.h"
#include "platform/qprocess_command_runner.h"
#include "platform/windows_tools_standin.h"
#include "support/async_test.h"
#include "support/temp_dir.h"
#include "../tray/fake_tray_backends.h"
#include "../tray/menu_clicks.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::spinUntil;

// Keeps QLocale's default as it was before the test.
struct LocaleGuard {
  QLocale saved;
  ~LocaleGuard() { QLocale::setDefault(saved); }
};

// The run's real providers over a temporary folder and stores in memory. While
// the store is held, the controller's start-up waits for it (no state yet).
struct ProvidersFixture {
  test::TempDir dir;
  std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
  std::shared_ptr<InMemoryKeyValueStore> store = std::make_shared<InMemoryKeyValueStore>();
  std::shared_ptr<bool> storeHeld = std::make_shared<bool>(false);
  ProviderContainer c;
  test::FakeTray tray;
  test::FakeWindow window;
  std::unique_ptr<TamrikAppWiring> wiring;

  ProvidersFixture() {
    c.overrideWithValue(appPathsProvider, std::make_shared<AppPaths>(AppPaths::underRoot(dir.path())));
    c.overrideWithValue(secureStorageProvider, std::static_pointer_cast<SecureStore>(secure));
    c.overrideWith(sharedPreferencesProvider,
                   [held = storeHeld, s = store](ProviderContainer&) { return handOut(held, s); });
  }
  ~ProvidersFixture() {
    *storeHeld = false;
    if (!wiring) return;
    wiring.reset();
    // The controller's warm-up ends before the container goes.
    spinUntil([&] { return c.isBuilt(&regionHealthReporterProvider); }, 5s);
  }
  static QCoro::Task<std::shared_ptr<KeyValueStore>> handOut(std::shared_ptr<bool> held,
                                                             std::shared_ptr<InMemoryKeyValueStore> s) {
    while (*held) co_await sleepFor(5ms);
    std::shared_ptr<KeyValueStore> handed = s;
    co_return handed;
  }

  TamrikAppWiring& make() {
    wiring = std::make_unique<TamrikAppWiring>(c, tray, window);
    return *wiring;
  }
  bool ready() {
    return spinUntil([&] { return wiring->profile().status() != ProfileNotifier::Status::loading; }, 5s) &&
           wiring->profile().status() == ProfileNotifier::Status::ready;
  }
  QString go(const QString& location) {
    wiring->router().go(location);
    return wiring->router().location();
  }
};

TEST(AppWiring, RedirectFollowsTheStoredOnboardingAndMapModeFlags) {
  struct Case {
    bool seen;
    bool mapMode;
    QString location;
    QString expected;
  };
  const Case cases[] = {
      {true, true, "/login", "/map"},          {true, true, "/onboarding", "/map"},
      {true, false, "/login", "/servers"},     {true, false, "/onboarding", "/servers"},
      {false, true, "/login", "/onboarding"},  {false, false, "/onboarding", "/onboarding"},
      {true, true, "/settings/core", "/settings/core"},
  };
  for (const Case& k : cases) {
    ProvidersFixture f;
    f.store->setBool(controller_keys::onboardingSeen, k.seen);
    f.store->setBool(controller_keys::defaultMapMode, k.mapMode);
    f.make().start();
    ASSERT_TRUE(f.ready());
    EXPECT_EQ(f.wiring->router().location(), "/map");  // the first page whatever the flags
    EXPECT_EQ(f.go(k.location), k.expected) << k.location.toStdString() << " seen=" << k.seen;
  }
}

TEST(AppWiring, BeforeTheFirstStateBothFlagsReadFalse) {
  ProvidersFixture f;
  f.store->setBool(controller_keys::onboardingSeen, true);
  f.store->setBool(controller_keys::defaultMapMode, true);
  *f.storeHeld = true;
  f.make().start();
  EXPECT_EQ(f.wiring->router().location(), "/map");
  ASSERT_EQ(f.wiring->profile().status(), ProfileNotifier::Status::loading);
  // Not seen yet as far as the router knows: sign-in leads to onboarding, which stays.
  EXPECT_EQ(f.go("/login"), "/onboarding");
  EXPECT_EQ(f.go("/onboarding"), "/onboarding");
  *f.storeHeld = false;
  ASSERT_TRUE(f.ready());
  EXPECT_EQ(f.go("/onboarding"), "/map");
}

TEST(AppWiring, RoutedImportLinkBecomesTheControllersPendingImport) {
  ProvidersFixture f;
  f.store->setBool(controller_keys::onboardingSeen, true);
  f.make().start();
  EXPECT_EQ(f.go("tamrik://import/abc"), "/map");
  // Kept until the first state exists, then published for the home page to confirm.
  ASSERT_TRUE(spinUntil([&] { return f.wiring->profile().state().pendingImportUrl.has_value(); }, 5s));
  EXPECT_TRUE(f.wiring->profile().state().pendingImportUrl->startsWith("https://"));
  EXPECT_EQ(f.wiring->router().location(), "/map");
}

TEST(AppWiring, LocalisationAndLocaleFollowTheControllersLanguage) {
  LocaleGuard locale;
  ProvidersFixture f;
  *f.storeHeld = true;
  QQmlEngine engine;
  TamrikAppWiring& w = f.make();
  w.attachEngine(&engine);
  EXPECT_EQ(w.localizations().languageCode(), "en");  // no state yet: the initial record's
  *f.storeHeld = false;
  ASSERT_TRUE(f.ready());

  struct Step {
    QString code;
    QString language;
    QLocale::Language locale;
  };
  const Step steps[] = {{"ru", "ru", QLocale::Russian},
                        {"DE", "de", QLocale::German},
                        {"pt", "en", QLocale::English},
                        {"es", "es", QLocale::Spanish}};
  for (const Step& s : steps) {
    runTask(w.profile().setLanguage(s.code));
    EXPECT_EQ(w.localizations().languageCode(), s.language) << s.code.toStdString();
    EXPECT_EQ(QLocale().language(), s.locale) << s.code.toStdString();
    EXPECT_EQ(engine.uiLanguage(), s.language) << s.code.toStdString();
  }
  EXPECT_EQ(w.localizations().translate("nav.map"), w.localizations().localizations().t("nav.map"));
}

TEST(AppWiring, WithoutATrayClosingTheRealWindowQuitsThroughTheQuitSequence) {
  ProvidersFixture f;
  QtTrayBackend tray;
  QtWindowBackend windowBackend;
  QWindow window;
  window.resize(200, 100);
  window.show();
  windowBackend.attach(&window);
  ASSERT_FALSE(tray.isAvailable());  // offscreen: no notification area to hide into
  int finished = 0;
  AppWiringOptions options;
  options.tray.onQuitFinished = [&] { ++finished; };
  f.wiring = std::make_unique<TamrikAppWiring>(f.c, tray, windowBackend, options);
  f.wiring->onBootstrapDone();
  ASSERT_TRUE(spinUntil([&] { return f.wiring->appController().tray()->isInitialized(); }));

  window.close();
  ASSERT_TRUE(spinUntil([&] { return finished == 1; }, 5s));
  EXPECT_TRUE(f.wiring->appController().tray()->quitFinished());
  EXPECT_TRUE(spinUntil([&] { return !window.isVisible(); }, 5s));
  f.wiring.reset();  // before the backends it drives
}

TEST(AppWiring, WithoutARuntimeTheForcedCleanupDoesNothing) {
  ProvidersFixture f;
  runTask(forceCoreCleanup(f.c));
  // Building one only to clean it would start its own clean-up.
  EXPECT_FALSE(f.c.isBuilt(&desktopProxyRuntimeProvider));
}

// A killed earlier run left our proxy (on a port nobody listens on now) in the
// stand-in tools' settings file, with the user's values saved beside it. The
// start-up puts things right after the bootstrap, before any connect and without
// the controller being asked for anything, and only where the settings still hold
// what that run wrote: values changed since, or a proxy of our form without our
// record, are someone else's and stay.
TEST(AppWiring, EveryStartCleansUpWhatAKilledRunLeftBeforeAnyConnect) {
  const WindowsRegistryValue managedServer{QStringLiteral("REG_SZ"), WindowsSystemProxy::managedProxyServer(10808)};
  const WindowsRegistryValue on{QStringLiteral("REG_DWORD"), QStringLiteral("1")};
  const QString users = QStringLiteral(R"("ProxyEnable": 1, "ProxyServer": "corp-proxy:8080", "ProxyOverride": null,
                                          "AutoDetect": 1, "AutoConfigURL": "http://wpad.corp/proxy.pac")");
  const QString record = QStringLiteral(R"(, "applied": {"ProxyEnable": 1, "ProxyServer": "%1", "port": 10808})")
                             .arg(managedServer.data);
  struct Case {
    const char* name;
    QString snapshot;
    QString serverBefore;
    std::optional<QString> enableAfter, serverAfter, pacAfter;
  } cases[] = {
      {"our record, untouched since: the user's values come back", u'{' + users + record + u'}', managedServer.data,
       QStringLiteral("1"), QStringLiteral("corp-proxy:8080"), QStringLiteral("http://wpad.corp/proxy.pac")},
      {"changed since: the user's new values stay", u'{' + users + record + u'}', QStringLiteral("proxy2.corp:3128"),
       QStringLiteral("1"), QStringLiteral("proxy2.corp:3128"), std::nullopt},
      {"our form without our record: left alone", u'{' + users + u'}', managedServer.data, QStringLiteral("1"),
       managedServer.data, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ProvidersFixture f;
    const AppPaths paths = AppPaths::underRoot(f.dir.path());
    const QString snapshot =
        QDir(paths.appSupportDir).filePath(QString::fromUtf16(DesktopProxyRuntime::kProxySnapshotFileName));
    WindowsToolsStandIn settings(std::make_unique<QProcessCommandRunner>(), WindowsToolsStandIn::settingsFileFor(paths));
    settings.setValue(QStringLiteral("ProxyEnable"), on);
    settings.setValue(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), k.serverBefore});
    QDir().mkpath(paths.appSupportDir);
    test::writeAll(snapshot, k.snapshot.toUtf8());
    const auto data = [&](const char* name) -> std::optional<QString> {
      const auto value = settings.value(QString::fromUtf8(name));
      return value ? std::optional<QString>(value->data) : std::nullopt;
    };

    f.make();
    EXPECT_FALSE(f.c.isBuilt(&desktopProxyRuntimeProvider));
    f.wiring->onBootstrapDone();
    // The file goes in every case, after the values are back where they come back.
    ASSERT_TRUE(spinUntil([&] { return !QFile::exists(snapshot); }, 10s));
    EXPECT_EQ(data("ProxyEnable"), k.enableAfter);
    EXPECT_EQ(data("ProxyServer"), k.serverAfter);
    EXPECT_EQ(data("AutoConfigURL"), k.pacAfter);
    EXPECT_EQ(f.wiring->profile().state().connectionState, VpnConnectionState::disconnected);
  }
}

// ---- the quit sequence with a real core ----------------------------------------

// Passes every call on; once armed, holds the next registry write until
// released, as a stuck system tool would.
class HoldingRunner final : public CommandRunner {
 public:
  explicit HoldingRunner(std::shared_ptr<CommandRunner> inner) : m_inner(std::move(inner)) {}
  bool armed = false;
  int held = 0;
  std::shared_ptr<bool> released = std::make_shared<bool>(false);

  QCoro::Task<CommandResult> run(CommandSpec spec) override {
    if (armed && spec.arguments.value(0) == QLatin1String("add")) {
      armed = false;
      ++held;
      std::shared_ptr<bool> open = released;
      while (!*open) co_await sleepFor(10ms);
    }
    CommandResult result = co_await m_inner->run(std::move(spec));
    co_return result;
  }
  QCoro::Task<std::unique_ptr<ChildProcess>> start(CommandSpec spec, QString* errorText) override {
    std::unique_ptr<ChildProcess> child = co_await m_inner->start(std::move(spec), errorText);
    co_return child;
  }

 private:
  std::shared_ptr<CommandRunner> m_inner;
};

class AppWiringWithCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bed.installed());
    // The user's own proxy, which must be back after every way of quitting.
    bed.tools->setValue(QStringLiteral("ProxyEnable"), {QStringLiteral("REG_DWORD"), QStringLiteral("1")});
    bed.tools->setValue(QStringLiteral("ProxyServer"), {QStringLiteral("REG_SZ"), QStringLiteral("corp-proxy:8080")});
    runner = std::make_shared<HoldingRunner>(bed.tools);
    subs.route("/sub", test::ScriptedResponse::text(200, test::vlessLink(test::uuidN(1), "203.0.113.10", 443, "Frankfurt 1")));
    h.connector->latency = {{"203.0.113.10", 40}};

    runtime = std::make_shared<DesktopProxyRuntime>(*runner, bed.paths, bed.settings);
    notifier = std::shared_ptr<ProfileNotifier>(h.startedRoad([this](ControllerServices& s) {
      s.desktopRuntime = [this]() -> QCoro::Task<std::shared_ptr<DesktopProxyRuntime>> {
        std::shared_ptr<DesktopProxyRuntime> r = runtime;
        co_return r;
      };
      s.commandRunner = [r = runner] { return std::static_pointer_cast<CommandRunner>(r); };
      s.limits.conflictPause = 50ms;
    }));
    c.overrideWithValue(profileNotifierProvider, notifier);
    c.overrideWithValue(desktopProxyRuntimeProvider, runtime);
    // Built, as the controller's first connect builds it in the app.
    runTask(c.readAsync(desktopProxyRuntimeProvider));

    AppWiringOptions options;
    options.tray.quitLimit = 300ms;
    options.tray.onQuitFinished = [this] { ++quitsFinished; };
    wiring = std::make_unique<TamrikAppWiring>(c, *trayInUse, window, options);
    wiring->onBootstrapDone();
    ASSERT_TRUE(spinUntil([&] { return wiring->appController().tray() && wiring->appController().tray()->isInitialized(); }));
  }

  void TearDown() override {
    *runner->released = true;
    wiring.reset();
    if (runtime) runTask(runtime->dispose());
  }

  void connect() {
    if (notifier->state().mapServers.isEmpty()) runTask(notifier->importVlessSourceDetailed(subs.url("/sub")));
    ASSERT_TRUE(spinUntil([&] { return !notifier->state().isRefreshingPings; }, 10s));
    ASSERT_EQ(runTask(notifier->toggleConnection()), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return notifier->state().connectionState == VpnConnectionState::connected; }, 10s));
    ASSERT_FALSE(coresLeft().isEmpty());
    ASSERT_EQ(reg("ProxyServer"), WindowsSystemProxy::managedProxyServer(CoreProxyAuth::coreSocksPort()));
  }
  QList<qint64> coresLeft() const { return test::processesUnder(runtime->runtimeDirPath()); }
  QString reg(const QString& name) const {
    const auto value = bed.tools->value(name);
    return value ? value->data : QString();
  }

  test::StandinRuntimeBed bed;
  std::shared_ptr<HoldingRunner> runner;
  test::HttpTestServer subs;
  std::shared_ptr<DesktopProxyRuntime> runtime;
  test::RoadHarness h;
  std::shared_ptr<ProfileNotifier> notifier;
  ProviderContainer c;
  test::FakeTray tray;
  TrayBackend* trayInUse = &tray;
  test::FakeWindow window;
  int quitsFinished = 0;
  std::unique_ptr<TamrikAppWiring> wiring;
};

// The same over the real notification-area icon and its real menu, clicked with
// the mouse (see tests/app/tray/qt_tray_backend_test.cpp).
class AppWiringWithCoreAndRealTray : public AppWiringWithCore {
 protected:
  AppWiringWithCoreAndRealTray() { trayInUse = &realTray; }
  QtTrayBackend realTray;
};

TEST_F(AppWiringWithCore, TrayAndCrashContextFollowTheConnection) {
  EXPECT_EQ(tray.icon, WindowsTrayController::kIconOff);
  EXPECT_EQ(tray.label("toggle"), "Connect");
  connect();
  ASSERT_TRUE(spinUntil([&] { return tray.icon == WindowsTrayController::kIconOn; }));
  EXPECT_EQ(tray.label("toggle"), "Disconnect");
  ASSERT_TRUE(spinUntil([&] { return h.reporter->lastContext.vpnStatus == QStringLiteral("connected"); }));
  EXPECT_EQ(h.reporter->lastContext.connectionMode, toString(notifier->state().profile->connectionRunMode));

  // The tray's toggle disconnects through the controller.
  tray.onMenuItemClicked("toggle");
  ASSERT_TRUE(spinUntil([&] { return notifier->state().connectionState == VpnConnectionState::disconnected; }, 10s));
  EXPECT_TRUE(spinUntil([&] { return tray.icon == WindowsTrayController::kIconOff; }));
  EXPECT_TRUE(spinUntil([&] { return h.reporter->lastContext.vpnStatus == QStringLiteral("disconnected"); }));
  EXPECT_EQ(reg("ProxyServer"), "corp-proxy:8080");
}

TEST_F(AppWiringWithCore, QuitEndsTheCoreAndRestoresTheProxyEvenWhenTheDisconnectRunsOut) {
  for (bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "disconnect stuck" : "disconnect in time");
    if (stuck) {
      // A fresh sequence: the first one has run.
      wiring = std::make_unique<TamrikAppWiring>(c, *trayInUse, window, [this] {
        AppWiringOptions o;
        o.tray.quitLimit = 300ms;
        o.tray.onQuitFinished = [this] { ++quitsFinished; };
        return o;
      }());
      wiring->onBootstrapDone();
      ASSERT_TRUE(spinUntil([&] { return wiring->appController().tray()->isInitialized(); }));
    }
    connect();
    window.calls.clear();
    tray.calls.clear();
    const int finishedBefore = quitsFinished;
    runner->armed = stuck;  // the stop's first registry write hangs
    tray.onMenuItemClicked("quit");
    ASSERT_TRUE(spinUntil([&] { return quitsFinished > finishedBefore; }, 10s));
    EXPECT_EQ(runner->held, stuck ? 1 : 0);
    if (stuck) {
      EXPECT_NE(notifier->state().connectionState, VpnConnectionState::disconnected);
    }
    EXPECT_TRUE(spinUntil([&] { return coresLeft().isEmpty(); }, 3s));
    EXPECT_EQ(reg("ProxyServer"), "corp-proxy:8080");
    EXPECT_EQ(reg("ProxyEnable"), "1");
    EXPECT_TRUE(window.calls.contains("close"));
    EXPECT_TRUE(tray.calls.contains("remove"));
    // Let the stuck disconnect finish before the next round.
    *runner->released = true;
    ASSERT_TRUE(spinUntil([&] { return notifier->state().connectionState == VpnConnectionState::disconnected; }, 15s));
    *runner->released = false;
  }
}

TEST_F(AppWiringWithCore, TheEndOfTheEventLoopLeavesNoCoreBehind) {
  connect();
  // The event loop ends with the core still up (the session ends, or quit comes
  // from elsewhere than the tray): aboutToQuit cleans up before exec returns.
  QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
  QCoreApplication::exec();
  EXPECT_TRUE(coresLeft().isEmpty());
  EXPECT_EQ(reg("ProxyServer"), "corp-proxy:8080");
  EXPECT_EQ(reg("ProxyEnable"), "1");
}

// The tray menu's Disconnect, then its Quit, each while connected through the
// core: the disconnect publishes its first state from inside the click, and the
// menu follows it while it is still delivering that click.
TEST_F(AppWiringWithCoreAndRealTray, DisconnectAndQuitFromTheMenuWhileConnected) {
  WindowsTrayController& controller = *wiring->appController().tray();
  if (qEnvironmentVariableIsSet("TAMRIK_TRAY_HOST")) {
    // On a desktop with a notification area (scripts/with-tray-display) the icon sits in it.
    ASSERT_TRUE(spinUntil([&] { return realTray.isAvailable() && !realTray.iconGeometry().isEmpty(); }));
  }
  for (const QString& item : {QStringLiteral("Disconnect"), QStringLiteral("Quit")}) {
    SCOPED_TRACE(item.toStdString());
    connect();
    ASSERT_TRUE(spinUntil([&] { return realTray.menu()->actions().value(1)->text() == QLatin1String("Disconnect"); }));
    const test::MenuClick click = test::clickTrayMenuItem(realTray, controller, item);
    ASSERT_TRUE(click.shown);
    EXPECT_TRUE(click.menuAlive);
    EXPECT_TRUE(click.actionAlive);
    if (item == QLatin1String("Quit")) {
      ASSERT_TRUE(spinUntil([&] { return quitsFinished == 1; }, 10s));
      EXPECT_TRUE(window.calls.contains("close"));
    }
    ASSERT_TRUE(spinUntil([&] { return notifier->state().connectionState == VpnConnectionState::disconnected; }, 10s));
    EXPECT_TRUE(spinUntil([&] { return coresLeft().isEmpty(); }, 3s));
    EXPECT_EQ(reg("ProxyServer"), "corp-proxy:8080");
    EXPECT_EQ(reg("ProxyEnable"), "1");
  }
}

}  // namespace
}  // namespace tamrik

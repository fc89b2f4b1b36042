/*
 * Starts the app's root QML view over a real router, bootstrap model, localizations and route
 * pages, and checks what the window shows once the bootstrap has run. StartedApp owns these
 * pieces: each constructor starts the router, loads the QML and only then runs the bootstrap,
 * either a real TamrikBootstrapper over the given services or a coroutine of the test's own, and
 * load can be called again to rebuild the view over the same models. The update tests add a
 * ForcedUpdateGate whose ManifestPreferences point at a local HTTP server and whose
 * RecordingLauncher records each address handed to the system, so they can count manifest fetches
 * and what each Update press opens. Screenshots are saved beside the test executable.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "app/bootstrap/bootstrap_app_model.h"
#include "app/bootstrap/tamrik_bootstrapper.h"
#include "app/l10n/app_localizations_model.h"
#include "app/router/app_router.h"
#include "app/update/forced_update_gate.h"
#include "app/update/forced_update_preferences.h"
#include "app/update/url_launcher.h"
#include "common/errors.h"
#include "common/log.h"
#include "support/async_test.h"
#include "support/http_test_server.h"
#include "ui/qml_setup.h"
#include "ui/router/app_view_context.h"
#include "ui/router/route_pages.h"
#include "ui/support/page_harness.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

using tamrik::test::findIn;


// Makes the screenshots folder next to the test executable on every call, so a later save does not
// fail for a missing folder.
QString screenshotPath(const QString& name) {
  const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
  QDir().mkpath(dir);
  return QDir(dir).filePath(name);
}

// The preferences the update gate reads: an empty url leaves no manifest to fetch, and minVersion
// is the stored minimum, which the store-page case sets on its own.
struct ManifestPreferences final : ForcedUpdatePreferences {
  QString url;
  QString minVersion;
  QString forcedUpdateManifestUrl() const override { return url; }
  QString forcedUpdateMinVersion() const override { return minVersion; }
};

// openUrl records each address in asked before checking refused, so asked holds every attempt in
// order while opened holds only the ones that returned true.
struct RecordingLauncher final : UrlLauncher {
  QStringList opened;
  QStringList asked;    // every address handed over, taken or not
  QStringList refused;  // addresses no handler takes
  bool openUrl(const QUrl& url) override {
    asked << url.toString();
    if (refused.contains(url.toString())) return false;
    opened << url.toString();
    return true;
  }
};

// warn throws before it can return, so every attempt to log a failed step fails; the unreachable
// co_return is what makes the body a coroutine.
struct FailingLog final : BootstrapLog {
  QCoro::Task<> warn(QString, QString, QString) override {
    throw AppError(QStringLiteral("log file not writable"));
    co_return;
  }
};

// The root view started by a real bootstrapper over the given services.
struct StartedApp {
  // Members are built in declaration order, so router, bootstrap, l10n and pages exist before load
  // hands their addresses to the engine, and they are destroyed after the engine.
  AppRouter router;
  TamrikBootstrapAppModel bootstrap;
  AppLocalizationsModel l10n;
  ui::RoutePages pages;
  std::unique_ptr<QQmlApplicationEngine> engine;
  std::shared_ptr<TamrikBootstrapper> bootstrapper;

  // The view is loaded before the bootstrap runs, so the QML sees the bootstrap model from its
  // first state.
  explicit StartedApp(BootstrapServices services)
      : bootstrapper(std::make_shared<TamrikBootstrapper>(std::move(services))) {
    router.start();
    load();
    // The lambda holds its own copy of the shared pointer, so the bootstrapper it calls does not
    // rely on this object's member.
    auto b = bootstrapper;
    bootstrap.run([b] { return b->bootstrap(); });
  }
  // Over a bootstrap of the test's own.
  explicit StartedApp(TamrikBootstrapAppModel::Bootstrap run) {
    router.start();
    load();
    bootstrap.run(std::move(run));
  }
  // Replaces any earlier engine, destroying it on assignment, and wires the new one to the same
  // router, bootstrap model, localizations and pages, so a rebuilt view starts from the state the
  // bootstrap already reached.
  void load() {
    engine = std::make_unique<QQmlApplicationEngine>();
    ui::registerUiTypes(*engine);
    ui::installAppViewContext(*engine, {&router, &bootstrap, &l10n, &pages});
    engine->load(QUrl(QString::fromLatin1(ui::kMainQmlUrl)));
  }
  // The first root object of the main QML as a window, or null when loading produced no root
  // objects.
  QQuickWindow* window() const {
    return engine->rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine->rootObjects().first());
  }
  QObject* find(const QString& name) const { return window() ? findIn(window()->contentItem(), name) : nullptr; }
  // Searched from the window itself rather than from its content item, as find does.
  QObject* dialog() const { return window() ? findIn(window(), QStringLiteral("forcedUpdateDialog")) : nullptr; }
};

// Only crash analytics start-up is set, as a no-op; as the shell test shows, steps that fail but
// are logged leave startupHadErrors false.
BootstrapServices quietServices() {
  BootstrapServices s;  // every service missing: each step fails and is logged
  s.initializeCrashAnalyticsApp = [] {};
  return s;
}

// The quiet services with an update gate over these preferences, opening
// addresses through the launcher (version 1.0.0, code 41).
BootstrapServices servicesWithUpdateGate(ManifestPreferences& prefs, RecordingLauncher& launcher) {
  // The factory captures prefs and launcher by reference, so both must outlive the StartedApp; the
  // tests declare them before it in the same scope. allowPlainHttpOnLoopback lets the gate fetch
  // the test server's loopback manifest.
  BootstrapServices s = quietServices();
  s.forcedUpdateGate = [&prefs, &launcher]() -> QCoro::Task<std::shared_ptr<ForcedUpdateGate>> {
    ForcedUpdateGateOptions o;
    o.package = PackageInfo{"1.0.0", "41"};
    o.allowPlainHttpOnLoopback = true;
    o.launcher = &launcher;
    auto gate = std::make_shared<ForcedUpdateGate>(NullLogger::instance(), prefs, o);
    co_return gate;
  };
  return s;
}

}  // namespace

// With the quiet services the bootstrap lands on /map with no banner, and the map branch's page
// and its containers get a size greater than zero, that is, they are laid out.
TEST(AppRoot, ShellAtMapAfterTheBootstrap) {
  StartedApp app(quietServices());
  ASSERT_NE(app.window(), nullptr);
  ASSERT_TRUE(test::spinUntil([&] { return app.find("branchStack0") != nullptr; }, 5s));
  EXPECT_EQ(app.router.location(), "/map");
  EXPECT_FALSE(app.bootstrap.startupHadErrors());
  EXPECT_EQ(app.find("startupBanner"), nullptr);
  // The map branch shows its page (the home page, or the placeholder until it exists).
  ASSERT_TRUE(test::spinUntil(
      [&] { return app.find("branchStack0")->property("currentItem").value<QObject*>() != nullptr; }, 5s));
  auto* page = app.find("branchStack0")->property("currentItem").value<QQuickItem*>();
  ASSERT_NE(page, nullptr);
  EXPECT_GT(page->width(), 0);
  for (const char* name : {"shellBranches", "branchLoader0", "branchStack0"}) {
    auto* item = qobject_cast<QQuickItem*>(app.find(name));
    ASSERT_NE(item, nullptr) << name;
    EXPECT_GT(item->width(), 0) << name;
    EXPECT_GT(item->height(), 0) << name;
  }
  // Gives the view time to settle before the screenshot.
  test::spinFor(300ms);
  EXPECT_TRUE(app.window()->grabWindow().save(screenshotPath("shell-at-map.png")));
}

// Crash analytics start-up throws and the log throws too, so the failure cannot be logged; that
// sets startupHadErrors and shows the banner, while the navigation shell still comes up.
TEST(AppRoot, BannerWhenAFailedStepCannotBeLogged) {
  BootstrapServices s;
  s.initializeCrashAnalyticsApp = [] { throw AppError(QStringLiteral("no default app")); };
  s.log = []() -> QCoro::Task<std::shared_ptr<BootstrapLog>> {
    std::shared_ptr<BootstrapLog> log = std::make_shared<FailingLog>();
    co_return log;
  };
  StartedApp app(s);
  ASSERT_TRUE(test::spinUntil([&] { return app.find("startupBanner") != nullptr; }, 5s));
  EXPECT_TRUE(app.bootstrap.startupHadErrors());
  EXPECT_NE(app.find("navigationShell"), nullptr);
  // A strip along the bottom, 12 in from the sides and 24 up from the bottom;
  // the pages end above it.
  auto* banner = qobject_cast<QQuickItem*>(app.find("startupBanner"));
  auto* stack = qobject_cast<QQuickItem*>(app.find("rootStack"));
  ASSERT_TRUE(banner && stack);
  ASSERT_TRUE(test::spinUntil([&] { return banner->height() > 0 && app.window()->height() > 0; }, 5s));
  // The banner's rectangle in window coordinates: in a 400 by 800 window it must run from x 12 to
  // 388, end at y 776 and be under 200 high.
  const QRectF panel = banner->mapRectToScene(QRectF(0, 0, banner->width(), banner->height()));
  const qreal windowHeight = app.window()->height();
  EXPECT_LT(panel.height(), windowHeight / 4);
  EXPECT_DOUBLE_EQ(panel.left(), 12);
  EXPECT_DOUBLE_EQ(panel.right(), app.window()->width() - 12);
  EXPECT_DOUBLE_EQ(panel.bottom(), windowHeight - 24);
  // The stack's bottom edge, mapped to the window, must not pass the banner's top, so no page lies
  // under the banner.
  EXPECT_LE(stack->mapToScene(QPointF(0, stack->height())).y(), panel.top());
  test::spinFor(300ms);
  EXPECT_TRUE(app.window()->grabWindow().save(screenshotPath("startup-banner-failed-step.png")));
}

TEST(AppRoot, UpdateDialogShowsOnceForALoopbackManifest) {
  // Both manifests give minVersionCode 99, above the build code 41, so both offer an update; only
  // the one without "required":"no" is treated as required, with NoAutoClose and a dialog that
  // stays open after Update.
  for (bool required : {true, false}) {
    test::HttpTestServer server;
    server.route("/manifest.json",
                 test::ScriptedResponse::json(required ? R"({"minVersionCode":99,"apkUrl":"https://dl.test/new"})"
                                                       : R"({"minVersionCode":99,"required":"no",
                                                            "apkUrl":"https://dl.test/new"})"));
    ManifestPreferences prefs;
    prefs.url = server.url("/manifest.json");
    RecordingLauncher launcher;
    StartedApp app(servicesWithUpdateGate(prefs, launcher));
    ASSERT_TRUE(test::spinUntil([&] { return app.dialog() && app.dialog()->property("opened").toBool(); }, 8s))
        << "required=" << required;
    QObject* dialog = app.dialog();
    // The gate fetched the manifest exactly once.
    EXPECT_EQ(server.hits("/manifest.json"), 1);
    EXPECT_EQ(dialog->property("closePolicy").toInt() == 0, required);  // Popup.NoAutoClose
    test::spinFor(200ms);
    EXPECT_TRUE(app.window()->grabWindow().save(
        screenshotPath(required ? "update-dialog-required.png" : "update-dialog-optional.png")));

    QObject* update = findIn(dialog, "forcedUpdateUpdate");
    ASSERT_NE(update, nullptr);
    // Emits clicked directly, without a mouse press; the launcher has recorded the apkUrl by the
    // time the call returns.
    QMetaObject::invokeMethod(update, "clicked");
    EXPECT_EQ(launcher.opened, QStringList{"https://dl.test/new"});
    test::spinFor(400ms);
    EXPECT_EQ(dialog->property("opened").toBool(), required);  // a required update stays

    // A rebuilt view does not offer it again.
    app.load();
    ASSERT_TRUE(test::spinUntil([&] { return app.find("navigationShell") != nullptr; }, 5s));
    test::spinFor(1200ms);
    QObject* again = app.dialog();
    EXPECT_TRUE(again == nullptr || !again->property("opened").toBool());
  }
}

TEST(AppRoot, AFailedBootstrapShowsTheShellWithTheBannerAndNoUpdateDialog) {
  // The bootstrap itself fails (not one of its steps): the result is only the flag,
  // so even an update the gate would have found is not offered.
  StartedApp app([]() -> QCoro::Task<TamrikBootstrapResult> {
    co_await sleepFor(20ms);
    throw AppError(QStringLiteral("bootstrap broke"));
  });
  ASSERT_TRUE(test::spinUntil([&] { return app.find("startupBanner") != nullptr; }, 5s));
  EXPECT_TRUE(app.bootstrap.startupHadErrors());
  EXPECT_FALSE(app.bootstrap.result().forcedUpdateInfo.has_value());
  EXPECT_NE(app.find("navigationShell"), nullptr);
  EXPECT_EQ(app.router.location(), "/map");
  test::spinFor(300ms);
  QObject* dialog = app.dialog();
  EXPECT_TRUE(dialog == nullptr || !dialog->property("opened").toBool());
  // No dialog is left for the view to take, matching the empty forcedUpdateInfo.
  EXPECT_FALSE(app.bootstrap.takeForcedUpdateDialog());
}

// A press on Update hands one page to the system, once: the update address,
// or the store page when the system refuses that address; never the same page
// twice, also when the system refuses the store page itself.
TEST(AppRoot, EachUpdatePressOpensOnePageOnce) {
  // perPress is what asked grows by on each press: in the refused-address case each press appends
  // the apkUrl and then kDefaultStoreUrl, so after two presses asked holds four entries.
  struct Case {
    const char* name;
    const char* manifest;
    QStringList refused;
    QStringList perPress;  // what each press hands over
  };
  const Case cases[] = {
      {"update address", R"({"minVersionCode":99,"apkUrl":"https://dl.test/new"})", {}, {"https://dl.test/new"}},
      {"refused address falls back to the store",
       R"({"minVersionCode":99,"apkUrl":"https://dl.test/new"})",
       {"https://dl.test/new"},
       {"https://dl.test/new", QString::fromLatin1(kDefaultStoreUrl)}},
      // No manifest, a stored minimum above this build: the store page is the address.
      {"the store page refused", nullptr, {QString::fromLatin1(kDefaultStoreUrl)},
       {QString::fromLatin1(kDefaultStoreUrl)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::HttpTestServer server;
    ManifestPreferences prefs;
    if (c.manifest) {
      server.route("/manifest.json", test::ScriptedResponse::json(c.manifest));
      prefs.url = server.url("/manifest.json");
    } else {
      // With no manifest address, a stored minimum of 9.9.9 above the build's 1.0.0 makes the gate
      // offer the update with the store page as its address.
      prefs.minVersion = QStringLiteral("9.9.9");
    }
    RecordingLauncher launcher;
    launcher.refused = c.refused;
    StartedApp app(servicesWithUpdateGate(prefs, launcher));
    ASSERT_TRUE(test::spinUntil([&] { return app.dialog() && app.dialog()->property("opened").toBool(); }, 8s));
    auto* update = qobject_cast<QQuickItem*>(findIn(app.dialog(), "forcedUpdateUpdate"));
    ASSERT_NE(update, nullptr);
    // The click lands at the button's centre, computed from its size, so it must be visible and
    // laid out first.
    ASSERT_TRUE(test::spinUntil([&] { return update->isVisible() && update->width() > 0; }, 5s));
    QStringList expected;
    // After each press the whole asked list is compared, so a press that hands a page over twice,
    // or a second press that hands over nothing, fails the case.
    for (int press = 1; press <= 2; ++press) {
      const QPointF centre = update->mapToScene(QPointF(update->width() / 2, update->height() / 2));
      QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
      expected << c.perPress;
      EXPECT_EQ(launcher.asked, expected) << "press " << press;
    }
  }
}

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/bootstrap/app_wiring.h"
#include "app/bootstrap/bootstrap_app_model.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_model.h"
#include "app/providers/app_providers.h"
#include "app/router/app_route_paths.h"
#include "app/router/app_router.h"
#include "app/tray/qt_tray_backends.h"
#include "app/tray/tray_backend.h"
#include "support/fake_secure_store.h"
#include "platform/json_file_key_value_store.h"
#include "support/async_test.h"
#include "support/temp_dir.h"
#include "ui/controller/profile_adapter.h"
#include "ui/qml_setup.h"
#include "ui/router/app_view_context.h"
#include "ui/router/route_pages.h"
#include "ui/support/page_harness.h"
#include "ui/support/quiet_backends.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

using tamrik::test::findIn;

// The root view over a real router and bootstrap model, as the app loads it.
struct RootView {
  AppRouter router;
  TamrikBootstrapAppModel bootstrap;
  AppLocalizationsModel l10n;
  ui::RoutePages pages;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;

  RootView() {
    ui::registerUiTypes(engine);
    QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const QQmlError& w : warnings) ADD_FAILURE() << "QML: " << w.toString().toStdString();
    });
    ui::installAppViewContext(engine, {&router, &bootstrap, &l10n, &pages});
    router.start();
    engine.load(QUrl(QString::fromLatin1(ui::kMainQmlUrl)));
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  }

  // Repeater delegates have no QObject parent, so the search walks the visual tree too.
  QObject* find(const QString& name) const { return window ? findIn(window->contentItem(), name) : nullptr; }
  int depth(const QString& stackName) const {
    QObject* stack = find(stackName);
    return stack ? stack->property("depth").toInt() : -1;
  }
};

QString screenshotPath(const QString& name) {
  const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
  QDir().mkpath(dir);
  return QDir(dir).filePath(name);
}

}  // namespace

TEST(MainQml, ShowsProgressUntilBootstrapThenTheShellAtMap) {
  RootView view;
  ASSERT_NE(view.window, nullptr);
  EXPECT_EQ(view.window->objectName(), "mainWindow");
  EXPECT_EQ(view.window->title(), "tamrik");
  EXPECT_NE(view.find("bootstrapProgress"), nullptr);
  EXPECT_EQ(view.find("navigationShell"), nullptr);

  view.bootstrap.finish({});
  ASSERT_TRUE(test::spinUntil([&] { return view.find("navigationShell") != nullptr; }, 5s));
  EXPECT_EQ(view.router.location(), "/map");
  EXPECT_EQ(view.router.currentBranch(), 0);
  EXPECT_EQ(view.depth("rootStack"), 1);
  EXPECT_TRUE(test::spinUntil([&] { return view.depth("branchStack0") == 1; }, 5s));
  EXPECT_EQ(view.find("branchStack1"), nullptr);  // not visited yet
  EXPECT_EQ(view.find("startupBanner"), nullptr);
}

TEST(MainQml, BranchesStayAliveAndFollowTheRouter) {
  RootView view;
  view.bootstrap.finish({});
  ASSERT_TRUE(test::spinUntil([&] { return view.depth("branchStack0") == 1; }, 5s));

  view.router.go("/settings/core");
  ASSERT_TRUE(test::spinUntil([&] { return view.depth("branchStack2") == 2; }, 5s));
  auto* branches = view.find("shellBranches");
  ASSERT_NE(branches, nullptr);
  EXPECT_EQ(branches->property("currentIndex").toInt(), 2);

  // The rail's button goes to the branch root.
  auto* mapButton = view.find("navMap");
  ASSERT_NE(mapButton, nullptr);
  QMetaObject::invokeMethod(mapButton, "clicked");
  EXPECT_EQ(view.router.location(), "/map");
  EXPECT_EQ(branches->property("currentIndex").toInt(), 0);
  EXPECT_EQ(view.depth("branchStack2"), 2);  // kept alive with its stack

  view.router.go("/settings");
  EXPECT_TRUE(test::spinUntil([&] { return view.depth("branchStack2") == 1; }, 5s));

  view.router.push(AppRoutePaths::speedtest("a/b"));
  EXPECT_TRUE(test::spinUntil([&] { return view.depth("rootStack") == 2; }, 5s));
  EXPECT_NE(view.find("navigationShell"), nullptr);  // alive underneath
  auto* speedTest = view.find("speedTestScreen");
  ASSERT_NE(speedTest, nullptr);
  EXPECT_EQ(speedTest->property("serverId").toString(), "a/b");
  view.router.pop();
  EXPECT_TRUE(test::spinUntil([&] { return view.depth("rootStack") == 1; }, 5s));

  view.router.go("/login");
  EXPECT_TRUE(test::spinUntil([&] { return view.find("loginScreen") != nullptr; }, 5s));
  view.router.go("/map");
  EXPECT_TRUE(test::spinUntil([&] { return view.depth("branchStack0") == 1; }, 5s));
}

// Leaving a page with Esc gives the keyboard's focus back to the control that
// had it when the page opened, with its focus ring, so Return presses it again
// and Tab goes on from there.
TEST(MainQml, LeavingAPageGivesTheFocusBackToTheControlThatOpenedIt) {
  RootView view;
  view.bootstrap.finish({});
  ASSERT_TRUE(test::spinUntil([&] { return view.depth("branchStack0") == 1; }, 5s));
  view.window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(view.window));
  auto* opener = qobject_cast<QQuickItem*>(view.find("navSettings"));
  ASSERT_NE(opener, nullptr);
  for (const Qt::FocusReason reason : {Qt::TabFocusReason, Qt::MouseFocusReason}) {
    SCOPED_TRACE(reason);
    opener->forceActiveFocus(reason);
    ASSERT_EQ(view.window->activeFocusItem(), opener);
    view.router.push(AppRoutePaths::speedtest("a/b"));
    ASSERT_TRUE(test::spinUntil([&] { return view.depth("rootStack") == 2; }, 5s));
    auto* stack = view.find("rootStack");
    auto* speed = stack->property("currentItem").value<QQuickItem*>();
    ASSERT_NE(speed, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return !stack->property("busy").toBool(); }, 5s));
    EXPECT_NE(view.window->activeFocusItem(), opener);
    QTest::keyClick(view.window, Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([&] { return view.depth("rootStack") == 1; }, 5s));
    EXPECT_EQ(view.window->activeFocusItem(), opener);
    auto* ring = qobject_cast<QQuickItem*>(view.find("navSettingsFocusRing"));
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    if (reason == Qt::TabFocusReason) {
      EXPECT_TRUE(view.window->grabWindow().save(screenshotPath("focus-back-after-esc.png")));
    }
  }
  // Return presses it: the settings branch.
  opener->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyClick(view.window, Qt::Key_Return);
  EXPECT_TRUE(test::spinUntil([&] { return view.router.location() == "/settings"; }, 5s));
}

// Whether this process has loaded the controls library's QML modules (their
// plugins are mapped from the Qt QML folder).
bool controlsModulesLoaded() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = maps.readAll();
  return text.contains("/QtQuick/Controls/") || text.contains("/QtQuick/Templates/");
}

// The first screen (the shell at the map) is drawn without the controls
// library; the first page built on it loads it.
TEST(MainQml, TheMapIsDrawnWithoutTheControlsLibraryWhichComesWithAPageThatNeedsIt) {
  if (controlsModulesLoaded()) GTEST_SKIP() << "an earlier test of this process loaded the controls library";
  RootView view;
  ASSERT_NE(view.window, nullptr);
  view.bootstrap.finish({});
  ASSERT_TRUE(test::spinUntil([&] { return view.find("homeScreen") != nullptr && view.find("subscriptionCard"); }));
  EXPECT_FALSE(view.window->grabWindow().isNull());
  EXPECT_FALSE(controlsModulesLoaded());

  view.router.push(AppRoutePaths::speedtest("a/b"));
  ASSERT_NE(view.find("speedTestScreen"), nullptr);
  EXPECT_TRUE(controlsModulesLoaded());
}

// The page stacks slide their pages as the controls library's stack does in
// the app's style: a pushed page comes in from the right over 400 ms while the
// one under it goes out to the left and is hidden, a pop the other way round;
// the page popped hears that it is leaving and is gone afterwards, and while
// the pages move a press reaches none of them.
TEST(MainQml, PagesSlideInAndOutAndTakeNoPressWhileTheyMove) {
  RootView view;
  ASSERT_NE(view.window, nullptr);
  view.bootstrap.finish({});
  ASSERT_TRUE(test::spinUntil([&] { return view.depth("branchStack0") == 1; }));
  auto* stack = qobject_cast<QQuickItem*>(view.find("rootStack"));
  auto* shell = qobject_cast<QQuickItem*>(view.find("navigationShell"));
  auto* rail = qobject_cast<QQuickItem*>(view.find("navSettings"));
  ASSERT_TRUE(stack && shell && rail);
  ASSERT_TRUE(test::spinUntil([&] { return stack->width() > 0 && shell->width() == stack->width(); }));
  const qreal width = stack->width();

  view.router.push(AppRoutePaths::speedtest("a/b"));
  EXPECT_EQ(view.depth("rootStack"), 2);
  EXPECT_TRUE(stack->property("busy").toBool());
  QPointer<QQuickItem> page = qobject_cast<QQuickItem*>(view.find("speedTestScreen"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(stack->property("currentItem").value<QQuickItem*>(), page.data());
  EXPECT_EQ(page->width(), width);
  EXPECT_EQ(page->height(), stack->height());
  EXPECT_TRUE(shell->isVisible());  // both show while they move
  // A click on the rail while the pages move goes nowhere.
  const QPointF onRail = rail->mapToScene(QPointF(rail->width() / 2, rail->height() / 2));
  QTest::mouseClick(view.window, Qt::LeftButton, {}, onRail.toPoint());
  if (stack->property("busy").toBool()) EXPECT_EQ(view.router.location(), AppRoutePaths::speedtest("a/b"));

  ASSERT_TRUE(test::spinUntil([&] { return !stack->property("busy").toBool(); }));
  EXPECT_EQ(page->x(), 0);
  EXPECT_TRUE(page->isVisible());
  EXPECT_TRUE(page->hasFocus());
  EXPECT_EQ(shell->x(), -width);
  EXPECT_FALSE(shell->isVisible());

  QSignalSpy leaving(page.data(), SIGNAL(deactivating()));
  view.router.pop();
  EXPECT_EQ(leaving.count(), 1);
  EXPECT_EQ(view.depth("rootStack"), 1);
  EXPECT_TRUE(stack->property("busy").toBool());
  EXPECT_EQ(stack->property("currentItem").value<QQuickItem*>(), shell);
  EXPECT_TRUE(shell->isVisible());
  EXPECT_TRUE(shell->hasFocus());
  ASSERT_TRUE(test::spinUntil([&] { return !stack->property("busy").toBool(); }));
  EXPECT_EQ(shell->x(), 0);
  EXPECT_EQ(leaving.count(), 1);
  // Out of the window at once, deleted when the event loop gets to it.
  EXPECT_TRUE(page.isNull() || page->parentItem() == nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(page.isNull());
}

// The window's palette puts tooltips in the dark look: a tooltip shown in the
// app's window is drawn on the theme's surface colour with white text, not on
// the style's pale yellow.
TEST(MainQml, TooltipsAreDrawnInTheDarkTheme) {
  RootView view;
  ASSERT_NE(view.window, nullptr);
  view.bootstrap.finish({});
  ASSERT_TRUE(test::spinUntil([&] { return view.find("navigationShell") != nullptr; }, 5s));

  QQmlComponent component(&view.engine);
  component.setData("import QtQuick\nimport QtQuick.Controls\nToolTip { text: \"Clear search\"; delay: 0; timeout: -1 }\n",
                    QUrl(QString::fromLatin1(ui::kQmlModuleUrl) + QStringLiteral("TooltipInWindow.qml")));
  std::unique_ptr<QObject> tip(component.create());
  ASSERT_NE(tip, nullptr) << component.errorString().toStdString();
  tip->setProperty("parent", QVariant::fromValue(view.window->contentItem()));
  tip->setProperty("x", 40);
  tip->setProperty("y", 40);
  tip->setProperty("visible", true);
  auto* background = tip->property("background").value<QQuickItem*>();
  auto* label = tip->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(background, nullptr);
  ASSERT_NE(label, nullptr);
  // Shown once it has faded in.
  ASSERT_TRUE(test::spinUntil([&] { return tip->property("opened").toBool() && label->width() > 0; }, 5s));
  test::spinFor(100ms);

  const QImage image = view.window->grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(image.isNull());
  image.save(screenshotPath("tooltip-dark.png"));
  const double ratio = image.width() / double(view.window->width());
  const QRectF box = background->mapRectToScene(QRectF(0, 0, background->width(), background->height()));
  const QRectF words = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
  ASSERT_GT(box.width(), 20);
  // The fill, between the border and the words.
  const QColor fill = image.pixelColor(int((box.left() + 3) * ratio), int(box.center().y() * ratio));
  const QColor surface(QStringLiteral("#1A1230"));
  EXPECT_LE(std::abs(fill.red() - surface.red()) + std::abs(fill.green() - surface.green()) +
                std::abs(fill.blue() - surface.blue()),
            12)
      << fill.name().toStdString();
  // The words: the brightest pixels under them are white.
  int brightest = 0;
  QColor word;
  for (int y = int(words.top() * ratio); y < int(words.bottom() * ratio); ++y) {
    for (int x = int(words.left() * ratio); x < int(words.right() * ratio); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (qGray(c.rgb()) > brightest) {
        brightest = qGray(c.rgb());
        word = c;
      }
    }
  }
  EXPECT_GE(word.red(), 235) << word.name().toStdString();
  EXPECT_GE(word.green(), 235) << word.name().toStdString();
  EXPECT_GE(word.blue(), 235) << word.name().toStdString();
  EXPECT_EQ(label->property("color").value<QColor>(), QColor(Qt::white));
}

TEST(MainQml, BannerShowsWhenStartupHadErrors) {
  RootView view;
  view.bootstrap.finish({true, std::nullopt, nullptr});
  ASSERT_TRUE(test::spinUntil([&] { return view.find("startupBanner") != nullptr; }, 5s));
  auto* text = view.find("startupBannerText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->property("text").toString(),
            "Startup completed with partial errors. Some background features may be unavailable.");
  test::spinFor(200ms);
  const QImage image = view.window->grabWindow();
  EXPECT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(screenshotPath("startup-banner.png")));
}

using test::QuietTray;
using test::QuietWindow;

// The root view over the app's wiring: the real providers and controller on a
// temporary folder, as the app has them.
TEST(MainQml, ABoundTextFollowsTheControllersLanguage) {
  const QLocale savedLocale;
  test::TempDir dir;
  ProviderContainer providers;
  providers.overrideWithValue(appPathsProvider, std::make_shared<AppPaths>(AppPaths::underRoot(dir.path())));
  providers.overrideWithValue(secureStorageProvider, std::static_pointer_cast<SecureStore>(std::make_shared<FakeSecureStore>()));
  providers.overrideWithValue(sharedPreferencesProvider,
                              std::static_pointer_cast<KeyValueStore>(std::make_shared<InMemoryKeyValueStore>()));
  QuietTray tray;
  QuietWindow window;
  {
    TamrikAppWiring wiring(providers, tray, window);
    ProfileAdapter adapter(&wiring.profile());
    TamrikBootstrapAppModel bootstrap;
    ui::RoutePages pages;
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError>& warnings) {
      for (const QQmlError& w : warnings) ADD_FAILURE() << "QML: " << w.toString().toStdString();
    });
    ui::registerUiTypes(engine);
    ui::installAppViewContext(engine, {.router = &wiring.router(),
                                       .bootstrap = &bootstrap,
                                       .l10n = &wiring.localizations(),
                                       .routePages = &pages,
                                       .profile = &adapter});
    wiring.attachEngine(&engine);
    wiring.start();
    engine.load(QUrl(QString::fromLatin1(ui::kMainQmlUrl)));
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* root = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    bootstrap.finish({});
    ASSERT_TRUE(test::spinUntil([&] { return findIn(root->contentItem(), "navMap") != nullptr; }, 5s));
    ASSERT_TRUE(test::spinUntil([&] { return wiring.profile().status() == ProfileNotifier::Status::ready; }, 5s));
    QObject* button = findIn(root->contentItem(), "navMap");
    const QString key = QStringLiteral("nav.map");
    EXPECT_EQ(button->property("label").toString(), AppLocalizations::forLanguageCode("en").t(key));

    for (const char* code : {"ru", "de", "en"}) {
      test::runTask(wiring.profile().setLanguage(QString::fromLatin1(code)));
      EXPECT_EQ(button->property("label").toString(), AppLocalizations::forLanguageCode(code).t(key)) << code;
      EXPECT_EQ(engine.uiLanguage(), code);
    }
    EXPECT_NE(AppLocalizations::forLanguageCode("ru").t(key), AppLocalizations::forLanguageCode("en").t(key));
    engine.clearComponentCache();
  }
  // The controller's warm-up ends before the providers go.
  test::spinUntil([&] { return providers.isBuilt(&regionHealthReporterProvider); }, 5s);
  QLocale::setDefault(savedLocale);
}

namespace {

// A tray whose availability the test chooses; it records whether it was shown.
struct CloseEventCounter final : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close) ++count;
    return false;
  }
};

struct ChosenTray final : TrayBackend {
  bool available = false;
  bool iconSet = false;
  bool isAvailable() const override { return available; }
  void setToolTip(const QString&) override {}
  bool setIcon(const QString&) override { return iconSet = true; }
  void setMenu(const QList<TrayMenuItem>&) override {}
  void popUpMenu() override {}
  void remove() override {}
};

}  // namespace

// The window's close during the start-up progress screen goes through the same
// close handling as later: without a notification area it runs the quit
// sequence to its end (the process would end there); with one, the window goes
// to the tray once the tray is up, never hidden with nothing to bring it back.
TEST(MainQml, ACloseDuringStartUpQuitsOrHidesToTheTray) {
  for (bool trayAvailable : {false, true}) {
    SCOPED_TRACE(trayAvailable ? "with a notification area" : "without a notification area");
    test::TempDir dir;
    ProviderContainer providers;
    providers.overrideWithValue(appPathsProvider, std::make_shared<AppPaths>(AppPaths::underRoot(dir.path())));
    providers.overrideWithValue(secureStorageProvider,
                                std::static_pointer_cast<SecureStore>(std::make_shared<FakeSecureStore>()));
    providers.overrideWithValue(sharedPreferencesProvider,
                                std::static_pointer_cast<KeyValueStore>(std::make_shared<InMemoryKeyValueStore>()));
    ChosenTray tray;
    tray.available = trayAvailable;
    QtWindowBackend window;
    AppWiringOptions options;
    bool quitFinished = false;
    options.tray.onQuitFinished = [&] { quitFinished = true; };
    {
      TamrikAppWiring wiring(providers, tray, window, options);
      ProfileAdapter adapter(&wiring.profile());
      TamrikBootstrapAppModel bootstrap;
      ui::RoutePages pages;
      QQmlApplicationEngine engine;
      ui::registerUiTypes(engine);
      ui::installAppViewContext(engine, {.router = &wiring.router(),
                                         .bootstrap = &bootstrap,
                                         .l10n = &wiring.localizations(),
                                         .routePages = &pages,
                                         .profile = &adapter});
      wiring.attachEngine(&engine);
      wiring.start();
      QObject::connect(&bootstrap, &TamrikBootstrapAppModel::doneChanged, &wiring, &TamrikAppWiring::onBootstrapDone);
      engine.load(QUrl(QString::fromLatin1(ui::kMainQmlUrl)));
      ASSERT_FALSE(engine.rootObjects().isEmpty());
      auto* root = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
      window.attach(root);
      CloseEventCounter closeEvents;
      root->installEventFilter(&closeEvents);
      ASSERT_TRUE(test::spinUntil([&] { return root->isExposed() || root->isVisible(); }, 5s));
      ASSERT_NE(findIn(root->contentItem(), "bootstrapProgress"), nullptr);  // the spinner is up

      root->close();  // as the window's close button does
      const auto quitLimit = options.tray.quitLimit + options.tray.cleanupLimit;
      if (!trayAvailable) {
        EXPECT_TRUE(test::spinUntil([&] { return quitFinished; }, quitLimit));
        EXPECT_FALSE(root->isVisible());
      } else {
        // The close event, and the close request it posts, are delivered.
        EXPECT_TRUE(test::spinUntil([&] { return closeEvents.count > 0; }, 5s));
        QCoreApplication::processEvents();
        EXPECT_FALSE(quitFinished);
        EXPECT_TRUE(root->isVisible());  // no tray yet: not hidden with no way back
        bootstrap.finish({});
        EXPECT_TRUE(test::spinUntil([&] { return tray.iconSet && !root->isVisible(); }, 5s));
        EXPECT_FALSE(quitFinished);
      }
      test::spinUntil([&] { return providers.isBuilt(&regionHealthReporterProvider); }, 5s);
    }
  }
}

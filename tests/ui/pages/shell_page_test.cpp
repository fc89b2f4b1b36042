#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QFontMetricsF>
#include <QSGRendererInterface>
#include <QTest>

#include "app/bootstrap/bootstrap_app_model.h"
#include "app/l10n/app_localizations_model.h"
#include "app/router/app_router.h"
#include "support/async_test.h"
#include "ui/qml_setup.h"
#include "ui/router/app_view_context.h"
#include "ui/router/route_pages.h"
#include "ui/shell/shell_view_model.h"
#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"

using namespace tamrik;
using namespace std::chrono_literals;
using test::FakeControllerPort;

namespace {

using tamrik::test::findIn;

// The whole root view, as the app loads it, over a fake controller.
struct ShellView {
  AppRouter router;
  TamrikBootstrapAppModel bootstrap;
  AppLocalizationsModel l10n;
  ui::RoutePages pages;
  ProfileAdapter adapter;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  QStringList warnings;

  explicit ShellView(FakeControllerPort* port) : adapter(port) {
    ui::registerUiTypes(engine);
    QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
      for (const QQmlError& w : list) warnings << w.toString();
    });
    ui::installAppViewContext(
        engine, {.router = &router, .bootstrap = &bootstrap, .l10n = &l10n, .routePages = &pages, .profile = &adapter});
    router.start();
    engine.load(QUrl(QString::fromLatin1(ui::kMainQmlUrl)));
    if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    bootstrap.finish({});
  }

  QObject* find(const QString& name) const { return window ? findIn(window->contentItem(), name) : nullptr; }
  QString text(const QString& name) const {
    auto* object = find(name);
    return object ? object->property("text").toString() : QStringLiteral("<none>");
  }
  void click(const QString& name) {
    auto* item = qobject_cast<QQuickItem*>(find(name));
    ASSERT_NE(item, nullptr) << name.toStdString();
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    test::spinFor(20ms);
  }
};

ProfileUiState connectedWithTraffic() {
  auto state = test::stateWith({test::makeServer("b1", "Berlin Fast", "DE", "Berlin", 38)}, QString("b1"),
                               VpnConnectionState::connected, QString("b1"));
  ProfileUiStatePatch patch;
  patch.sessionUsage = SessionUsage{3 * 1024 * 1024 + 300 * 1024, 420 * 1024, 0};
  return state.copyWith(patch);
}

TEST(ShellPage, RailShowsModeAndTrafficAndForwardsTaps) {
  FakeControllerPort port;
  port.publish(connectedWithTraffic());
  ShellView view(&port);
  ASSERT_NE(view.window, nullptr);
  ASSERT_TRUE(test::spinUntil([&] { return view.find("homeScreen") != nullptr; }, 5s));
  test::spinFor(400ms);  // the first fade-in
  EXPECT_EQ(view.text("railRx"), "3.3 MB");
  EXPECT_EQ(view.text("railTx"), "420.0 KB");
  EXPECT_TRUE(view.find("navMap")->property("active").toBool());
  EXPECT_FALSE(view.find("railModeTun")->property("active").toBool());
  EXPECT_TRUE(view.find("railModeProxy")->property("active").toBool());
  EXPECT_EQ(view.text("connectLabel"), "Connected");
  const QString path = test::PageHarness::renderFolder() + "/shell-home-connected.png";
  EXPECT_TRUE(view.window->grabWindow().save(path));

  view.click("railModeProxy");  // already proxy: still calls the setter
  view.click("railModeTun");
  EXPECT_EQ(port.runModeCalls, (QList<ConnectionRunMode>{ConnectionRunMode::proxy, ConnectionRunMode::tun}));

  view.click("navServers");
  EXPECT_EQ(view.router.location(), "/servers");
  EXPECT_TRUE(test::spinUntil([&] { return view.find("navServers")->property("active").toBool(); }, 2s));
  auto* branches = qobject_cast<QQuickItem*>(view.find("shellBranches"));
  ASSERT_NE(branches, nullptr);
  EXPECT_EQ(branches->x(), 98);
  view.click("navMap");
  EXPECT_EQ(view.router.location(), "/map");
  EXPECT_TRUE(test::spinUntil([&] { return branches->x() == 0; }, 2s));
  EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

// The servers' branch covers the home page: the page is kept (its map with its
// state) but hidden, so no frame of the list draws the map under it; back on
// the map branch the same page and map show again.
TEST(ShellPage, TheHomePageIsKeptButNotDrawnWhileTheServersShow) {
  FakeControllerPort port;
  port.publish(connectedWithTraffic());
  ShellView view(&port);
  ASSERT_NE(view.window, nullptr);
  ASSERT_TRUE(test::spinUntil([&] { return view.find("homeScreen") != nullptr; }, 5s));
  auto* home = qobject_cast<QQuickItem*>(view.find("homeScreen"));
  QObject* map = view.find("homeMapView");
  ASSERT_NE(home, nullptr);
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(home->isVisible());

  view.click("navServers");
  ASSERT_TRUE(test::spinUntil([&] { return view.find("serverListScreen") != nullptr; }, 5s));
  auto* list = qobject_cast<QQuickItem*>(view.find("serverListScreen"));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(test::spinUntil([&] { return list->isVisible() && !home->isVisible(); }, 2s));
  EXPECT_EQ(view.find("homeMapView"), map);

  view.click("navMap");
  EXPECT_TRUE(test::spinUntil([&] { return home->isVisible() && !list->isVisible(); }, 2s));
  EXPECT_EQ(view.find("homeScreen"), home);
  EXPECT_EQ(view.find("homeMapView"), map);
  EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

// The home page shown and its window active, so that keys reach it.
void readyForKeyboard(ShellView& view) {
  ASSERT_NE(view.window, nullptr);
  ASSERT_TRUE(test::spinUntil([&] { return view.find("homeScreen") != nullptr; }, 5s));
  test::spinFor(400ms);
  view.window->requestActivate();
  (void)QTest::qWaitForWindowActive(view.window);
}

QString focusedName(ShellView& view) {
  QQuickItem* item = view.window->activeFocusItem();
  return item ? item->objectName() : QString();
}

// The keyboard alone: Tab reads the rail from the top, then the page beside
// it; each control shows the focus ring; Return or Space presses it.
TEST(ShellPage, TabReadsTheRailThenThePageAndReturnPresses) {
  FakeControllerPort port;
  port.publish(connectedWithTraffic());
  ShellView view(&port);
  ASSERT_NO_FATAL_FAILURE(readyForKeyboard(view));
  auto focused = [&] { return focusedName(view); };
  auto tab = [&] {
    QTest::keyClick(view.window, Qt::Key_Tab);
    test::spinFor(20ms);
    return focused();
  };
  const QStringList order = {"navMap", "navServers", "navSettings", "railModeTun", "railModeProxy",
                             "subscriptionImportButton", "subscriptionRefreshButton", "connectButton"};
  for (const QString& name : order) {
    EXPECT_EQ(tab(), name);
    auto* ring = qobject_cast<QQuickItem*>(view.find(name == "connectButton" ? "connectFocusRing" : name + "FocusRing"));
    ASSERT_NE(ring, nullptr) << name.toStdString();
    EXPECT_TRUE(ring->isVisible()) << name.toStdString();
  }
  QTest::keyClick(view.window, Qt::Key_Backtab, Qt::ShiftModifier);
  QTest::keyClick(view.window, Qt::Key_Backtab, Qt::ShiftModifier);
  QTest::keyClick(view.window, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), "railModeProxy");
  QTest::keyClick(view.window, Qt::Key_Space);
  QTest::keyClick(view.window, Qt::Key_Backtab, Qt::ShiftModifier);
  QTest::keyClick(view.window, Qt::Key_Return);
  EXPECT_EQ(port.runModeCalls, (QList<ConnectionRunMode>{ConnectionRunMode::proxy, ConnectionRunMode::tun}));
  for (int i = 0; i < 2; ++i) QTest::keyClick(view.window, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(focused(), "navServers");
  QTest::keyClick(view.window, Qt::Key_Return);
  EXPECT_EQ(view.router.location(), "/servers");
  EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

// A popup opened from the keyboard hands the focus back when it closes: the
// import sheet, opened with Return on the card's import button and closed with
// Escape, leaves the focus on that button, and Tab goes on from there.
TEST(ShellPage, ClosingTheImportSheetGivesTheFocusBackToItsButton) {
  FakeControllerPort port;
  port.publish(connectedWithTraffic());
  ShellView view(&port);
  ASSERT_NO_FATAL_FAILURE(readyForKeyboard(view));
  auto focused = [&] { return focusedName(view); };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 0) {
      for (int i = 0; i < 6; ++i) QTest::keyClick(view.window, Qt::Key_Tab);
    }
    ASSERT_EQ(focused(), "subscriptionImportButton");
    QTest::keyClick(view.window, Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return focused() == "importSheetField"; }, 5s)) << focused().toStdString();
    QTest::keyClick(view.window, Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([&] { return focused() == "subscriptionImportButton"; }, 5s)) << focused().toStdString();
  }
  QTest::keyClick(view.window, Qt::Key_Tab);
  EXPECT_EQ(focused(), "subscriptionRefreshButton");
  EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST(ShellPage, WithoutStateTheRailShowsProxyAndZero) {
  FakeControllerPort port;
  port.published = false;
  ShellView view(&port);
  ASSERT_TRUE(test::spinUntil([&] { return view.find("railRx") != nullptr; }, 5s));
  EXPECT_EQ(view.text("railRx"), "0 B");
  EXPECT_EQ(view.text("railTx"), "0 B");
  EXPECT_TRUE(view.find("railModeProxy")->property("active").toBool());
  test::spinFor(400ms);
  EXPECT_TRUE(view.window->grabWindow().save(test::PageHarness::renderFolder() + "/shell-home-disconnected.png"));
}

}  // namespace

// Every rail label shows whole in each language: a long one shrinks to fit its
// button (never below the smallest size) rather than being cut.
// Three-digit figures are what a long session shows: the rail's traffic
// labels keep them whole, not elided.
TEST(ShellPage, RailTrafficFiguresShowWhole) {
  const qint64 mb = 1024 * 1024;
  for (const qint64 bytes : {qint64(100) * mb, qint64(999) * mb + 900 * 1024, qint64(999) * 1024 + 900}) {
    SCOPED_TRACE(bytes);
    FakeControllerPort port;
    ProfileUiStatePatch patch;
    patch.sessionUsage = SessionUsage{bytes, bytes, 0};
    port.publish(connectedWithTraffic().copyWith(patch));
    ShellView view(&port);
    ASSERT_NE(view.window, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return view.find("railRx") != nullptr; }, 5s));
    for (const char* name : {"railRx", "railTx"}) {
      SCOPED_TRACE(name);
      auto* label = qobject_cast<QQuickItem*>(view.find(name));
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->property("text").toString(), ui::ShellViewModel::formatBytes(bytes));
      EXPECT_FALSE(label->property("truncated").toBool());
    }
  }
}

TEST(ShellPage, RailLabelsShowWholeInEveryLanguage) {
  FakeControllerPort port;
  ShellView view(&port);
  ASSERT_NE(view.window, nullptr);
  ASSERT_TRUE(test::spinUntil([&] { return view.find("navSettings") != nullptr; }, 5s));
  for (const char* code : {"en", "ru", "es", "de"}) {
    SCOPED_TRACE(code);
    view.l10n.setLanguageCode(QString::fromLatin1(code));
    QCoreApplication::processEvents();
    for (const char* name : {"navMap", "navServers", "navSettings"}) {
      SCOPED_TRACE(name);
      auto* button = qobject_cast<QQuickItem*>(view.find(name));
      ASSERT_NE(button, nullptr);
      auto* label = qobject_cast<QQuickItem*>(findIn(button, "railLabel"));
      ASSERT_NE(label, nullptr);
      EXPECT_FALSE(label->property("truncated").toBool());
      EXPECT_LE(label->property("contentWidth").toDouble(), label->width() + 0.5);
      EXPECT_LE(label->x() + label->width(), button->width() + 0.5);
      const double minimum = button->property("minimumLabelSize").toDouble();
      EXPECT_GE(label->property("contentWidth").toDouble(), 1.0);
      // Drawn no smaller than the smallest size: as wide as the text at that size, at least.
      QFont smallest = label->property("font").value<QFont>();
      smallest.setPixelSize(int(minimum));
      EXPECT_GE(label->property("contentWidth").toDouble() + 0.5,
                QFontMetricsF(smallest).horizontalAdvance(label->property("text").toString()));
    }
    if (QString::fromLatin1(code) == "de") {
      EXPECT_EQ(view.find("navSettings")->property("label").toString(), "Einstellungen");
    }
    const QString renders = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("renders"));
    QDir().mkpath(renders);
    view.window->grabWindow().save(QDir(renders).filePath(QStringLiteral("rail-labels-%1.png").arg(code)));
  }
}

namespace {

// Every frosted surface under an item (plates, card, notice, connect button, sheet).
QList<QQuickItem*> frostedSurfaces(QQuickItem* root) {
  QList<QQuickItem*> found;
  if (!root) return found;
  if (root->objectName() == QLatin1String("frostedBackdrop")) found << root;
  for (QQuickItem* child : root->childItems()) found << frostedSurfaces(child);
  return found;
}

// Whether a library whose path holds `part` is mapped into this process.
bool processMapsLibrary(const char* part) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  return maps.readAll().toLower().contains(part);
}

}  // namespace

// The look of the frame in English and German, on whichever renderer the
// display gives (the software one offscreen, OpenGL under a virtual X display):
// the rail's whole labels, the connect button, the frosted surfaces (blurred
// only where the renderer can), the import sheet with its icons, a message above
// it, and the map turned by two fingers. The pictures are named by language and
// renderer.
TEST(ShellPage, TheFrameLookInEnglishAndGerman) {
  for (const char* code : {"en", "de"}) {
    SCOPED_TRACE(code);
    FakeControllerPort port;
    port.publish(connectedWithTraffic());
    port.importAnswer = ImportResult{false, "Failed to download subscription. Check URL and internet connection"};
    ShellView view(&port);
    ASSERT_NE(view.window, nullptr);
    view.l10n.setLanguageCode(QString::fromLatin1(code));
    ASSERT_TRUE(test::spinUntil([&] { return view.find("homeScreen") != nullptr; }, 5s));
    const auto api = view.window->rendererInterface()->graphicsApi();
    const bool software = api == QSGRendererInterface::Software;
    const QString renderer = software ? QStringLiteral("software") : QStringLiteral("opengl");
    const QString renders = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("renders"));
    QDir().mkpath(renders);
    auto shot = [&](const QString& what) {
      test::spinFor(300ms);  // the page's fade-in and the blur's first frame
      const QString path = QDir(renders).filePath(QStringLiteral("frame-%1-%2-%3.png").arg(what, code, renderer));
      EXPECT_TRUE(view.window->grabWindow().save(path));
    };
    shot(QStringLiteral("home"));
    const auto surfaces = frostedSurfaces(view.window->contentItem());
    EXPECT_GE(surfaces.size(), 3);  // card, plate, connect button (and the notice slot's when shown)
    for (QQuickItem* surface : surfaces) {
      EXPECT_EQ(surface->property("blurring").toBool(), !software);
      EXPECT_EQ(findIn(surface, "frostedBlur") != nullptr, !software);
    }
    // Nothing blurs on the software renderer, so its effects module (and the
    // shader compiler under it) is never loaded.
    if (software) EXPECT_FALSE(processMapsLibrary("graphicaleffects"));

    // The sheet with its icons, and a failed import's message over it.
    QMetaObject::invokeMethod(view.find("homeScreen"), "openImportSheet");
    ASSERT_TRUE(test::spinUntil([&] { return view.find("importSheetPasteIcon") != nullptr; }, 5s));
    for (const char* icon : {"importSheetPasteIcon", "importSheetImportIcon"}) {
      auto* image = qobject_cast<QQuickItem*>(view.find(icon));
      ASSERT_NE(image, nullptr) << icon;
      EXPECT_TRUE(image->isVisible()) << icon;
      EXPECT_EQ(image->property("status").toInt(), 1) << icon;  // Image.Ready
    }
    view.find("importSheetField")->setProperty("text", "https://sub.example.net/x");
    view.click("importSheetImport");
    shot(QStringLiteral("sheet-message"));
    QTest::keyClick(view.window, Qt::Key_Escape);

    // The map turned a sixth of a turn by two fingers (as the pinch hands it on).
    auto* map = view.find("homeMapView");
    ASSERT_NE(map, nullptr);
    QMetaObject::invokeMethod(map, "beginPinch");
    QMetaObject::invokeMethod(map, "pinchBy", Q_ARG(double, 1.4), Q_ARG(double, 60.0), Q_ARG(double, 640.0),
                              Q_ARG(double, 420.0));
    shot(QStringLiteral("map-turned"));
  }
}

// The ring a connection's coming up spreads from the connect button is there
// for the pulse only: its picture, twice the button's size each way, is let go
// when the pulse ends, and the next connection brings a new one.
TEST(ShellPage, TheConnectPulseRingLastsForThePulseOnly) {
  FakeControllerPort port;
  auto disconnected = test::stateWith({test::makeServer("b1", "Berlin Fast", "DE", "Berlin", 38)}, QString("b1"),
                                      VpnConnectionState::disconnected, std::nullopt);
  port.publish(disconnected);
  ShellView view(&port);
  ASSERT_NE(view.window, nullptr);
  ASSERT_TRUE(test::spinUntil([&] { return view.find("homeScreen") != nullptr; }, 5s));
  EXPECT_EQ(view.find("connectPulse"), nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    port.publish(connectedWithTraffic());
    ASSERT_TRUE(test::spinUntil([&] { return view.find("connectPulse") != nullptr; }, 5s));
    auto* ring = qobject_cast<QQuickItem*>(view.find("connectPulse"));
    auto* button = qobject_cast<QQuickItem*>(view.find("connectButton"));
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_GT(ring->width(), button->width());  // it spreads past the button's edges
    ASSERT_TRUE(test::spinUntil([&] { return view.find("connectPulse") == nullptr; }, 5s));
    port.publish(disconnected);
    ASSERT_TRUE(test::spinUntil([&] { return view.text("connectLabel") == "Connect"; }, 5s));
  }
  EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

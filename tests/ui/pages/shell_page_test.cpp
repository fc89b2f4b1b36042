#include <gtest/gtest.h>

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "app/bootstrap/bootstrap_app_model.h"
#include "app/l10n/app_localizations_model.h"
#include "app/router/app_router.h"
#include "support/async_test.h"
#include "ui/qml_setup.h"
#include "ui/router/app_view_context.h"
#include "ui/router/route_pages.h"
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
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  QStringList warnings;

  explicit ShellView(FakeControllerPort* port) {
    ui::registerUiTypes(engine);
    QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
      for (const QQmlError& w : list) warnings << w.toString();
    });
    ui::installAppViewContext(engine, {&router, &bootstrap, &l10n, &pages});
    engine.rootContext()->setContextProperty(QStringLiteral("profile"), port);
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

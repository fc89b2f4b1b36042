/*
 * Checks that ProfileAdapter mirrors the controller's state as named properties and passes
 * QML-style invokable calls on to it. A harness makes the controller, properties are read before
 * and after its build task runs, setters are called by name through QMetaObject::invokeMethod and
 * awaited with spinUntil, and a bad import is followed to its importFinished outcome.
 */
#include "ui/controller/profile_adapter.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "engine/controller/controller_fakes.h"

using namespace tamrik;
using namespace tamrik::test;

TEST(ProfileAdapter, PropertiesFollowTheControllerAndSettersReachIt) {
  ControllerHarness h;
  auto n = h.make();
  ProfileAdapter adapter(n.get());
  // Before the build task has run, the adapter reports the loading status.
  EXPECT_EQ(adapter.property("status").toString(), QStringLiteral("loading"));
  // The spy is attached before the build so that the changes the build causes are counted.
  QSignalSpy changes(&adapter, &ProfileAdapter::stateChanged);
  runTask(n->build());
  EXPECT_EQ(adapter.property("status").toString(), QStringLiteral("ready"));
  EXPECT_TRUE(adapter.property("ready").toBool());
  EXPECT_GT(changes.count(), 0);
  EXPECT_EQ(adapter.property("connectionState").toString(), QStringLiteral("disconnected"));
  EXPECT_EQ(adapter.property("themeMode").toString(), QStringLiteral("dark"));
  EXPECT_EQ(adapter.property("connectionRunMode").toString(), QStringLiteral("proxy"));
  EXPECT_EQ(adapter.property("serverCount").toInt(), 0);
  EXPECT_FALSE(adapter.property("selectedServer").isValid());
  EXPECT_FALSE(adapter.property("pendingImportUrl").isValid());

  // Invokables by name, as QML calls them.
  QMetaObject::invokeMethod(&adapter, "setConnectionRunMode", Q_ARG(QString, QStringLiteral("tun")));
  QMetaObject::invokeMethod(&adapter, "setUiFontScale", Q_ARG(QString, QStringLiteral("large")));
  // 70000 is past the port range; the adapter is expected to clamp it to 65535.
  QMetaObject::invokeMethod(&adapter, "setTelegramBypassPort", Q_ARG(int, 70000));
  QMetaObject::invokeMethod(&adapter, "setMapMode", Q_ARG(bool, true));
  // An unknown theme name is expected to be ignored, leaving themeMode at "dark".
  QMetaObject::invokeMethod(&adapter, "setThemeMode", Q_ARG(QString, QStringLiteral("no-such-theme")));
  // Setters land asynchronously; waiting until the map mode shows as true lets the checks below
  // see the applied values.
  ASSERT_TRUE(spinUntil([&] { return adapter.property("defaultMapMode").toBool(); }));
  EXPECT_EQ(adapter.property("connectionRunMode").toString(), QStringLiteral("tun"));
  EXPECT_EQ(adapter.property("uiFontScale").toString(), QStringLiteral("large"));
  EXPECT_EQ(adapter.property("telegramBypassPort").toInt(), 65535);
  EXPECT_EQ(adapter.property("themeMode").toString(), QStringLiteral("dark"));
  EXPECT_EQ(n->state().profile->connectionRunMode, ConnectionRunMode::tun);
  spinUntil([&] { return adapter.property("availableApps").toList().size() == 4; });
  EXPECT_EQ(adapter.property("availableApps").toList().first().toMap().value(QStringLiteral("packageName")),
            QStringLiteral("telegram.exe"));
}

TEST(ProfileAdapter, ActionsReportTheirOutcome) {
  ControllerHarness h;
  auto n = h.started();
  ProfileAdapter adapter(n.get());
  QSignalSpy imports(&adapter, &ProfileAdapter::importFinished);
  QSignalSpy busy(&adapter, &ProfileAdapter::busyChanged);
  adapter.importSource(QStringLiteral("not a link"));
  ASSERT_TRUE(spinUntil([&] { return imports.count() == 1; }));
  EXPECT_FALSE(imports.first().at(0).toBool());
  EXPECT_FALSE(adapter.importInProgress());
  // At least two busy changes are expected: one when the import starts and one when it ends.
  EXPECT_GE(busy.count(), 2);
}

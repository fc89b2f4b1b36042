/*
 * Starts a ProfileNotifier over empty in-memory stores and checks that it reaches ready with proxy
 * run mode, dark theme, no map servers and a disconnected connection.
 */
#include <gtest/gtest.h>

#include "engine/controller/controller_fakes.h"

using namespace tamrik;
using namespace tamrik::test;

TEST(ProfileNotifierStart, DefaultsWithEmptyStores) {
  ControllerHarness h;
  auto n = h.started();
  EXPECT_EQ(n->status(), ProfileNotifier::Status::ready);
  const ProfileUiState s = n->state();
  EXPECT_EQ(s.profile->connectionRunMode, ConnectionRunMode::proxy);
  EXPECT_EQ(s.profile->themeMode, ThemeModeOption::dark);
  EXPECT_TRUE(s.mapServers.isEmpty());
  EXPECT_EQ(s.connectionState, VpnConnectionState::disconnected);
}

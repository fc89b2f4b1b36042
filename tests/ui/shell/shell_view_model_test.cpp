/*
 * Tests the shell model behind the navigation rail: which button and inset a path gives, when a
 * branch change replays the transition, how mode taps reach the port, and how byte totals are
 * formatted.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ui/shell/shell_view_model.h"
#include "ui/support/fake_controller_port.h"

using tamrik::ConnectionRunMode;
using tamrik::ProfileUiStatePatch;
using tamrik::SessionUsage;
using tamrik::test::FakeControllerPort;
using tamrik::ui::ShellViewModel;

namespace {

// Only /map drops the inset to 0. Settings subpaths keep the settings button, and a path outside
// the branches selects none (-1).
TEST(ShellViewModel, PathDecidesTheActiveButtonAndTheInset) {
  struct Case {
    const char* path;
    int active;
    int inset;
  };
  const Case cases[] = {{"/map", 0, 0},           {"/servers", 1, 98},          {"/settings", 2, 98},
                        {"/settings/core", 2, 98}, {"/settings/logs", 2, 98},    {"/speedtest/x", -1, 98}};
  ShellViewModel shell;
  for (const auto& c : cases) {
    shell.setCurrentPath(c.path);
    EXPECT_EQ(shell.activeIndex(), c.active) << c.path;
    EXPECT_EQ(shell.leftInset(), c.inset) << c.path;
  }
}

// Replays follow branch changes, not path changes. The first 0 and the move to 2 replay, while
// later sets of 2 do not, giving 2.
TEST(ShellViewModel, OnlyABranchChangeReplaysTheTransition) {
  ShellViewModel shell;
  QSignalSpy replays(&shell, &ShellViewModel::transitionRequested);
  shell.setBranchIndex(0);  // the first page fades in too
  shell.setBranchIndex(2);
  shell.setCurrentPath("/settings/core");
  shell.setBranchIndex(2);
  shell.setCurrentPath("/settings");
  shell.setBranchIndex(2);
  EXPECT_EQ(replays.size(), 2);
}

// A tap reaches the port even when it repeats the current mode.
TEST(ShellViewModel, ModeTapAlwaysCallsTheSetter) {
  FakeControllerPort port;
  ShellViewModel shell;
  shell.setPort(&port);
  EXPECT_FALSE(shell.tunMode());
  shell.setRunMode(false);  // proxy while already proxy
  shell.setRunMode(true);
  EXPECT_EQ(port.runModeCalls, (QList<ConnectionRunMode>{ConnectionRunMode::proxy, ConnectionRunMode::tun}));
}

// Before publication the shell ignores the port's record; publishing that same record switches it
// to tun and 5 B / 7 B.
TEST(ShellViewModel, WithoutStateTheRailShowsProxyAndZero) {
  FakeControllerPort port;
  port.published = false;
  auto record = *port.current.profile;
  record.connectionRunMode = ConnectionRunMode::tun;
  ProfileUiStatePatch patch;
  patch.profile = record;
  patch.sessionUsage = SessionUsage{5, 7, 0};
  port.current = port.current.copyWith(patch);
  ShellViewModel shell;
  shell.setPort(&port);
  EXPECT_FALSE(shell.tunMode());
  EXPECT_EQ(shell.rxText(), "0 B");
  EXPECT_EQ(shell.txText(), "0 B");
  port.publish(port.current);
  EXPECT_TRUE(shell.tunMode());
  EXPECT_EQ(shell.rxText(), "5 B");
  EXPECT_EQ(shell.txText(), "7 B");
}

// 1280 B is 1.25 KB, shown with one decimal as 1.3. 1048575 B stays in KB because it is below 1024
// × 1024. Gigabytes get two decimals.
TEST(ShellViewModel, ByteTotalsUseStepsOf1024) {
  struct Case {
    qint64 bytes;
    const char* text;
  };
  const Case cases[] = {{0, "0 B"},
                        {1023, "1023 B"},
                        {1280, "1.3 KB"},
                        {1536, "1.5 KB"},
                        {1048575, "1024.0 KB"},
                        {3 * 1024 * 1024 + 512 * 1024, "3.5 MB"},
                        {5LL * 1024 * 1024 * 1024, "5.00 GB"}};
  for (const auto& c : cases) EXPECT_EQ(ShellViewModel::formatBytes(c.bytes), c.text) << c.bytes;
}

}  // namespace

/*
 * Tests AppBypassViewModel against a FakeControllerPort. The fixture publishes a state holding the
 * fallback applications and then attaches the view model. From then on the view model builds its
 * list, mode and marks only from what the port publishes. Toggles, mode changes and reloads go
 * back to the port as calls that the fake records. shown() reads the list model through its roles,
 * so the checks see what a view bound to those roles would see. Most tests publish a state, act,
 * and then compare the recorded calls or the shown rows.
 */
#include "ui/settings/app_bypass_view_model.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "engine/controller/profile_notifier.h"
#include "support/async_test.h"
#include "ui/support/fake_controller_port.h"

using namespace tamrik;
using tamrik::test::FakeControllerPort;
using tamrik::test::withApps;
using tamrik::ui::AppBypassListModel;
using tamrik::ui::AppBypassViewModel;

namespace {

// Holds the display names of the visible rows in row order, and the identifiers of the rows that
// are marked.
struct Shown {
  QStringList names;
  QStringList marked;
};

Shown shown(const AppBypassViewModel& vm) {
  Shown out;
  auto* model = vm.apps();
  for (int i = 0; i < model->rowCount(); ++i) {
    const QModelIndex index = model->index(i);
    out.names << index.data(AppBypassListModel::NameRole).toString();
    if (index.data(AppBypassListModel::MarkedRole).toBool()) {
      // The identifier is collected, not the name, so the result can be compared directly with the
      // stored lists.
      out.marked << index.data(AppBypassListModel::IdRole).toString();
    }
  }
  return out;
}

class AppBypassViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Publishing before setPort means a state already exists when the view model attaches.
    port.publish(withApps(ProfileNotifier::fallbackApps()));
    vm.setPort(&port);
  }
  FakeControllerPort port;
  AppBypassViewModel vm;
};

}  // namespace

TEST_F(AppBypassViewModelTest, FiltersAndSortsTheAvailableApplications) {
  struct Case {
    const char* query;
    QStringList names;
  };
  // The cases require matching to ignore case and surrounding spaces, and every word of the query
  // must be found in the name or the identifier. With an empty query all four apps are shown,
  // sorted by name.
  const Case cases[] = {
      {"", {"Google Chrome", "Microsoft Edge", "Mozilla Firefox", "Telegram"}},
      // Only the identifiers hold it.
      {"EXE", {"Google Chrome", "Microsoft Edge", "Mozilla Firefox", "Telegram"}},
      {"  fire ", {"Mozilla Firefox"}},
      // Across the name and the identifier.
      {"chrome chrome", {"Google Chrome"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    vm.setQuery(QString::fromUtf8(c.query));
    EXPECT_EQ(shown(vm).names, c.names);
    // empty() must agree with the filtered list, for example true for "zzz".
    EXPECT_EQ(vm.empty(), c.names.isEmpty());
  }
}

TEST_F(AppBypassViewModelTest, EachModeShowsItsOwnMarks) {
  struct Case {
    AppBypassMode mode;
    QStringList marked;
  };
  // gone.exe is not among the fallback applications, so it can be stored but never shown.
  const QStringList excluded{"chrome.exe", "gone.exe"};
  const QStringList prioritized{"telegram.exe"};
  // The third case returns to blacklist to show that marks are rebuilt from each publication. They
  // do not carry over from the previous mode.
  const Case cases[] = {
      {AppBypassMode::blacklist, {"chrome.exe"}},
      {AppBypassMode::whitelist, {"telegram.exe"}},
      {AppBypassMode::blacklist, {"chrome.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.mode).toStdString());
    port.publish(withApps(ProfileNotifier::fallbackApps(), c.mode, excluded, prioritized));
    EXPECT_EQ(vm.mode(), toString(c.mode));
    EXPECT_EQ(shown(vm).marked, c.marked);
    // A stored identifier that is not available is not shown, and stays stored.
    EXPECT_EQ(shown(vm).names.size(), 4);
    // The view model does not prune identifiers that are unavailable; the stored list still holds
    // both entries.
    EXPECT_EQ(port.state().profile->excludedApps, excluded);
  }
}

TEST_F(AppBypassViewModelTest, TogglesGoToTheModesListAndShowOnlyWhatIsPublished) {
  vm.toggle(QStringLiteral("chrome.exe"));
  // The toggle reaches the fake asynchronously, and one millisecond of event processing is enough
  // for it to be recorded.
  test::spinFor(std::chrono::milliseconds(1));
  EXPECT_EQ(port.exclusionToggles, QStringList{"chrome.exe"});
  // Nothing published: the row still shows the stored value.
  EXPECT_TRUE(shown(vm).marked.isEmpty());

  // Nothing has been published yet, so the mode is still blacklist. Selecting it again sends
  // nothing, and "greylist" is not a known mode and is dropped. Only whitelist is sent, and mode()
  // stays blacklist because the fake publishes nothing in reply.
  vm.selectMode(QStringLiteral("blacklist"));  // the current mode: nothing
  vm.selectMode(QStringLiteral("whitelist"));
  vm.selectMode(QStringLiteral("greylist"));
  EXPECT_EQ(port.bypassModeCalls, QList<AppBypassMode>{AppBypassMode::whitelist});
  EXPECT_EQ(vm.mode(), QStringLiteral("blacklist"));

  port.publish(withApps(ProfileNotifier::fallbackApps(), AppBypassMode::whitelist));
  // Once whitelist is published, a toggle goes to the prioritization list instead of the exclusion
  // list.
  vm.toggle(QStringLiteral("telegram.exe"));
  EXPECT_EQ(port.prioritizationToggles, QStringList{"telegram.exe"});
  vm.reload();
  EXPECT_EQ(port.reloadAppsCalls, 1);
}

TEST(AppAvatar, TakesTheFirstCharacterAsAPersonSeesIt) {
  struct Case {
    QString name;
    QString avatar;
  };
  // An empty name gives "?". Otherwise the first user-perceived character is uppercased, and it is
  // kept whole whether it is a surrogate pair, a base letter with its combining mark, or two
  // regional indicators forming one flag.
  const Case cases[] = {
      {QString(), QStringLiteral("?")},
      {QStringLiteral("telegram"), QStringLiteral("T")},
      {QStringLiteral("ёлка"), QStringLiteral("Ё")},
      {QStringLiteral("😀x"), QStringLiteral("😀")},
      {QStringLiteral("𝒜lpha"), QStringLiteral("𝒜")},
      // A letter with a combining mark, and a flag of two regional indicators.
      {QStringLiteral("e\u0301cole"), QStringLiteral("E\u0301")},
      {QStringLiteral("🇩🇪 Maps"), QStringLiteral("🇩🇪")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(ui::appAvatarLetter(c.name), c.avatar);
  }
}

// The controller republishes every second while connected; the list must not
// move under the user's finger.
TEST_F(AppBypassViewModelTest, RepublishedStateChangesOnlyTheRowsThatChanged) {
  // Spies on every structural and data signal, so that any movement of the list shows up as a
  // count.
  auto* model = vm.apps();
  QSignalSpy resets(model, &QAbstractItemModel::modelReset);
  QSignalSpy inserts(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removes(model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy moves(model, &QAbstractItemModel::rowsMoved);
  QSignalSpy changes(model, &QAbstractItemModel::dataChanged);

  // Three identical publications must emit no signal at all.
  for (int i = 0; i < 3; ++i) port.publish(withApps(ProfileNotifier::fallbackApps()));
  EXPECT_EQ(resets.size() + inserts.size() + removes.size() + moves.size() + changes.size(), 0);

  port.publish(withApps(ProfileNotifier::fallbackApps(), AppBypassMode::blacklist, {"firefox.exe"}));
  // Marking firefox.exe changes exactly one row. In name order the rows are Google Chrome 0,
  // Microsoft Edge 1, Mozilla Firefox 2 and Telegram 3, so the changed row is 2.
  EXPECT_EQ(changes.size(), 1);
  EXPECT_EQ(changes.first().first().value<QModelIndex>().row(), 2);

  // A new application goes in at its place; the others stay.
  auto apps = ProfileNotifier::fallbackApps();
  apps.append({QStringLiteral("Alacritty"), QStringLiteral("Alacritty")});
  port.publish(withApps(apps, AppBypassMode::blacklist, {"firefox.exe"}));
  EXPECT_EQ(inserts.size(), 1);
  // Alacritty sorts before Google Chrome, so the single insertion starts at row 0. The second
  // argument of rowsInserted is the first row inserted.
  EXPECT_EQ(inserts.first().at(1).toInt(), 0);
  EXPECT_EQ(resets.size() + removes.size() + moves.size(), 0);
  EXPECT_EQ(shown(vm).names.first(), QStringLiteral("Alacritty"));

  // A renamed application moves to its new place; nothing is reset.
  apps.last().appName = QStringLiteral("Zed Terminal");
  port.publish(withApps(apps, AppBypassMode::blacklist, {"firefox.exe"}));
  EXPECT_EQ(shown(vm).names, (QStringList{"Google Chrome", "Microsoft Edge", "Mozilla Firefox", "Telegram",
                                          "Zed Terminal"}));
  // Only resets are ruled out here, so the rename may appear as a move or as a removal followed by
  // an insertion.
  EXPECT_EQ(resets.size(), 0);
}

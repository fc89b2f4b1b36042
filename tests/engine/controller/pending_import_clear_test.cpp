#include <gtest/gtest.h>

#include "engine/controller/controller_fakes.h"

namespace tamrik {
namespace {

using test::runTask;

// A pending import the user declines is gone from the state and from the store,
// so it is not offered again at the next start.
TEST(PendingImportClear, ForgetsTheAddressInStateAndStore) {
  test::ControllerHarness h;
  auto notifier = h.started();
  runTask(notifier->setPendingImportUrl(QStringLiteral("https://sub.example.org/t")));
  ASSERT_EQ(notifier->state().pendingImportUrl, QStringLiteral("https://sub.example.org/t"));
  ASSERT_TRUE(h.secure->has(controller_keys::pendingImport));
  runTask(notifier->clearPendingImport());
  EXPECT_FALSE(notifier->state().pendingImportUrl.has_value());
  EXPECT_FALSE(h.secure->has(controller_keys::pendingImport));
  auto restarted = h.started();
  EXPECT_FALSE(restarted->state().pendingImportUrl.has_value());
}

TEST(PendingImportClear, WithoutAPendingAddressNothingIsPublished) {
  test::ControllerHarness h;
  auto notifier = h.started();
  int publications = 0;
  QObject::connect(notifier.get(), &ProfileNotifier::stateChanged, [&] { ++publications; });
  runTask(notifier->clearPendingImport());
  EXPECT_EQ(publications, 0);
}

}  // namespace
}  // namespace tamrik

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include "common/async.h"
#include "common/key_locks.h"
#include "support/async_test.h"

using namespace tamrik;

namespace {

const QString kKey = QStringLiteral("subscription_meta");

// Takes the key, notes its turn in the journal, lets go at once.
QCoro::Task<> takeTurn(KeyLocks& locks, QString name, QStringList& journal) {
  co_await locks.lock(kKey);
  const KeyLocks::Guard held(locks, kKey);
  journal.append(name);
}

}  // namespace

// The key is let go twice before the first waiter had a chance to run: once by
// its holder, once by a second caller that took and left it at once. The waiter
// runs once, and nobody is resumed after its frame is gone.
TEST(KeyLocks, TwoUnlocksBeforeTheWaiterRunsResumeItOnce) {
  KeyLocks locks;
  QStringList journal;
  test::runTask(locks.lock(kKey));
  bool waiterDone = false;
  fireAndForget([](KeyLocks& l, QStringList& j, bool& done) -> QCoro::Task<> {
    co_await takeTurn(l, QStringLiteral("waiter"), j);
    done = true;
  }(locks, journal, waiterDone));
  locks.unlock(kKey);
  bool otherDone = false;
  fireAndForget([](KeyLocks& l, QStringList& j, bool& done) -> QCoro::Task<> {
    co_await takeTurn(l, QStringLiteral("other"), j);
    done = true;
  }(locks, journal, otherDone));
  ASSERT_TRUE(test::spinUntil([&] { return waiterDone && otherDone; }));
  // Whatever wake-up is still posted runs now too; nothing may run twice.
  QCoreApplication::processEvents();
  EXPECT_EQ(journal, (QStringList{QStringLiteral("waiter"), QStringLiteral("other")}));
  EXPECT_FALSE(locks.isLocked(kKey));
}

// Each unlock hands the key to the first waiter only, in the order they came.
TEST(KeyLocks, HandsTheKeyOnInArrivalOrderOneAtATime) {
  KeyLocks locks;
  QStringList journal;
  test::runTask(locks.lock(kKey));
  int done = 0;
  const QStringList names = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
  for (const QString& name : names) {
    fireAndForget([](KeyLocks& l, QString n, QStringList& j, int& d) -> QCoro::Task<> {
      co_await takeTurn(l, n, j);
      ++d;
    }(locks, name, journal, done));
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(journal.isEmpty());  // the holder has not let go yet
  locks.unlock(kKey);
  ASSERT_TRUE(test::spinUntil([&] { return done == 3; }));
  EXPECT_EQ(journal, names);
  EXPECT_FALSE(locks.isLocked(kKey));
}

// Other keys never wait for a held one.
TEST(KeyLocks, KeysAreIndependent) {
  KeyLocks locks;
  test::runTask(locks.lock(kKey));
  test::runTask(locks.lock(QStringLiteral("subscription_server_ids")));
  EXPECT_TRUE(locks.isLocked(QStringLiteral("subscription_server_ids")));
  locks.unlock(QStringLiteral("subscription_server_ids"));
  locks.unlock(kKey);
  EXPECT_FALSE(locks.isLocked(kKey));
}

#include "common/cancellation.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "support/async_test.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

TEST(CancellationTokenTest, CancelIsSetAtOnceAndSignalledOnce) {
  CancellationToken token;
  int emitted = 0;
  QObject::connect(&token, &CancellationToken::cancelled, [&] { ++emitted; });
  EXPECT_FALSE(token.isCancelled());
  EXPECT_NO_THROW(token.throwIfCancelled());
  token.cancel();
  token.cancel();
  EXPECT_TRUE(token.isCancelled());
  EXPECT_EQ(emitted, 1);
  EXPECT_THROW(token.throwIfCancelled(), CancelledError);
}

TEST(CancellationTokenTest, HooksRunFromTheEventLoopOnceWhileTheyLive) {
  struct Case {
    const char* name;
    bool cancelBeforeHook;
    bool dropHookBeforeLoop;
    int expectedRuns;
  };
  for (const Case& c : {Case{"cancel while hooked", false, false, 1}, Case{"already cancelled", true, false, 1},
                        Case{"hook gone before the loop ran", false, true, 0}}) {
    SCOPED_TRACE(c.name);
    auto token = std::make_shared<CancellationToken>();
    int runs = 0;
    if (c.cancelBeforeHook) token->cancel();
    auto hook = std::make_unique<OnCancel>(token, [&] { ++runs; });
    token->cancel();
    token->cancel();
    EXPECT_EQ(runs, 0);  // never inside cancel()
    if (c.dropHookBeforeLoop) hook.reset();
    test::spinFor(10ms);
    EXPECT_EQ(runs, c.expectedRuns);
  }
}

TEST(CancellationTokenTest, AHookWithoutATokenNeverRuns) {
  int runs = 0;
  {
    OnCancel hook(nullptr, [&] { ++runs; });
    test::spinFor(5ms);
  }
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(isCancelled(nullptr));
  EXPECT_NO_THROW(throwIfCancelled(nullptr));
}

TEST(CancellationTokenTest, AnActionMayEndTheScopeOfItsOwnHook) {
  auto token = std::make_shared<CancellationToken>();
  std::optional<OnCancel> hook;
  int runs = 0;
  hook.emplace(token, [&] {
    ++runs;
    hook.reset();  // as an aborted reply ending the coroutine that holds the hook
  });
  token->cancel();
  test::spinFor(10ms);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(hook.has_value());
}

TEST(DeadlineScopeTest, EndsAtItsLimitOrWithTheOuterToken) {
  {
    const DeadlineScope scope(nullptr, 1ms);
    EXPECT_TRUE(test::spinUntil([&] { return scope.token()->isCancelled(); }));
    EXPECT_TRUE(scope.expired());
  }
  {
    auto outer = std::make_shared<CancellationToken>();
    const DeadlineScope scope(outer, 1h);
    EXPECT_FALSE(scope.token()->isCancelled());
    outer->cancel();
    EXPECT_TRUE(scope.token()->isCancelled());
    EXPECT_FALSE(scope.expired());
  }
  {
    auto outer = std::make_shared<CancellationToken>();
    outer->cancel();
    const DeadlineScope scope(outer, 1h);
    EXPECT_TRUE(scope.token()->isCancelled());
    EXPECT_FALSE(scope.expired());
  }
  // A scope that ended leaves the outer token alone.
  auto outer = std::make_shared<CancellationToken>();
  std::shared_ptr<CancellationToken> inner;
  {
    const DeadlineScope scope(outer, 1h);
    inner = scope.token();
  }
  outer->cancel();
  EXPECT_FALSE(inner->isCancelled());
}

}  // namespace

// A worker thread that used the crypto library leaves nothing of it to its own
// exit: Qt reports a thread finished before that exit runs, so a process that
// ends right after its pool waited for the thread may run the library's end
// before it. The child lets that exit run only after the library's end; under
// the sanitizer build the leak checker then sees whatever the worker left
// behind (the Debug build has no leak checker, and the test only shows the child
// runs).

#include <gtest/gtest.h>

#include <QProcess>

#include "support/async_test.h"

namespace {

TEST(WorkerThreadExit, ASealOnThePoolLeavesNoCryptoStateToTheThreadsExit) {
  QProcess child;
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QStringLiteral(TAMRIK_SEALING_WORKER));
  ASSERT_TRUE(child.waitForStarted(tamrik::test::kHangLimitMs));
  ASSERT_TRUE(tamrik::test::processEnded(child));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.split(u'\n').contains(QStringLiteral("sealed"))) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("LeakSanitizer"))) << output.toStdString();
}

}  // namespace

// A worker thread that used the crypto library leaves nothing of it to its own
// exit: Qt reports a thread finished before that exit runs, so a process that
// ends right after its pool waited for the thread may end before it. The child
// holds that exit past its own end; under the sanitizer build the leak checker
// then sees whatever the worker left behind.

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

// One app per user data folder: the first start holds the folder, a later one is
// handed over to it, a lock left by a killed holder keeps nobody out, and the
// socket later starts knock on is the user's alone.

#include "app/instance/single_instance.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <atomic>
#include <thread>

#include "support/async_test.h"
#include "support/temp_dir.h"

namespace tamrik {
namespace {

using namespace std::chrono_literals;

using test::kHangLimit;
using test::kHangLimitMs;

TEST(SingleInstance, ALaterStartOverTheSameFolderIsHandedOverToTheFirst) {
  test::TempDir home;
  const QString folder = home.file(QStringLiteral("data"));
  SingleInstance first(folder);
  ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
  int activations = 0;
  QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });

  // The later start runs on a thread of its own: its hand-over waits, blocking,
  // for the first one's answer, which this thread's event loop gives.
  std::atomic<int> later{-1};
  std::thread second([&] {
    SingleInstance again(folder);
    later = static_cast<int>(again.claim(kHangLimit));
  });
  const bool ended = test::spinUntil([&] { return later.load() >= 0 && activations > 0; }, kHangLimit);
  second.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(later.load(), static_cast<int>(SingleInstance::Claim::handedOver));
  EXPECT_EQ(activations, 1);

  // Another folder is another app's.
  SingleInstance elsewhere(home.file(QStringLiteral("other")));
  EXPECT_EQ(elsewhere.claim(), SingleInstance::Claim::first);
}

TEST(SingleInstance, TheSocketIsTheUsersAloneAndIgnoresOtherRequests) {
  test::TempDir home;
  SingleInstance first(home.file(QStringLiteral("data")));
  ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
  int activations = 0;
  QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });

  const QFileInfo socketFile(first.serverPath().startsWith(u'/') ? first.serverPath()
                                                                  : QDir::temp().filePath(first.serverPath()));
  ASSERT_TRUE(socketFile.exists()) << socketFile.filePath().toStdString();
  const auto othersAndGroup = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  EXPECT_EQ(socketFile.permissions() & othersAndGroup, QFileDevice::Permissions());

  // A peer that asks for anything else is dropped without bringing the window up.
  QLocalSocket stranger;
  stranger.connectToServer(first.serverPath());
  ASSERT_TRUE(test::spinUntil([&] { return stranger.state() == QLocalSocket::ConnectedState; }, kHangLimit));
  stranger.write("show me everything\n");
  stranger.flush();
  ASSERT_TRUE(test::spinUntil([&] { return stranger.state() == QLocalSocket::UnconnectedState; }, kHangLimit));
  EXPECT_EQ(activations, 0);
}

// The lock is the kernel's: a holder killed outright leaves nothing that keeps
// the next start out, while a live holder that does not answer is never pushed aside.
TEST(SingleInstance, ALockLeftByAKilledHolderDoesNotBlockTheNextStart) {
  test::TempDir home;
  const QString folder = home.file(QStringLiteral("data"));
  ASSERT_TRUE(QDir().mkpath(folder));
  QProcess holder;
  holder.setProgram(QStringLiteral("python3"));
  holder.setArguments({QStringLiteral("-c"),
                       QStringLiteral("import fcntl, sys, time\n"
                                      "f = open(sys.argv[1], 'a')\n"
                                      "fcntl.flock(f, fcntl.LOCK_EX)\n"
                                      "print('locked', flush=True)\n"
                                      "time.sleep(600)\n"),
                       QDir(folder).filePath(QStringLiteral("tamrik.lock"))});
  holder.start();
  ASSERT_TRUE(holder.waitForStarted(kHangLimitMs));
  ASSERT_TRUE(test::spinUntil([&] { return holder.canReadLine() || holder.state() != QProcess::Running; }, kHangLimit));
  ASSERT_EQ(holder.readLine().trimmed(), QByteArray("locked"));

  {
    SingleInstance blocked(folder);
    EXPECT_EQ(blocked.claim(200ms), SingleInstance::Claim::unanswered);
  }

  holder.kill();
  ASSERT_TRUE(holder.waitForFinished(kHangLimitMs));
  SingleInstance next(folder);
  EXPECT_EQ(next.claim(), SingleInstance::Claim::first);
}

}  // namespace
}  // namespace tamrik

#include <gtest/gtest.h>

#include <QFile>

#include "app/diagnostics/diagnostics_logger.h"
#include "app/providers/app_providers.h"
#include "support/fake_secure_store.h"
#include "platform/file_secure_store.h"
#include "platform/start_secure_store.h"
#include "support/async_test.h"
#include "support/temp_dir.h"
#include "ui/logs/diagnostics_source.h"

using namespace tamrik;
using namespace std::chrono_literals;

namespace {

QStringList messages(const ui::DiagnosticsSource& source) {
  QStringList out;
  for (const auto& e : source.entries()) out << e.message;
  return out;
}

// The page shows the log this run writes: with a keychain that answered the
// probe and then fails every read, the log an earlier run sealed under the
// keychain's key stays untouched, and the page shows this run's own log.
TEST(DiagnosticsHandle, ThePageShowsTheLogThisRunWrites) {
  test::TempDir dir;
  const AppPaths paths = AppPaths::underRoot(dir.path());
  auto keychain = std::make_shared<FakeSecureStore>();
  auto file = std::make_shared<FileSecureStore>(paths.supportFile(FileSecureStore::defaultFileName()));
  {
    // An earlier run with a working keychain.
    DiagnosticsLogger earlier(*keychain, paths.appSupportDir);
    test::runTask(earlier.write(DiagnosticsLogLevel::info, QStringLiteral("earlier run"), QStringLiteral("T")));
  }
  const QString earlierLog = paths.supportFile(DiagnosticsLogger::kFileName);
  const QByteArray sealed = test::readAll(earlierLog);
  ASSERT_FALSE(sealed.isEmpty());

  std::shared_ptr<SecureStore> secure = test::runTask(StartSecureStore::open(keychain, file, 1s, 1s));
  ASSERT_FALSE(secure->fellBackToFile());
  keychain->setReadBehaviour(FakeSecureStore::Behaviour::fail);
  keychain->setReadBehaviour(StartSecureStore::probeKey(), FakeSecureStore::Behaviour::answer);

  ProviderContainer container;
  container.overrideWithValue(appPathsProvider, std::make_shared<AppPaths>(paths));
  container.overrideWithValue(secureStorageProvider, secure);
  ui::DiagnosticsHandle page(container);
  ASSERT_TRUE(test::spinUntil([&] { return page.status() == QStringLiteral("ready"); }, 30s));
  EXPECT_EQ(messages(page), QStringList());

  auto logger = test::runTask(container.readAsync(diagnosticsLoggerProvider));
  test::runTask(logger->write(DiagnosticsLogLevel::info, QStringLiteral("this run"), QStringLiteral("T")));
  EXPECT_EQ(messages(page), QStringList{QStringLiteral("this run")});
  EXPECT_NE(logger->filePath(), earlierLog);
  EXPECT_TRUE(QFile::exists(logger->filePath()));
  EXPECT_EQ(test::readAll(earlierLog), sealed);
}

}  // namespace

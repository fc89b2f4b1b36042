/*
 * Tests the provider container that builds the app's services: each service is built once and
 * shared between readers, and a failing dependency fails its dependants with the same error.
 * Fixture overrides paths, the secure store and the application sources before any read, so reads
 * stay inside a temporary folder. Other tests override the key-value store or service clients to
 * set up the state they check. Tests that build the profile notifier wait for its warm-up to build
 * the region health reporter before the container is destroyed.
 */
#include "app/providers/app_providers.h"

#include <gtest/gtest.h>

#include "support/fake_secure_store.h"
#include "platform/json_file_key_value_store.h"
#include "platform/start_secure_store.h"
#include "support/async_test.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

using namespace tamrik;
using namespace tamrik::test;

namespace {

// A container over a temporary folder and an in-memory secure store.
struct Fixture {
  // Declared before the container, so the folder exists when the container is built and is removed
  // only after the container has been destroyed.
  TempDir dir;
  std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
  ProviderContainer c;
  Fixture() {
    c.overrideWithValue(appPathsProvider, std::make_shared<AppPaths>(AppPaths::underRoot(dir.path())));
    c.overrideWithValue(secureStorageProvider, std::static_pointer_cast<SecureStore>(secure));
    // No reads of this machine's own application folders.
    c.overrideWithValue(applicationSourcesProvider, std::make_shared<DesktopApplicationSources>());
  }
};

// Both reads start before either is awaited, so the second must join the first's build. Equal
// non-null pointers show that one UserPreferences was made.
QCoro::Task<bool> twoReadersShareOne(ProviderContainer& c) {
  auto a = c.readAsync(userPreferencesProvider);
  auto b = c.readAsync(userPreferencesProvider);
  std::shared_ptr<UserPreferences> first = co_await std::move(a);
  std::shared_ptr<UserPreferences> second = co_await std::move(b);
  co_return first && first.get() == second.get();
}

template <typename T>
QString failureOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const AppError& e) {
    return e.message();
  }
  return {};
}

}  // namespace

TEST(AppProviders, EachServiceIsBuiltOnceAndShared) {
  Fixture f;
  EXPECT_TRUE(runTask(twoReadersShareOne(f.c)));
  // Reading the fetcher builds its dependencies, and a second read returns the same object.
  auto fetcher = runTask(f.c.readAsync(subscriptionFetcherProvider));
  EXPECT_EQ(runTask(f.c.readAsync(subscriptionFetcherProvider)).get(), fetcher.get());
  // The whole HTTP stack below it was built on the way, once.
  EXPECT_TRUE(f.c.isBuilt(&httpClientProvider));
  EXPECT_TRUE(f.c.isBuilt(&coreProxyAuthProvider));
  // The synchronous read() also returns the cached instance.
  EXPECT_EQ(f.c.read(dohDnsResolverProvider).get(), f.c.read(dohDnsResolverProvider).get());
}

TEST(AppProviders, AFailingStoreFailsEveryReaderWithTheSameError) {
  Fixture f;
  // The override makes the shared-preferences store throw. Each provider read below depends on it
  // and fails with its message, unchanged.
  f.c.overrideWith(sharedPreferencesProvider, [](ProviderContainer&) -> QCoro::Task<std::shared_ptr<KeyValueStore>> {
    throw AppError(QStringLiteral("settings unreadable"));
    co_return std::shared_ptr<KeyValueStore>();
  });
  EXPECT_EQ(failureOf(f.c.readAsync(userPreferencesProvider)), QStringLiteral("settings unreadable"));
  EXPECT_EQ(failureOf(f.c.readAsync(subscriptionRepositoryProvider)), QStringLiteral("settings unreadable"));
  EXPECT_EQ(failureOf(f.c.readAsync(coreProxyAuthProvider)), QStringLiteral("settings unreadable"));
}

TEST(AppProviders, RepositoryArrivesWithTheStoredState) {
  Fixture f;
  auto store = std::make_shared<InMemoryKeyValueStore>();
  // A pre-filled in-memory store shows that the repository loads the stored state when it is
  // built.
  store->setInt(subscription_keys::usedBytes, 1234);
  f.c.overrideWithValue(sharedPreferencesProvider, std::static_pointer_cast<KeyValueStore>(store));
  auto repository = runTask(f.c.readAsync(subscriptionRepositoryProvider));
  EXPECT_EQ(repository->state().usedBytes, 1234);
}

TEST(AppProviders, WithoutAnalyticsThePushServiceFailsToo) {
  Fixture f;
  auto clients = std::make_shared<ServiceClients>();
  // With service clients unavailable, reading analytics throws at once, and the push service's
  // asynchronous read also ends in an AppError.
  clients->available = false;
  f.c.overrideWithValue(serviceClientsProvider, clients);
  EXPECT_THROW(f.c.read(analyticsProvider), AppError);
  EXPECT_FALSE(failureOf(f.c.readAsync(pushNotificationsServiceProvider)).isEmpty());
  // The controller's getter reports it as a failure it can catch.
  ControllerServices s = controllerServicesFrom(f.c);
  EXPECT_THROW(s.analytics(), AppError);
}

TEST(AppProviders, LoggerNeedsTheFolderButNotAReadableSecureStore) {
  {
    Fixture f;
    // A failing secure-store read still lets the logger build.
    f.secure->setReadBehaviour(FakeSecureStore::Behaviour::fail);
    EXPECT_TRUE(runTask(f.c.readAsync(diagnosticsLoggerProvider)));
  }
  {
    Fixture f;
    // An AppPaths with no root makes the logger fail with exactly this message.
    f.c.overrideWithValue(appPathsProvider, std::make_shared<AppPaths>());
    EXPECT_EQ(failureOf(f.c.readAsync(diagnosticsLoggerProvider)),
              QStringLiteral("Application support folder not available"));
  }
}

TEST(AppProviders, TheControllerStartsOverTheProviders) {
  Fixture f;
  auto store = std::make_shared<InMemoryKeyValueStore>();
  store->setBool(controller_keys::onboardingSeen, true);
  f.c.overrideWithValue(sharedPreferencesProvider, std::static_pointer_cast<KeyValueStore>(store));
  // The notifier is shared between reads. Its status starts at loading and changes asynchronously,
  // so the test waits for it to leave that state.
  auto notifier = f.c.read(profileNotifierProvider);
  EXPECT_EQ(f.c.read(profileNotifierProvider).get(), notifier.get());
  ASSERT_TRUE(spinUntil([&] { return notifier->status() != ProfileNotifier::Status::loading; }));
  EXPECT_EQ(notifier->status(), ProfileNotifier::Status::ready);
  // The stored onboardingSeen flag reaches the notifier's state, and the auth notifier reports
  // signed in.
  EXPECT_TRUE(notifier->state().onboardingSeen);
  EXPECT_TRUE(f.c.read(authNotifierProvider)->isSignedIn());
  // Let the warm-up finish before the container goes.
  spinUntil([&] { return f.c.isBuilt(&regionHealthReporterProvider); }, std::chrono::seconds(5));
}

// The controller's application list comes from the host's desktop entries; with
// none it keeps its fixed list.
TEST(AppProviders, TheControllerListsTheDesktopEntriesApplications) {
  struct Case {
    const char* name;
    bool withEntry;
    QList<AppInfo> expected;
  };
  const Case cases[] = {
      {"an entry", true, {{QStringLiteral("fixture-editor"), QStringLiteral("Fixture Editor")}}},
      {"no entries", false, ProfileNotifier::fallbackApps()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The first case gives a temporary applications folder one desktop entry. Its Exec points at
    // an owner-executable script, followed by the %F field code.
    const QString apps = f.dir.file(QStringLiteral("applications"));
    QDir().mkpath(apps);
    if (c.withEntry) {
      const QString program = f.dir.file(QStringLiteral("fixture-editor"));
      writeAll(program, "#!/bin/true\n");
      QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
      writeAll(QDir(apps).filePath(QStringLiteral("editor.desktop")),
               ("[Desktop Entry]\nType=Application\nName=Fixture Editor\nExec=" + program + " %F\n").toUtf8());
    }
    // This replaces the Fixture's empty sources with just this folder, so with no entry the
    // notifier keeps its fixed fallback list.
    f.c.overrideWithValue(applicationSourcesProvider,
                          std::make_shared<DesktopApplicationSources>(DesktopApplicationSources{{apps}, {}}));
    auto notifier = f.c.read(profileNotifierProvider);
    ASSERT_TRUE(spinUntil([&] { return notifier->state().availableApps == c.expected; }));
    // After the first load, an explicit reload must produce the same list.
    runTask(notifier->reloadAvailableApps());
    EXPECT_EQ(notifier->state().availableApps, c.expected);
    spinUntil([&] { return f.c.isBuilt(&regionHealthReporterProvider); }, std::chrono::seconds(5));
  }
}

TEST(AppProvidersSecureStore, AStartWithoutTheKeychainSaysSoInTheDiagnosticsLog) {
  // For a keychain that answers the probe key and for one that hangs on it, StartSecureStore opens
  // over it with a file-backed store and two time limits. Only the hanging keychain leaves the
  // notice in the diagnostics log.
  for (const bool keychainAnswers : {true, false}) {
    SCOPED_TRACE(keychainAnswers);
    Fixture f;
    auto keychain = std::make_shared<FakeSecureStore>();
    keychain->setReadBehaviour(StartSecureStore::probeKey(),
                               keychainAnswers ? FakeSecureStore::Behaviour::answer : FakeSecureStore::Behaviour::hang);
    auto file = std::make_shared<FileSecureStore>(f.dir.file(FileSecureStore::defaultFileName()));
    std::shared_ptr<SecureStore> secure = runTask(StartSecureStore::open(keychain, file, std::chrono::milliseconds(50),
                                                                         std::chrono::seconds(1)));
    f.c.overrideWithValue(secureStorageProvider, secure);
    auto logger = runTask(f.c.readAsync(diagnosticsLoggerProvider));
    const QString log = runTask(logger->formattedLog());
    EXPECT_EQ(log.contains(QStringLiteral("The keychain did not answer at start")), !keychainAnswers) << log.toStdString();
  }
}

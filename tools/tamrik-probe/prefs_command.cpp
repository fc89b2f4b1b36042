#include <QTextStream>

#include "platform/app_paths.h"
#include "platform/json_file_key_value_store.h"
#include "platform/keychain_secure_store.h"
#include "probe_commands.h"
#include "servers/preferences/user_preferences.h"

namespace {

// Shows the stored core-proxy credentials without revealing them: the user name
// and only the password's length. Nothing is generated when none are stored.
QCoro::Task<int> printCredentials() {
  const tamrik::AppPaths paths = tamrik::AppPaths::fromSystem();
  auto secure = co_await tamrik::makeSecureStore(paths);
  tamrik::UserPreferences prefs(tamrik::JsonFileKeyValueStore::open(paths), std::move(secure));
  const auto user = co_await prefs._getSecureString(tamrik::prefs_keys::coreProxyUser);
  const auto password = co_await prefs._getSecureString(tamrik::prefs_keys::coreProxyPassword);
  QTextStream out(stdout);
  out << "user: " << (user ? *user : QStringLiteral("(none stored)")) << "\n";
  out << "password length: " << (password ? QString::number(password->size()) : QStringLiteral("(none stored)"))
      << "\n";
  co_return (user && password) ? 0 : 1;
}

// Whether the stored subscription list (the one a start downloads again) holds
// the address: "stored" (status 0) or "not stored" (status 1), and how many
// addresses it holds.
QCoro::Task<int> printSubscriptionStored(QString address) {
  const tamrik::AppPaths paths = tamrik::AppPaths::fromSystem();
  auto secure = co_await tamrik::makeSecureStore(paths);
  tamrik::UserPreferences prefs(tamrik::JsonFileKeyValueStore::open(paths), std::move(secure));
  const QStringList urls = co_await prefs.getSubscriptionUrls();
  const bool stored = urls.contains(address.trimmed());
  QTextStream(stdout) << (stored ? "stored" : "not stored") << " (" << urls.size() << " stored)\n";
  co_return stored ? 0 : 1;
}

int runPrefs(const QStringList& args) {
  if (args == QStringList{QStringLiteral("credentials")}) return tamrik::probe::runToExit(printCredentials());
  if (args.size() == 2 && args.first() == QStringLiteral("subscription"))
    return tamrik::probe::runToExit(printSubscriptionStored(args.at(1)));
  return tamrik::probe::usageError(QStringLiteral("prefs"));
}

const tamrik::probe::Registration prefsCommand(
    QStringLiteral("prefs"), QStringLiteral("credentials | subscription ADDRESS"),
    QStringLiteral("the stored core-proxy user and the password's length; whether a subscription address is stored"),
    runPrefs);

}  // namespace

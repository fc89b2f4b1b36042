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

int runPrefs(const QStringList& args) {
  if (args != QStringList{QStringLiteral("credentials")}) return tamrik::probe::usageError(QStringLiteral("prefs"));
  return tamrik::probe::runToExit(printCredentials());
}

const tamrik::probe::Registration prefsCommand(
    QStringLiteral("prefs"), QStringLiteral("credentials"),
    QStringLiteral("the stored core-proxy user and the password's length"),
    runPrefs);

}  // namespace

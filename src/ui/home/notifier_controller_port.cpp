/*
 * Adapts the application's ProfileNotifier to the pages' ControllerPort by forwarding its signals
 * and passing each call through, so a port whose notifier is absent or destroyed returns an
 * initial state, an empty value or a failed import instead. Results of the two user-started
 * imports are reworded in the user's language where a translated text exists. Subscription server
 * ids read from preferences are cached until the notifier reports a store write, and a write
 * counter keeps a read that such a write overtook from being cached. Coroutines hold a guarded
 * pointer to the port and check it after each await, because the port can be destroyed while a
 * read is pending.
 */
#include "ui/home/notifier_controller_port.h"

#include "app/l10n/app_localizations.h"
#include "common/async.h"
#include "common/errors.h"
#include "engine/controller/road/import_text.h"
#include "platform/write_refusals.h"

namespace tamrik::ui {

// Successes pass through untouched. A failure is reworded only when its message equals one of the
// listed texts exactly; for example, a message equal to kDownloadDamaged becomes the
// "common.subscription_damaged" text for languageCode. Any other failure keeps the import's own
// wording.
ImportResult importResultInLanguage(ImportResult result, const QString& languageCode) {
  if (result.success) return result;
  // The failures that have a text in every language; the others stay as the
  // import words them.
  const struct {
    // A reference, so each row compares against the constant itself.
    const QString& text;
    const char* key;
  } translated[] = {
      {controller::import_text::kSubscriptionTooLarge, "common.subscription_too_large"},
      {controller::import_text::kSubscriptionTooLargeUnpacked, "common.subscription_too_large_unpacked"},
      {controller::import_text::kDownloadDamaged, "common.subscription_damaged"},
      {kWriteRefusedText, "common.write_refused"},
  };
  // The first matching row wins and the loop stops there.
  for (const auto& row : translated) {
    if (result.message == row.text) {
      result.message = AppLocalizations::forLanguageCode(languageCode).t(QString::fromLatin1(row.key));
      break;
    }
  }
  return result;
}

namespace {

ImportResult inUsersLanguage(ImportResult result, const ProfileUiState& state) {
  // Takes the language code stored in the profile, or an empty code when the state has no profile
  // yet.
  return importResultInLanguage(std::move(result), state.profile ? state.profile->languageCode : QString());
}

}  // namespace

NotifierControllerPort::NotifierControllerPort(ProfileNotifier* notifier, QObject* parent)
    : ControllerPort(parent), m_notifier(notifier) {
  if (m_notifier) {
    // Signals are forwarded only when a notifier was given at construction; a port built without
    // one never emits them.
    connect(m_notifier, &ProfileNotifier::stateChanged, this, &ControllerPort::stateChanged);
    // A failed start-up publishes nothing; the pages still learn of it.
    connect(m_notifier, &ProfileNotifier::statusChanged, this, &ControllerPort::stateChanged);
    connect(m_notifier, &ProfileNotifier::subscriptionStoresChanged, this, [this] {
      // Dropping the cache and bumping the counter together means a read already under way in
      // subscriptionStores sees the write and does not keep what it read.
      m_serverIds.reset();
      ++m_storesWrites;
      emit subscriptionStoresChanged();
    });
    connect(m_notifier, &ProfileNotifier::coreStopped, this,
            [this](const std::optional<QString>& line) { emit coreStopped(line.value_or(QString())); });
  }
}

ProfileUiState NotifierControllerPort::state() const {
  return m_notifier ? m_notifier->state() : ProfileUiState::initial();
}

// True only once the notifier exists and has published a value.
bool NotifierControllerPort::hasState() const { return m_notifier && m_notifier->value().has_value(); }

QCoro::Task<> NotifierControllerPort::whenImportReady() {
  if (!m_notifier) co_return;
  // The warm-up reads its four services one after another, each within this limit.
  const auto limit = m_notifier->limits().warmUpStep * 4;
  co_await m_notifier->whenWarmedUp(limit);
}

QCoro::Task<std::optional<QString>> NotifierControllerPort::toggleConnection() {
  if (!m_notifier) co_return std::nullopt;
  auto result = co_await m_notifier->toggleConnection();
  co_return result;
}

QCoro::Task<ImportResult> NotifierControllerPort::importVlessSourceDetailed(QString source, ImportMode mode) {
  // Taken before the await, because the port can be destroyed while the notifier imports.
  QPointer<NotifierControllerPort> self(this);
  if (!m_notifier) co_return ImportResult{false, QStringLiteral("Import failed")};
  auto result = co_await m_notifier->importVlessSourceDetailed(std::move(source), mode);
  // If the port or the notifier is gone, the result comes back untranslated.
  if (!self || !m_notifier) co_return result;
  ImportResult shown = inUsersLanguage(std::move(result), m_notifier->state());
  co_return shown;
}

QCoro::Task<ImportResult> NotifierControllerPort::importAtStart(QString source) {
  // Unlike the other imports, this one sweeps only the selected servers, and its message stays in
  // the controller's wording.
  if (!m_notifier) co_return ImportResult{false, QStringLiteral("Import failed")};
  auto result = co_await m_notifier->importVlessSourceDetailed(std::move(source), ImportMode::add,
                                                               ProfileNotifier::ImportSweep::selectedOnly);
  co_return result;
}

QCoro::Task<ImportResult> NotifierControllerPort::importFromClipboard(ImportMode mode) {
  QPointer<NotifierControllerPort> self(this);
  if (!m_notifier) co_return ImportResult{false, QStringLiteral("Import failed")};
  auto result = co_await m_notifier->importFromClipboard(mode);
  if (!self || !m_notifier) co_return result;
  ImportResult shown = inUsersLanguage(std::move(result), m_notifier->state());
  co_return shown;
}

QCoro::Task<> NotifierControllerPort::clearPendingImport() {
  if (m_notifier) co_await m_notifier->clearPendingImport();
}

QCoro::Task<std::shared_ptr<UserPreferences>> NotifierControllerPort::preferences() {
  std::shared_ptr<UserPreferences> prefs;
  // An empty pointer when there is no notifier or no preferences facade, and callers treat that as
  // nothing stored.
  if (!m_notifier || !m_notifier->services().userPreferences) co_return prefs;
  const auto limit = m_notifier->limits().userPreferencesRead;
  auto facadeTask = m_notifier->services().userPreferences();
  prefs = co_await withTimeout(std::move(facadeTask), limit);
  co_return prefs;
}

QCoro::Task<QMap<QString, QStringList>> NotifierControllerPort::subscriptionServerIds() {
  QMap<QString, QStringList> ids;
  QPointer<NotifierControllerPort> self(this);
  std::shared_ptr<UserPreferences> prefs = co_await preferences();
  // Any missing piece yields an empty map rather than a failure.
  if (!self || !prefs || !m_notifier) co_return ids;
  const auto limit = m_notifier->limits().userPreferencesRead;
  auto readTask = prefs->getSubscriptionServerIds();
  const auto stored = co_await withTimeout(std::move(readTask), limit);
  for (const auto& [key, list] : stored) ids.insert(key, list);
  co_return ids;
}

QCoro::Task<SubscriptionStores> NotifierControllerPort::subscriptionStores() {
  SubscriptionStores stores;
  // The port can go (its page's owner with it) while a read is under way.
  QPointer<NotifierControllerPort> self(this);
  std::shared_ptr<UserPreferences> prefs = co_await preferences();
  if (!self || !prefs || !m_notifier) co_return stores;
  const auto limit = m_notifier->limits().userPreferencesRead;
  // A cached copy skips parsing the stored ids again.
  if (m_serverIds) {
    stores.serverIds = *m_serverIds;
  } else {
    // The write counter is snapshotted before the read so that a write landing during the await
    // can be detected afterwards.
    const quint64 writes = m_storesWrites;
    auto idsTask = prefs->getSubscriptionServerIds();
    stores.serverIds = co_await withTimeout(std::move(idsTask), limit);
    if (!self) co_return stores;
    // A read that a write overtook is not kept.
    // A read that a write overtook is not kept, nor an empty one (cheap to read
    // again, and what a read that went wrong gives).
    if (writes == m_storesWrites && !stores.serverIds.isEmpty()) m_serverIds = stores.serverIds;
  }
  // The meta is read every time and is never cached.
  if (!self || !m_notifier) co_return stores;
  auto metaTask = prefs->getSubscriptionMeta();
  stores.meta = co_await withTimeout(std::move(metaTask), limit);
  co_return stores;
}

QCoro::Task<> NotifierControllerPort::refreshServerPingsFor(QStringList serverIds, bool background) {
  // The notifier takes the flag twice, once negated: a foreground refresh passes true then false,
  // and a background one passes false then true.
  if (m_notifier) co_await m_notifier->refreshServerPingsFor(std::move(serverIds), !background, background);
}

bool NotifierControllerPort::startFailed() const {
  // Only an explicit failed status counts; a port with no notifier reports no failure.
  return m_notifier && m_notifier->status() == ProfileNotifier::Status::failed;
}

std::optional<QString> NotifierControllerPort::buildError() const {
  // There is no build error unless the start failed, so a stale error is not shown after a later
  // start succeeds.
  if (!startFailed()) return std::nullopt;
  return m_notifier->buildError();
}

// This and the setters below pass straight to the notifier and complete at once when it is gone.
QCoro::Task<> NotifierControllerPort::setMapMode(bool value) {
  if (m_notifier) co_await m_notifier->setMapMode(value);
}

QCoro::Task<> NotifierControllerPort::setOnboardingSeen() {
  if (m_notifier) co_await m_notifier->setOnboardingSeen();
}

QCoro::Task<> NotifierControllerPort::setConnectionRunMode(ConnectionRunMode mode) {
  if (m_notifier) co_await m_notifier->setConnectionRunMode(mode);
}

QCoro::Task<> NotifierControllerPort::selectServer(Server server) {
  if (m_notifier) co_await m_notifier->selectServer(std::move(server));
}

QCoro::Task<> NotifierControllerPort::setTelegramBypassIp(QString ip) {
  if (m_notifier) co_await m_notifier->setTelegramBypassIp(std::move(ip));
}

QCoro::Task<> NotifierControllerPort::setTelegramBypassPort(int port) {
  if (m_notifier) co_await m_notifier->setTelegramBypassPort(port);
}

QCoro::Task<> NotifierControllerPort::setVpnIncludedDomains(QStringList domains) {
  if (m_notifier) co_await m_notifier->setVpnIncludedDomains(std::move(domains));
}

QCoro::Task<> NotifierControllerPort::setVpnExcludedDomains(QStringList domains) {
  if (m_notifier) co_await m_notifier->setVpnExcludedDomains(std::move(domains));
}

QCoro::Task<> NotifierControllerPort::setAppBypassMode(AppBypassMode mode) {
  if (m_notifier) co_await m_notifier->setAppBypassMode(mode);
}

QCoro::Task<> NotifierControllerPort::toggleAppExclusion(QString appId) {
  if (m_notifier) co_await m_notifier->toggleAppExclusion(std::move(appId));
}

QCoro::Task<> NotifierControllerPort::toggleAppPrioritization(QString appId) {
  if (m_notifier) co_await m_notifier->toggleAppPrioritization(std::move(appId));
}

QCoro::Task<> NotifierControllerPort::reloadAvailableApps() {
  if (m_notifier) co_await m_notifier->reloadAvailableApps();
}

}  // namespace tamrik::ui

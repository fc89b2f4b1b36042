// Subscription import: account-portal resolution, download, replacing the
// servers, storing the address, ids and metadata, and the clipboard and
// pending-import ways in.
#include <QPointer>

#include "common/async.h"
#include "common/errors.h"
#include "common/off_thread.h"
#include "common/text.h"
#include "engine/controller/profile_notifier.h"
#include "engine/controller/road/import_text.h"
#include "engine/controller/road/managed_links.h"
#include "engine/controller/road/portal_exchange.h"
#include "engine/controller/road/server_choice.h"
#include "platform/heap_tuning.h"
#include "platform/write_refusals.h"
#include "servers/subscription/vless_subscription_fetcher.h"

namespace tamrik {

using namespace controller;

const ManagedLinks& ProfileNotifier::_links() {
  if (!m_links) m_links = std::make_shared<ManagedLinks>(m_services.settings.serviceHosts);
  return *m_links;
}

QCoro::Task<QString> ProfileNotifier::_resolveImportSource(QString source) {
  const QString cleaned = _cleanUrlCandidate(source);
  const auto url = parseAddress(cleaned);
  const QString scheme = url ? url->scheme().toLower() : QString();
  if (!url || (scheme != u"https" && scheme != u"http")) co_return cleaned;
  const ManagedLinks& links = _links();
  if (links.isPortalHost(url->host())) {
    if (const auto link = links._extractPortalAuthLink(*url)) {
      std::shared_ptr<AppHttpClientProvider> http;
      if (m_services.httpClient) {
        auto task = m_services.httpClient();
        http = co_await std::move(task);
      }
      QString base = m_services.settings.portalApiBase;
      if (base.isEmpty()) base = QStringLiteral("https://") + links.hosts().portalHost;
      QPointer<ProfileNotifier> self(this);
      PortalExchange exchange(links, base, http, [self](QString access, std::optional<QString> refresh) -> QCoro::Task<> {
        if (!self || !self->_userPreferences) co_return;
        std::shared_ptr<UserPreferences> facade = self->_userPreferences;
        co_await facade->saveAuthTokens(access, refresh);
      });
      QString resolved = co_await exchange._resolvePortalAuthImportUrl(*link);
      co_return resolved;
    }
    if (ManagedLinks::genericPortalPaths().contains(ManagedLinks::_normalizePortalPath(*url)))
      throw AppError(portal_text::kGenericPage);
  }
  co_return cleaned;
}

QCoro::Task<ImportResult> ProfileNotifier::importVlessSourceDetailed(QString source, ImportMode mode,
                                                                    ImportSweep sweep) {
  QPointer<ProfileNotifier> self(this);
  co_await whenReady(m_services.limits.firstStateWait);
  if (!self) co_return ImportResult{false, import_text::kImportFailed};
  // The whole import is bounded: a server that trickles its answer must not keep
  // the import (and the screens' import buttons) waiting for ever. A download
  // that finishes after the limit is dropped, not published.
  auto expired = std::make_shared<bool>(false);
  ImportResult result;
  try {
    auto inner = _importUnbounded(source, mode, expired, sweep);
    auto bounded = withTimeout(std::move(inner), m_services.limits.importOverall);
    result = co_await std::move(bounded);
  } catch (const TimeoutError&) {
    *expired = true;
    if (self) _log(DiagnosticsLogLevel::warn, QStringLiteral("Import timed out"));
    result = ImportResult{false, import_text::kDownloadFailed};
  } catch (...) {
    result = ImportResult{false, _normalizeImportErrorMessage(errorTextForm(std::current_exception()))};
  }
  co_return result;
}

QCoro::Task<ImportResult> ProfileNotifier::_importUnbounded(QString source, ImportMode mode,
                                                            std::shared_ptr<bool> expired, ImportSweep sweep) {
  QPointer<ProfileNotifier> self(this);
  std::exception_ptr failure;
  ImportResult result;
  try {
    // 1-3: resolve, accept only http(s), normalise.
    const QString address = co_await _resolveImportSource(source);
    if (!self) throw AppError(import_text::kImportFailed);
    if (!_isHttpUrl(address)) {
      result = ImportResult{false, import_text::kOnlySubscriptionLinks};
    } else {
      const QString download = _links()._normalizeManagedSubscriptionUrl(address).value_or(address);
      const QString storageKey = _cleanUrlCandidate(download);

      // 4-7: download and parse.
      if (!_subscriptionFetcher) throw AppError(import_text::kFetcherNotAvailable);
      std::shared_ptr<VlessSubscriptionFetcher> fetcher = _subscriptionFetcher;
      _log(DiagnosticsLogLevel::info, QStringLiteral("Import started: ") + redactUrl(download));
      SubscriptionFetchResult fetched = co_await fetcher->fetch(download, false);
      if (!self || *expired) throw AppError(import_text::kDownloadFailed);
      const VlessSubscriptionPayload& payload = fetched.payload;
      // The metadata is read once per download: only a payload whose body the
      // fetcher has not read for it is read here.
      const std::optional<SubscriptionMeta> meta =
          payload.meta || payload.metaRead ? payload.meta : fetcher->extractMetaFromPayload(payload.body);
      // The fetcher has parsed the body (once); an empty list means it holds none.
      if (fetched.servers.isEmpty()) throw AppError(import_text::kNoValidServers);
      // Each walks every server (or the whole body): for many servers a worker
      // does them, and the window thread only takes the results over.
      struct Normalised {
        QList<Server> imported;
        QList<Server> list;
        QStringList ids;
        QString body;  // trimmed
        QString digest;  // the trimmed body's, to tell an unchanged body from the stored one
      };
      std::function<Normalised()> normalise = [servers = std::move(fetched.servers), body = payload.body]() mutable {
        Normalised out;
        out.imported = _normalizeImportedServers(std::move(servers));
        // That leaves one server per id, which a merge by id gives back as it
        // is: the list shown is the list imported, not indexed a second time.
        out.list = out.imported;
        out.ids.reserve(out.imported.size());
        for (const Server& s : std::as_const(out.imported)) out.ids.append(s.id);
        out.body = trimText(body);
        out.digest = UserPreferences::payloadDigest(out.body);
        return out;
      };
      auto normalising = runOffThread(std::move(normalise));
      Normalised normalised = co_await std::move(normalising);
      if (!self || *expired) throw AppError(import_text::kImportFailed);
      const QList<Server>& imported = normalised.imported;

      // Added beside other subscriptions, the list keeps their servers: this
      // subscription's earlier ones (by their stored ids) make room for the new.
      const bool replace = mode == ImportMode::replace && !storageKey.isEmpty();
      std::optional<QStringList> earlierIds;
      {
        const ProfileUiState now = _state();
        const QStringList stored = now.profile->subscriptionUrls;
        const bool others = std::any_of(stored.cbegin(), stored.cend(),
                                        [&storageKey](const QString& url) { return url != storageKey; });
        if (!replace && others && !now.mapServers.isEmpty() && _userPreferences) {
          std::shared_ptr<UserPreferences> facade = _userPreferences;
          SubscriptionServerIdsMap ids = co_await facade->getSubscriptionServerIds();
          if (!self || *expired) throw AppError(import_text::kImportFailed);
          earlierIds = ids.value(storageKey).value_or(QStringList());
        }
      }

      // 9-13: one publication, built from the state as it is now.
      const ProfileUiState state = _state();
      const QList<Server> list =
          earlierIds ? listWithImported(state.mapServers, *earlierIds, imported) : normalised.list;
      QStringList urls = replace ? QStringList{storageKey} : state.profile->subscriptionUrls;
      if (!storageKey.isEmpty() && !urls.contains(storageKey)) urls.append(storageKey);
      // A refresh of the list keeps the user's pick while its server is still
      // there; otherwise the first imported server is selected, marked as the
      // import's choice (the field is true after an import, false after a pick).
      ImportSelection selection =
          selectionAfterImport(state.profile->selectedServerId, state.profile->manualServerSelection, list);
      if (selection.selectedServerId != state.profile->selectedServerId.value_or(QString()))
        selection = selectionAfterImport(std::nullopt, true, imported);
      const Profile record = state.profile->copyWith({.selectedServerId = selection.selectedServerId,
                                                      .manualServerSelection = selection.manualServerSelection,
                                                      .savedServers = list,
                                                      .subscriptionUrls = urls});
      _set(state.copyWith({.profile = record, .mapServers = list, .clearPendingImportUrl = true}));
      const std::shared_ptr<const Profile> published = _state().profile;

      // 14: the pending address is done with.
      const std::optional<QString> none;
      co_await _storePendingImport(none);
      if (!self) throw AppError(import_text::kImportFailed);

      // 15: the facade's copies. They land whole or not at all: they go to the
      // store together (the owner-only file writes them in one rewrite), and
      // what they held is read first and put back when any write is refused
      // (a keychain takes each key on its own).
      if (_userPreferences) {
        std::shared_ptr<UserPreferences> facade = _userPreferences;
        const QString body = std::exchange(normalised.body, QString());
        // A refresh that brings the stored body again leaves it alone: megabytes
        // neither rewritten nor read back to be compared or put back.
        bool bodyKept = false;
        if (!body.isEmpty()) {
          const QString digest = normalised.digest;
          bodyKept = co_await facade->holdsLastVlessPayload(digest);
          if (!self) throw AppError(import_text::kImportFailed);
        }
        const bool bodyWritten = !body.isEmpty() && !bodyKept;
        const bool metaWritten = !storageKey.isEmpty() && (meta || replace);
        QStringList touched;
        if (bodyWritten) touched << prefs_keys::vlessLastPayload << prefs_keys::vlessLastPayloadDigest;
        touched << prefs_keys::vlessLastUrl;
        if (!storageKey.isEmpty()) touched << prefs_keys::subscriptionServerIds;
        if (metaWritten) touched << prefs_keys::subscriptionMeta;
        if (!storageKey.isEmpty()) touched << prefs_keys::subscriptionUrls;
        SecureSnapshot before = co_await facade->snapshotSecure(touched);
        if (!self) throw AppError(import_text::kImportFailed);

        SubscriptionImportWrite write;
        if (bodyWritten) {
          write.body = body;
          write.digest = normalised.digest;
        }
        write.lastUrl = storageKey;
        write.address = storageKey;
        write.urls = urls;
        write.ids = normalised.ids;
        write.alone = replace;
        if (metaWritten) {
          // Replacing keeps only this address's entry (an earlier import of
          // the same address still fills what the new metadata leaves out).
          const std::optional<SubscriptionMeta> fresh = meta;
          write.meta = [storageKey, fresh, replace](SubscriptionMetaMap& map) {
            const std::optional<SubscriptionMeta> stored = map.value(storageKey);
            if (replace) map = SubscriptionMetaMap();
            if (fresh) {
              map.insert(storageKey, mergeImportedMeta(*fresh, stored));
            } else if (stored) {
              map.insert(storageKey, *stored);
            }
          };
        }
        std::exception_ptr refused;
        try {
          co_await facade->saveSubscriptionImport(std::move(write));
        } catch (...) {
          refused = std::current_exception();
        }
        if (refused) {
          // Every key goes back to what it held, and so does the list on
          // screen and its stored record, unless something newer replaced it.
          co_await facade->restoreSecure(std::move(before));
          if (self) {
            const ProfileUiState now = _state();
            if (now.profile == published) {
              _set(now.copyWith({.profile = *state.profile, .mapServers = state.mapServers}));
            }
          }
          std::rethrow_exception(refused);
        }
      }
      if (!self) throw AppError(import_text::kImportFailed);
      emit subscriptionStoresChanged();
      // The body, its decodings and the stores' texts are gone by now.
      giveFreeHeapBackSoon();

      // 16: traffic and expiry.
      const ImportTraffic traffic = importTraffic(payload.remoteInfo, meta, *m_services.clock);
      if (traffic.any() && _subscriptionRepository) {
        std::shared_ptr<SubscriptionRepository> repository = _subscriptionRepository;
        co_await repository->applyRemoteInfo(traffic.expiryMs, traffic.totalBytes, traffic.usedBytes);
      }
      if (!self) throw AppError(import_text::kImportFailed);

      // 17-19.
      if (_analytics) {
        fireAndForget(_analytics->logSubscriptionImported(int(imported.size()), source.startsWith(u"tamrik://")));
      }
      if (sweep == ImportSweep::everyServer) {
        fireAndForget(refreshServerPings());
      } else {
        fireAndForget(refreshServerPingsFor(QStringList{imported.first().id}, false, true));
      }
      _log(DiagnosticsLogLevel::info, QStringLiteral("Imported ") + QString::number(imported.size()) +
                                          QStringLiteral(" server(s) from ") + redactUrl(download));
      result = ImportResult{true, import_text::imported(int(imported.size()))};
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString text = errorTextForm(failure);
    if (self) _log(DiagnosticsLogLevel::warn, QStringLiteral("Import failed"), redactUrlsInText(text));
    result = ImportResult{false, _normalizeImportErrorMessage(text)};
  }
  co_return result;
}

QCoro::Task<ImportResult> ProfileNotifier::importFromClipboard(ImportMode mode) {
  const QString text = trimText(m_services.clipboardText ? m_services.clipboardText() : QString());
  if (text.isEmpty()) co_return ImportResult{false, import_text::kClipboardEmpty};
  std::optional<QString> address = _links()._extractRemoteSubscriptionUrl(text);
  if (!address) address = _extractFirstHttpUrl(text);
  if (!address) co_return ImportResult{false, import_text::kClipboardNoLink};
  const QString target = *address;
  ImportResult result = co_await importVlessSourceDetailed(target, mode);
  co_return result;
}

QCoro::Task<> ProfileNotifier::setPendingImportUrl(QString url) {
  StateChange change = [url](const ProfileUiState& s) -> std::optional<ProfileUiState> {
    return s.copyWith({.pendingImportUrl = url});
  };
  co_await _publishAfterStart(std::move(change));
  const std::optional<QString> stored = url;
  co_await _storePendingImport(stored);
}

QCoro::Task<> ProfileNotifier::consumePendingImport() {
  QPointer<ProfileNotifier> self(this);
  co_await whenReady(m_services.limits.firstStateWait);
  if (!self) co_return;
  const std::optional<QString> pending = _state().pendingImportUrl;
  if (!pending) co_return;
  const QString address = *pending;
  co_await importVlessSourceDetailed(address);
}

}  // namespace tamrik

/*
 * Downloads a remote configuration document, checks it and writes what it holds into the user's
 * preferences. run() is the entry point. It checks the source address, and _fetchRemoteConfigText
 * rewrites it to the configured Drive host and downloads it. A JSON object is handed to
 * _applyRemoteConfig, which applies the subscription list, refresh interval, forced refresh and
 * forced-update fields in that order, checking the cancellation token between steps. The _resolve
 * helpers read each setting through a list of alternative key spellings. Failures are logged as
 * warnings and make run() answer false.
 */
#include "app/workers/google_drive_remote_config_worker.h"

#include <QDateTime>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>
#include <limits>

#include "app/l10n/text_form.h"
#include "app/update/drive_links.h"
#include "app/workers/worker_support.h"
#include "common/text.h"
#include "servers/network/http_errors.h"

namespace tamrik {

namespace {

// Each list holds alternative spellings of one setting, tried in order; the first key with a
// usable value wins.
const char* const kSingleUrlKeys[] = {"subscriptionUrl", "subscription_url", "subscriptionURL"};
const char* const kUrlListKeys[] = {"subscriptionUrls", "subscription_urls"};
const char* const kHoursKeys[] = {"autoRefreshHours", "auto_refresh_hours", "refreshIntervalHours",
                                  "refresh_interval_hours"};
const char* const kMinutesKeys[] = {"autoRefreshMinutes", "auto_refresh_minutes", "refreshIntervalMinutes",
                                    "refresh_interval_minutes"};
const char* const kForceNowKeys[] = {"forceRefreshNow", "force_refresh_now", "forceSubscriptionRefreshNow",
                                     "force_subscription_refresh_now"};
const char* const kForceAtNumberKeys[] = {"forceRefreshAtMs", "force_refresh_at_ms", "forceSubscriptionRefreshAtMs",
                                          "force_subscription_refresh_at_ms"};
const char* const kForceAtTextKeys[] = {"forceRefreshAt", "force_refresh_at", "forceSubscriptionRefreshAt",
                                        "force_subscription_refresh_at"};
const char* const kForceIdKeys[] = {"forceRefreshId", "force_refresh_id", "forceSubscriptionRefreshId",
                                    "force_subscription_refresh_id"};
const char* const kManifestKeys[] = {"forcedUpdateManifestUrl", "forced_update_manifest_url", "autoUpdateManifestUrl",
                                     "auto_update_manifest_url", "updateManifestUrl"};
const char* const kMinVersionKeys[] = {"forcedUpdateMinVersion", "forced_update_min_version", "minVersionName"};

// Returns a shared static null value when the document is not an object or lacks the key. Callers
// can test the result without checking for presence, and the reference stays valid after the call.
const Json& member(const Json& document, const char* key) {
  static const Json none;
  if (!document.is_object()) return none;
  const auto it = document.find(key);
  return it == document.end() ? none : *it;
}

// A value's text form, trimmed; a missing or null value has none.
QString textOf(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return trimText(jsonToQString(value));
  // Non-string values use their JSON text form, so a number 5 reads as "5".
  return trimText(jsonTextForm(value));
}

template <size_t N>
std::optional<QString> firstText(const Json& document, const char* const (&keys)[N]) {
  for (const char* key : keys) {
    const QString text = textOf(member(document, key));
    if (!text.isEmpty()) return text;
  }
  return std::nullopt;
}

// The first key that converts to a number wins, even when that number is 0 or negative. A string
// that does not parse falls through to the next key.
template <size_t N>
std::optional<double> firstNumber(const Json& document, const char* const (&keys)[N]) {
  for (const char* key : keys) {
    if (const auto number = GoogleDriveRemoteConfigWorker::_toDouble(member(document, key))) return number;
  }
  return std::nullopt;
}

std::optional<double> readReal(const QString& text) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// An ISO 8601 date or date-time; a date or time without a zone is local time.
std::optional<qint64> readIsoMoment(QString text) {
  // Rewrites "YYYY-MM-DD hh…" to "YYYY-MM-DDThh…" so Qt's ISO parser accepts a space between date
  // and time. A trailing lowercase z is uppercased for the same reason.
  static const QRegularExpression spaced(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}) (\\d)"));
  text.replace(spaced, QStringLiteral("\\1T\\2"));
  if (text.endsWith(u'z')) text[text.size() - 1] = u'Z';
  // The format with milliseconds is tried first. A bare date falls through to the date-only parse
  // below and means local midnight.
  for (const Qt::DateFormat format : {Qt::ISODateWithMs, Qt::ISODate}) {
    const QDateTime moment = QDateTime::fromString(text, format);
    if (moment.isValid()) return moment.toMSecsSinceEpoch();
  }
  const QDate date = QDate::fromString(text, Qt::ISODate);
  if (date.isValid()) return QDateTime(date, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
  return std::nullopt;
}

// Only literal IP addresses qualify. A host name such as "localhost" makes a null address and is
// refused.
bool isLoopbackHost(const QString& host) {
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

GoogleDriveRemoteConfigWorker::GoogleDriveRemoteConfigWorker(std::shared_ptr<UserPreferences> preferences,
                                                             std::shared_ptr<VlessSubscriptionFetcher> fetcher,
                                                             Logger& logger, RemoteConfigSettings settings,
                                                             const Clock& clock,
                                                             std::shared_ptr<CancellationToken> cancellation)
    : m_preferences(std::move(preferences)),
      m_fetcher(std::move(fetcher)),
      m_logger(logger),
      m_settings(std::move(settings)),
      m_clock(clock),
      m_cancellation(std::move(cancellation)) {}

bool GoogleDriveRemoteConfigWorker::isAcceptedAddress(const QString& address) const {
  const QUrl url(trimText(address), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == u"https") return true;
  return scheme == u"http" && m_settings.allowPlainHttpOnLoopback && isLoopbackHost(url.host());
}

// An empty source means nothing is configured, so the run answers true without any network access.
// An empty body, an HTML page or a non-object JSON value only log a warning and still answer true.
// A refused address, a failed download, invalid JSON or a failure while applying answers false.
QCoro::Task<bool> GoogleDriveRemoteConfigWorker::run() {
  const QString source = trimText(m_settings.sourceUrl);
  if (source.isEmpty()) co_return true;
  bool ok = true;
  try {
    if (!isAcceptedAddress(source)) {
      throw AppError(QStringLiteral("Remote config source must be an https address"));
    }
    const QString text = co_await _fetchRemoteConfigText(source);
    // A run cancelled during the download writes nothing. The throw is caught below and the run
    // answers false.
    throwIfCancelled(m_cancellation);
    const QString trimmed = trimText(text);
    if (trimmed.isEmpty()) {
      m_logger.warn(QStringLiteral("Google Drive remote config is empty"), kTag);
    } else if (trimmed.startsWith(u'<')) {
      m_logger.warn(QStringLiteral("Google Drive remote config returned HTML. Ensure file is public and downloadable."),
                    kTag);
    } else {
      const std::optional<Json> document = parseJson(trimmed);
      if (!document) throw FormatError(QStringLiteral("Remote config is not valid JSON"));
      if (document->is_object()) {
        co_await _applyRemoteConfig(*document);
      } else {
        m_logger.warn(QStringLiteral("Google Drive remote config is not a JSON object"), kTag);
      }
    }
  } catch (...) {
    workers::logFailure(m_logger, DiagnosticsLogLevel::warn, QStringLiteral("Google Drive remote config sync failed"),
                        kTag, std::current_exception());
    ok = false;
  }
  co_return ok;
}

QCoro::Task<QString> GoogleDriveRemoteConfigWorker::_fetchRemoteConfigText(QString address) {
  const QUrl url(_normalizeGoogleDriveDownloadUrl(address), QUrl::StrictMode);
  // The rewritten address is checked again: the download goes to the configured
  // sharing host, which must itself be an https address.
  if (!isAcceptedAddress(url.toString())) {
    throw AppError(QStringLiteral("Remote config source must be an https address"));
  }
  LowLevelHttpClient client(m_settings.connectTimeout, ProxyChoice::platformDefault);
  // Closing the client when the token is cancelled ends a pending get instead of waiting for its
  // limits.
  const OnCancel abort(m_cancellation, [&client] { client.close(); });
  HttpLimits limits;
  limits.connect = m_settings.connectTimeout;
  limits.head = m_settings.receiveTimeout;
  limits.inactivity = m_settings.receiveTimeout;
  // With the defaults this is 10 s + 15 s = 25 s for the whole request.
  limits.overall = m_settings.connectTimeout + m_settings.receiveTimeout;
  limits.maxBodyBytes = m_settings.maxBodyBytes;
  const HeaderList headers = {{"Accept", "application/json,text/plain,*/*"}, {"Cache-Control", "no-cache"}};
  const HttpResponse response = co_await client.get(url, headers, limits);
  client.close();
  // The error names the redacted address as configured, not the rewritten download address.
  if (!response.isSuccess()) throw HttpError(response.status, redactUrl(address));
  co_return decodeUtf8Lenient(response.body);
}

QString GoogleDriveRemoteConfigWorker::_normalizeGoogleDriveDownloadUrl(const QString& address) const {
  return normalizeDriveDownloadUrl(address, m_settings.driveHost);
}

std::optional<QString> GoogleDriveRemoteConfigWorker::_extractGoogleDriveFileId(const QString& address) const {
  return driveFileId(address, m_settings.driveHost);
}

// Each step runs only after a cancellation check, so a cancelled run stops between steps and keeps
// what earlier steps saved.
QCoro::Task<> GoogleDriveRemoteConfigWorker::_applyRemoteConfig(Json document) {
  // 1. The subscription list, and the first subscription's payload.
  QStringList urls;
  // Addresses that fail isAcceptedAddress (plain http, no host) are counted so they can be
  // reported together.
  int refused = 0;
  for (const QString& url : _resolveSubscriptionUrls(document)) {
    if (isAcceptedAddress(url)) {
      urls.append(url);
    } else {
      ++refused;
    }
  }
  if (refused > 0) {
    m_logger.warn(QStringLiteral("Ignored %1 subscription URLs from remote config that are not https").arg(refused),
                  kTag);
  }
  // When no address is accepted, the stored subscription list is left as it was.
  if (!urls.isEmpty()) {
    throwIfCancelled(m_cancellation);
    co_await m_preferences->saveSubscriptionUrls(urls);
    m_logger.info(QStringLiteral("Updated subscription URLs from remote config (%1)").arg(urls.size()), kTag);
    // Only the first accepted subscription's payload is fetched. A failure there is logged and the
    // remaining steps still run, unless the run was cancelled.
    const QString first = urls.first();
    co_await _refreshSubscriptionPayload(first);
  }

  // 2. The refresh interval.
  throwIfCancelled(m_cancellation);
  // A missing interval, or one not above 0, leaves the stored interval unchanged.
  if (const auto hours = _resolveAutoRefreshHours(document); hours && *hours > 0) {
    co_await m_preferences->saveGoogleDriveRemoteConfigIntervalHours(*hours);
  }

  // 3. The forced refresh: a moment reached, or a switch turned on.
  throwIfCancelled(m_cancellation);
  // When any switch key holds a recognisable boolean, the switch decides and the moment keys are
  // not read at all.
  const std::optional<bool> now = _resolveForceRefreshNow(document);
  if (!now) {
    const std::optional<qint64> at = _resolveForceRefreshAtMillis(document);
    if (at && m_clock.nowMs() >= *at) {
      // The event id is stored, so a moment that has passed marks the pending apply once, not on
      // every later run.
      const QString id = _resolveForceRefreshEventId(document, *at);
      const QString last = co_await m_preferences->getGoogleDriveLastForcedRefreshEvent();
      if (last != id) {
        co_await m_preferences->saveGoogleDriveLastForcedRefreshEvent(id);
        co_await m_preferences->markGoogleDrivePendingConfigApply();
      }
    }
  } else {
    // The last switch value is saved on every run and only a false-to-true change marks a pending
    // apply. A switch left on triggers once; turning it off and on again triggers again.
    const bool last = co_await m_preferences->getGoogleDriveLastForceRefreshNow();
    co_await m_preferences->saveGoogleDriveLastForceRefreshNow(*now);
    if (*now && !last) co_await m_preferences->markGoogleDrivePendingConfigApply();
  }

  // 4. and 5. What the forced-update gate reads at start-up.
  throwIfCancelled(m_cancellation);
  // A manifest address goes through the same address check as the subscriptions.
  if (const auto manifest = _resolveForcedUpdateManifest(document)) {
    if (isAcceptedAddress(*manifest)) {
      co_await m_preferences->saveForcedUpdateManifestUrl(*manifest);
    } else {
      m_logger.warn(QStringLiteral("Ignored forced update manifest URL from remote config that is not https"), kTag);
    }
  }
  // The minimum version is saved as the document gives it, with only trimming.
  if (const auto minimum = _resolveForcedUpdateMinVersion(document)) {
    co_await m_preferences->saveForcedUpdateMinVersion(*minimum);
  }
}

QCoro::Task<> GoogleDriveRemoteConfigWorker::_refreshSubscriptionPayload(QString url) {
  std::exception_ptr failure;
  try {
    // A fetch failure is caught below, so it never stops the rest of the document.
    const SubscriptionFetchResult result = co_await m_fetcher->fetch(url, true);
    throwIfCancelled(m_cancellation);
    const QString key = workers::subscriptionKey(url);
    const QString body = trimText(result.payload.body);
    // An empty body keeps the previous payload and its address. The address is stored in its
    // subscriptionKey form, the same key the metadata is filed under.
    if (!body.isEmpty()) {
      co_await m_preferences->saveLastVlessPayload(body);
      co_await m_preferences->saveLastVlessUrl(key);
    }
    if (result.payload.meta) {
      const SubscriptionMeta meta = *result.payload.meta;
      // Made before the wait: GCC 12 destroys a lambda built inside a co_await
      // argument twice.
      std::function<void(SubscriptionMetaMap&)> change = [key, meta](SubscriptionMetaMap& map) {
        map.insert(key, meta);
      };
      co_await m_preferences->updateSubscriptionMeta(std::move(change));
    }
    m_logger.info(QStringLiteral("Fetched managed subscription payload from ") + redactUrl(url), kTag);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancelled run stops here; any other failure leaves the rest of the document to apply.
  throwIfCancelled(m_cancellation);
  workers::logFailure(m_logger, DiagnosticsLogLevel::warn,
                      QStringLiteral("Subscription fetch failed for ") + redactUrl(url), kTag, failure);
}

// The single-address keys are read first, then each list in key order. Values are normalised by
// subscriptionKey and kept in order without duplicates. The "http" prefix test also admits https;
// the stricter scheme check is left to the caller.
QStringList GoogleDriveRemoteConfigWorker::_resolveSubscriptionUrls(const Json& document) {
  QStringList out;
  const auto take = [&out](const Json& value) {
    const QString url = workers::subscriptionKey(textOf(value));
    if (url.startsWith(QLatin1String("http")) && !out.contains(url)) out.append(url);
  };
  for (const char* key : kSingleUrlKeys) take(member(document, key));
  for (const char* key : kUrlListKeys) {
    const Json& list = member(document, key);
    if (!list.is_array()) continue;
    for (const Json& element : list) take(element);
  }
  return out;
}

std::optional<double> GoogleDriveRemoteConfigWorker::_resolveAutoRefreshHours(const Json& document) {
  // The first key that holds a number decides; a number that is not above 0
  // hands over to the minutes.
  if (const auto hours = firstNumber(document, kHoursKeys); hours && *hours > 0) return hours;
  // Minutes become hours; for example, 90 minutes gives 1.5.
  if (const auto minutes = firstNumber(document, kMinutesKeys); minutes && *minutes > 0) return *minutes / 60.0;
  return std::nullopt;
}

// A value that is not a recognisable boolean, such as "maybe" or an object, is skipped for the
// next spelling.
std::optional<bool> GoogleDriveRemoteConfigWorker::_resolveForceRefreshNow(const Json& document) {
  for (const char* key : kForceNowKeys) {
    if (const auto flag = _toBool(member(document, key))) return flag;
  }
  return std::nullopt;
}

std::optional<qint64> GoogleDriveRemoteConfigWorker::_resolveForceRefreshAtMillis(const Json& document) {
  // The numeric keys come first. A number that is not finite or not above 0 falls through to the
  // text keys. Numeric text is normalised like a number, and any other text is read as an ISO
  // moment.
  if (const auto number = firstNumber(document, kForceAtNumberKeys); number && std::isfinite(*number) && *number > 0) {
    return _normalizeEpochMillis(*number);
  }
  const auto text = firstText(document, kForceAtTextKeys);
  if (!text) return std::nullopt;
  if (const auto number = readReal(*text); number && std::isfinite(*number) && *number > 0) {
    return _normalizeEpochMillis(*number);
  }
  return readIsoMoment(*text);
}

QString GoogleDriveRemoteConfigWorker::_resolveForceRefreshEventId(const Json& document, qint64 at) {
  if (const auto id = firstText(document, kForceIdKeys)) return *id;
  // Without an explicit id, the moment itself names the event, so the same moment always yields
  // the same id.
  return QStringLiteral("ts:") + QString::number(at);
}

std::optional<QString> GoogleDriveRemoteConfigWorker::_resolveForcedUpdateManifest(const Json& document) {
  return firstText(document, kManifestKeys);
}

std::optional<QString> GoogleDriveRemoteConfigWorker::_resolveForcedUpdateMinVersion(const Json& document) {
  return firstText(document, kMinVersionKeys);
}

// Strings are trimmed before parsing. Booleans, null, arrays and objects give no number.
std::optional<double> GoogleDriveRemoteConfigWorker::_toDouble(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return readReal(trimText(jsonToQString(value)));
  return std::nullopt;
}

std::optional<bool> GoogleDriveRemoteConfigWorker::_toBool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // An integer that does not fit in 64 bits counts as true.
  if (value.is_number_integer()) return jsonNumberToInt64(value).value_or(1) != 0;
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (std::isnan(number)) return std::nullopt;
    return std::trunc(number) != 0.0;  // 0.5 has the whole part 0
  }
  if (value.is_string()) {
    const QString text = trimText(jsonToQString(value)).toLower();
    // Matching is case-insensitive after trimming; any other text gives no value.
    if (text == u"true" || text == u"1" || text == u"yes" || text == u"on") return true;
    if (text == u"false" || text == u"0" || text == u"no" || text == u"off") return false;
  }
  return std::nullopt;
}

qint64 GoogleDriveRemoteConfigWorker::_normalizeEpochMillis(double value) {
  constexpr double kLimit = 9.2e18;  // inside the 64-bit range
  // NaN also fails this comparison and, not being above 0, clamps to the minimum.
  if (!(std::abs(value) < kLimit)) {
    return value > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
  }
  // llround rounds halves away from zero, so 1.5 becomes 2.
  const qint64 whole = std::llround(value);
  // A whole value from 1 to 99,999,999,999 is taken as seconds and multiplied by 1000; for
  // example, 1,000,000,000 becomes 1,000,000,000,000. Larger values are taken as milliseconds
  // already.
  if (whole < 1 || whole > 99'999'999'999LL) return whole;
  return whole * 1000;
}

}  // namespace tamrik

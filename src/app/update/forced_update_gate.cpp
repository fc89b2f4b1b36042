/*
 * Decides whether the installed build must or may update. The answer comes from a JSON manifest
 * fetched over https (plain http only to a loopback host, when the option allows it), or, when no
 * manifest address is set, from a minimum version kept in preferences. check() fetches, decodes
 * and parses the manifest, then offers an update only for a newer target; a fetch, decode or parse
 * failure gives way to the preference result when that result demands an update. Manifest values
 * are looked up under several alternative keys with tolerant readers for numbers, text and
 * booleans. openStore() hands only https addresses to the launcher, falling back once to the store
 * page.
 */
#include "app/update/forced_update_gate.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include "app/l10n/text_form.h"
#include "app/update/forced_update_preferences.h"
#include "app/update/url_launcher.h"
#include "common/clock.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/text.h"

namespace tamrik {

namespace {

const QString kSource = QStringLiteral("ForcedUpdateGate");

// The document's keys for each value, tried in this order; the first readable one wins.
const char* const kVersionCodeKeys[] = {"minVersionCode",      "min_version_code", "requiredVersionCode",
                                        "required_version_code", "versionCode",      "version_code"};
const char* const kFileIdKeys[] = {"apkFileId", "apk_file_id"};
const char* const kAddressKeys[] = {"apkUrl", "apk_url", "downloadUrl", "download_url", "url"};
const char* const kRequiredKeys[] = {"required",    "isRequired",   "is_required", "mandatory",
                                     "isMandatory", "is_mandatory", "force",       "forced"};
const char* const kVersionNameKeys[] = {"versionName", "version_name"};
const char* const kTitleKeys[] = {"title", "name", "updateTitle", "update_title"};
const char* const kMessageKeys[] = {"message", "description", "notes"};
const char* const kUpdateButtonKeys[] = {"updateButtonText", "update_button_text", "updateText", "update_text"};
const char* const kCancelButtonKeys[] = {"cancelButtonText", "cancel_button_text", "cancelText", "cancel_text"};

// Accepts integers, floats and numeric strings with surrounding spaces trimmed; booleans, null,
// arrays and objects give none.
std::optional<qint64> readWholeNumber(const Json& value) {
  if (value.is_number_integer()) return jsonNumberToInt64(value);
  if (value.is_number_float()) return jsonNumberToInt64(value);  // truncated toward zero
  if (value.is_string()) return parseWholeNumber(trimText(jsonToQString(value)));
  return std::nullopt;
}

// Any JSON value is turned into text. Blank text and the word null, in any case, count as missing,
// so a key holding "null" lets the next key be tried.
std::optional<QString> readText(const Json& value) {
  const QString text = trimText(jsonTextForm(value));
  if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
  return text;
}

// Integers are true when nonzero, and one that jsonNumberToInt64 cannot read counts as true. NaN
// and unrecognised strings give none, so firstReadable moves on to the next key.
std::optional<bool> readBool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return jsonNumberToInt64(value).value_or(1) != 0;
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) return std::nullopt;
    return d != 0.0;
  }
  if (value.is_string()) {
    const QString text = trimText(jsonToQString(value)).toLower();
    if (text == u"true" || text == u"1" || text == u"yes" || text == u"on") return true;
    if (text == u"false" || text == u"0" || text == u"no" || text == u"off") return false;
  }
  return std::nullopt;
}

// Walks the keys in order; a key that is present but unreadable does not stop the search. Example:
// {"required": "maybe", "mandatory": false} skips the first key and yields false.
template <typename T, size_t N, typename Reader>
std::optional<T> firstReadable(const Json& object, const char* const (&keys)[N], Reader read) {
  for (const char* key : keys) {
    const auto found = object.find(key);
    if (found == object.end()) continue;
    if (auto value = read(*found)) return value;
  }
  return std::nullopt;
}

template <size_t N>
std::optional<QString> firstText(const Json& object, const char* const (&keys)[N]) {
  return firstReadable<QString>(object, keys, readText);
}

// Only the literal name localhost, in any case, and loopback IP literals count. No lookup is made,
// so other names that resolve to loopback are refused.
bool isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

}  // namespace

ForcedUpdateGate::ForcedUpdateGate(Logger& logger, const ForcedUpdatePreferences& preferences,
                                   ForcedUpdateGateOptions options)
    : m_logger(logger), m_preferences(preferences), m_options(std::move(options)) {
  // The manifest is fetched directly: neither the core's local proxy nor a system
  // proxy stands between the gate and the answer.
  m_http.setProxy(QNetworkProxy::NoProxy);
  // Redirects are followed only when they do not go from https to http.
  m_http.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// A case-insensitive substring match on known network-error phrases; blank text is never
// transient.
bool ForcedUpdateGate::isLikelyTransientFailureReason(const QString& reason) {
  const QString text = trimText(reason).toLower();
  if (text.isEmpty()) return false;
  static const char* const kMarkers[] = {"timeout",
                                         "timed out",
                                         "failed to connect",
                                         "unable to resolve host",
                                         "no address associated with hostname",
                                         "returned no addresses",
                                         "network is unreachable",
                                         "socketexception"};
  for (const char* marker : kMarkers) {
    if (text.contains(QLatin1String(marker))) return true;
  }
  return false;
}

// Compares the runs of digits as numbers, padding the shorter list with zeros. Examples: "1.10"
// against "1.9" gives 1, "1.2" equals "1.2.0", "v2" equals "2", and a name without digits counts
// as 0. A run too long for 64 bits also counts as 0.
int ForcedUpdateGate::compareVersionNames(const QString& a, const QString& b) {
  static const QRegularExpression nonDigits(QStringLiteral("[^0-9]+"));
  const auto parts = [](const QString& text) {
    QList<qint64> numbers;
    for (const QString& piece : text.split(nonDigits, Qt::SkipEmptyParts)) {
      bool ok = false;
      const qint64 n = piece.toLongLong(&ok);
      numbers.append(ok ? n : 0);
    }
    if (numbers.isEmpty()) numbers.append(0);
    return numbers;
  };
  const auto left = parts(a);
  const auto right = parts(b);
  const qsizetype length = std::max(left.size(), right.size());
  for (qsizetype i = 0; i < length; ++i) {
    const qint64 x = i < left.size() ? left[i] : 0;
    const qint64 y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Gives either the info with an empty failure, or no info and the reason.
ForcedUpdateGate::ParsedManifest ForcedUpdateGate::parseManifest(const QString& text) const {
  const auto document = parseJson(text);
  if (!document) return {std::nullopt, QStringLiteral("Manifest is not valid JSON")};
  if (!document->is_object()) return {std::nullopt, QStringLiteral("Manifest is not a JSON object")};
  const Json& object = *document;

  // A missing, unreadable, zero or negative code rejects the whole manifest, even though check()
  // later compares names instead whenever a version name is present.
  const qint64 versionCode = firstReadable<qint64>(object, kVersionCodeKeys, readWholeNumber).value_or(0);
  if (versionCode < 1) return {std::nullopt, QStringLiteral("minVersionCode is missing or invalid")};

  // A direct address wins over a file id. An id alone becomes a view link, which
  // normalizeDriveDownloadUrl below turns into the download form when the host matches.
  std::optional<QString> address = firstText(object, kAddressKeys);
  if (!address) {
    if (const auto fileId = firstText(object, kFileIdKeys)) address = driveViewUrl(*fileId, m_options.driveHost);
  }
  // readText already trims and rejects blanks, so in practice this catches an address that was
  // never found.
  if (!address || trimText(*address).isEmpty()) return {std::nullopt, QStringLiteral("Update URL is missing")};

  ForcedUpdateInfo info;
  info.versionCode = versionCode;
  info.versionName = firstText(object, kVersionNameKeys);
  info.updateUrl = normalizeDriveDownloadUrl(*address, m_options.driveHost);
  // An absent or unreadable flag makes the update required.
  info.required = firstReadable<bool>(object, kRequiredKeys, readBool).value_or(true);
  info.title = firstText(object, kTitleKeys);
  info.message = firstText(object, kMessageKeys);
  info.updateButtonText = firstText(object, kUpdateButtonKeys);
  info.cancelButtonText = firstText(object, kCancelButtonKeys);
  return {info, QString()};
}

// The stored minimum is compared with the build number when it parses as a whole number, otherwise
// with the installed version name. Example: a minimum of "42" with build 40 gives required, with
// versionCode 42. An empty preference skips the check altogether.
ForcedUpdateCheckResult ForcedUpdateGate::checkFallbackMinVersion() const {
  const QString minimum = trimText(m_preferences.forcedUpdateMinVersion());
  if (minimum.isEmpty()) return {ForcedUpdateCheckStatus::skipped, std::nullopt, std::nullopt};
  const qint64 build = m_options.package.buildNumberValue();
  const auto minimumCode = parseWholeNumber(minimum);
  const bool upToDate = minimumCode ? build >= *minimumCode
                                    : compareVersionNames(m_options.package.versionName, minimum) >= 0;
  if (upToDate) return {ForcedUpdateCheckStatus::upToDate, std::nullopt, std::nullopt};

  ForcedUpdateInfo info;
  // Without a numeric minimum, the code is set one above the installed build.
  info.versionCode = minimumCode.value_or(build + 1);
  info.versionName = minimum;
  info.updateUrl = m_options.storeUrl;
  info.required = true;
  info.title = QStringLiteral("Update Required");
  info.message = QStringLiteral("A newer Tamrik version is required to continue.");
  return {ForcedUpdateCheckStatus::required, info, std::nullopt};
}

// A fallback that is skipped or up to date does not hide the failure; only a required or optional
// fallback replaces it.
ForcedUpdateCheckResult ForcedUpdateGate::fallbackOr(ForcedUpdateCheckResult failure) const {
  auto fallback = checkFallbackMinVersion();
  if (fallback.status == ForcedUpdateCheckStatus::required || fallback.status == ForcedUpdateCheckStatus::optional) {
    return fallback;
  }
  return failure;
}

// Transient failures are logged at info level at most once per transientLogInterval, and repeats
// inside it are not logged at all. Every other failure is warned about each time.
void ForcedUpdateGate::logManifestFetchFailure(const QString& failure) {
  if (isLikelyTransientFailureReason(failure)) {
    const qint64 now = (m_options.clock ? *m_options.clock : SystemClock::instance()).nowMs();
    if (now - m_lastTransientLogMs < m_options.transientLogInterval.count()) return;
    m_lastTransientLogMs = now;
    m_logger.log(DiagnosticsLogLevel::info,
                 QStringLiteral("Update manifest fetch failed (transient network issue; suppressing repeats for 5m)"),
                 kSource, failure);
    return;
  }
  m_logger.warn(QStringLiteral("Update manifest fetch failed"), kSource, failure);
}

// An invalid URL or an empty host is refused. https is always allowed, http only with the option
// on and a loopback host, and every other scheme is refused.
bool ForcedUpdateGate::manifestAddressAllowed(const QUrl& url) const {
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == u"https") return true;
  return scheme == u"http" && m_options.allowPlainHttpOnLoopback && isLoopbackHost(url.host());
}

QCoro::Task<ForcedUpdateCheckResult> ForcedUpdateGate::check() {
  const QString manifestAddress = trimText(m_preferences.forcedUpdateManifestUrl());
  // With no manifest address, the result is the preference check alone.
  if (manifestAddress.isEmpty()) co_return checkFallbackMinVersion();

  // A share link is rewritten to its direct download form before the scheme check. StrictMode
  // makes a malformed address invalid, so it is refused below.
  const QUrl url(normalizeDriveDownloadUrl(manifestAddress, m_options.driveHost), QUrl::StrictMode);
  QString failure;
  QByteArray body;
  if (!manifestAddressAllowed(url)) {
    // The manifest can demand an update that blocks the app and names the address
    // the update button opens, so it is only taken from an authenticated source.
    failure = QStringLiteral("Update manifest address must be an https address");
  } else {
    // Only AppError and std::exception become failure text; any other exception leaves check().
    try {
      body = co_await fetchManifestBody(m_http, url, m_options.fetchLimits);
    } catch (const AppError& e) {
      failure = e.message();
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    }
  }
  // A refused address and a fetch error are both logged through the same throttle and both allow
  // the fallback.
  if (!failure.isEmpty()) {
    logManifestFetchFailure(failure);
    co_return fallbackOr({ForcedUpdateCheckStatus::failed, std::nullopt, failure});
  }

  // The body is decoded leniently and trimmed; an empty manifest falls back without being logged.
  const QString text = trimText(decodeUtf8Lenient(body));
  if (text.isEmpty()) {
    co_return fallbackOr({ForcedUpdateCheckStatus::failed, std::nullopt, QStringLiteral("Empty update manifest")});
  }

  const auto parsed = parseManifest(text);
  if (!parsed.info) {
    m_logger.warn(QStringLiteral("Update manifest parse failed"), kSource, parsed.failure);
    co_return fallbackOr({ForcedUpdateCheckStatus::failed, std::nullopt, parsed.failure});
  }
  const ForcedUpdateInfo& info = *parsed.info;

  // An update is offered only for a newer version: a stale manifest that names
  // the installed version or an older one must not demand a downgrade.
  const QString installedName = trimText(m_options.package.versionName);
  const QString targetName = trimText(info.versionName.value_or(QString()));
  const qint64 installedBuild = m_options.package.buildNumberValue();
  // With a target version name, the names are compared and the code is ignored; without one, the
  // build is compared with the code. Example: installed 1.4.0 at build 140 against versionName
  // 1.4.0 and code 200 gives up to date.
  const bool updateAvailable = targetName.isEmpty() ? installedBuild < info.versionCode
                                                    : compareVersionNames(installedName, targetName) < 0;
  // Being up to date here does not consult the preference fallback.
  if (!updateAvailable) co_return ForcedUpdateCheckResult{ForcedUpdateCheckStatus::upToDate, std::nullopt, std::nullopt};

  m_logger.info(QStringLiteral("Update available: installedVersionName=%1 targetVersionName=%2 "
                               "installedVersionCode=%3 targetVersionCode=%4 required=%5")
                    .arg(installedName, targetName, QString::number(installedBuild), QString::number(info.versionCode),
                         info.required ? QStringLiteral("true") : QStringLiteral("false")),
                kSource);
  co_return ForcedUpdateCheckResult{
      info.required ? ForcedUpdateCheckStatus::required : ForcedUpdateCheckStatus::optional, info, std::nullopt};
}

// Only https with a host is opened; with no launcher in the options, the desktop one is used and
// its answer is returned.
bool ForcedUpdateGate::openIfSafe(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().toLower() != u"https" || url.host().isEmpty()) return false;
  UrlLauncher& launcher = m_options.launcher ? *m_options.launcher : DesktopUrlLauncher::instance();
  return launcher.openUrl(url);
}

bool ForcedUpdateGate::openStore(const ForcedUpdateInfo& info) {
  // Only web pages are handed to the system: a manifest must not be able to make
  // it open a local file or start another program through a custom scheme.
  const QString address = normalizeDriveOpenUrl(info.updateUrl, m_options.driveHost);
  if (openIfSafe(address)) return true;
  // One press opens one page once: when the address refused is the store page
  // itself (the default of a required update), it is not handed over again.
  if (QUrl(address) == QUrl(m_options.storeUrl)) return false;
  // The refused address goes into the log redacted.
  m_logger.warn(QStringLiteral("Update address could not be opened; opening the store page"), kSource,
                redactUrl(address));
  return openIfSafe(m_options.storeUrl);
}

}  // namespace tamrik

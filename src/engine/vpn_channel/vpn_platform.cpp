/*
 * Gives the app one process-wide VPN platform object and, by default, one that talks over a method
 * channel and reports every failure as a PlatformException. VpnService looks up the current
 * instance on each call and forwards to it. MethodChannelVpnPlatform sends each call through
 * _invokeGuarded, which bounds it by _callLimit and turns any thrown error into a normalized
 * exception via _normalizePlatformException. Replies are then decoded loosely: a boolean through
 * platformBool, and a snapshot only from a map reply.
 */
#include "engine/vpn_channel/vpn_platform.h"

#include "common/async.h"
#include "common/text.h"

namespace tamrik {

namespace {

// The static is built on the first call and shared by instance and setInstance, so a replacement
// applies to every later instance() call.
std::shared_ptr<VpnPlatformInterface>& currentPlatform() {
  static std::shared_ptr<VpnPlatformInterface> platform;
  return platform;
}

QString quoted(const QString& method) { return u'"' + method + u'"'; }

}  // namespace

std::shared_ptr<VpnPlatformInterface> VpnPlatformInterface::instance() {
  auto& platform = currentPlatform();
  // Null (never set, or reset with setInstance(nullptr)) gets a fresh default over a
  // NullMethodChannel; it is stored, so later calls return the same object.
  if (!platform) {
    platform = std::make_shared<MethodChannelVpnPlatform>(
        std::make_shared<NullMethodChannel>(QString::fromUtf16(kVpnChannelName)));
  }
  return platform;
}

void VpnPlatformInterface::setInstance(std::shared_ptr<VpnPlatformInterface> platform) {
  currentPlatform() = std::move(platform);
}

MethodChannelVpnPlatform::MethodChannelVpnPlatform(std::shared_ptr<MethodChannel> channel,
                                                   std::chrono::milliseconds callLimit)
    : _channel(std::move(channel)), _callLimit(callLimit) {}

// A channel code "channel-error" (trimmed, any case), or a message about a lost channel connection
// or the binary messenger, counts as the native side being gone rather than as one call failing;
// for example the code " Channel-Error " gives true.
bool MethodChannelVpnPlatform::_looksLikeNativeCrash(const PlatformException& error) {
  if (trimText(error.code()).toLower() == u"channel-error") return true;
  const QString message = trimText(error.platformMessage().value_or(QString())).toLower();
  return message.contains(u"unable to establish connection on channel") || message.contains(u"binary messenger");
}

// A value that is neither map nor hash converts to an empty hash and so gives an empty map.
QVariantMap MethodChannelVpnPlatform::_asObjectMap(const QVariant& value) {
  if (value.typeId() == QMetaType::QVariantMap) return value.toMap();
  QVariantMap map;
  const QVariantHash hash = value.toHash();
  for (auto it = hash.cbegin(); it != hash.cend(); ++it) map.insert(it.key(), it.value());
  return map;
}

PlatformException MethodChannelVpnPlatform::_normalizePlatformException(const QString& method,
                                                                        std::exception_ptr error) const {
  const QString q = quoted(method);
  try {
    // Rethrowing lets the catch clauses select by type; the first matching clause wins, so the
    // timeout and missing-plugin cases are tested before the general PlatformException.
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    // timeoutMs records the limit in force, 6000 with the default kCallLimit.
    return PlatformException(QStringLiteral("timeout"), QStringLiteral("Method %1 timed out.").arg(q),
                             QVariantMap{{QStringLiteral("method"), method},
                                         {QStringLiteral("timeoutMs"), static_cast<qint64>(_callLimit.count())}});
  } catch (const MissingPluginException&) {
    return PlatformException(QStringLiteral("missing_plugin"),
                             QStringLiteral("VPN platform channel is not available for %1.").arg(q),
                             QVariantMap{{QStringLiteral("method"), method}});
  } catch (const PlatformException& e) {
    // The original code and message are kept in the details; a missing message becomes a null
    // variant.
    if (_looksLikeNativeCrash(e)) {
      return PlatformException(
          QStringLiteral("native_crash"), QStringLiteral("Native VPN layer is unavailable while executing %1.").arg(q),
          QVariantMap{{QStringLiteral("method"), method},
                      {QStringLiteral("originalCode"), e.code()},
                      {QStringLiteral("originalMessage"),
                       e.platformMessage() ? QVariant(*e.platformMessage()) : QVariant()}});
    }
    QVariantMap details{{QStringLiteral("method"), method}};
    // nativeDetails is added only when the platform sent details that are valid and non-null.
    if (e.details().isValid() && !e.details().isNull()) details.insert(QStringLiteral("nativeDetails"), e.details());
    // A code that is blank after trimming becomes "platform_error"; any other code is kept
    // untrimmed. A missing message gets the generic "failed" text.
    const QString code = trimText(e.code()).isEmpty() ? QStringLiteral("platform_error") : e.code();
    return PlatformException(code, e.platformMessage().value_or(QStringLiteral("Platform call %1 failed.").arg(q)),
                             details);
  } catch (...) {
    // Any other exception type keeps only its text form, taken from the exception currently being
    // handled.
    return PlatformException(
        QStringLiteral("unknown_platform_failure"),
        QStringLiteral("Unexpected error while calling %1: %2").arg(q, errorTextForm(std::current_exception())),
        QVariantMap{{QStringLiteral("method"), method}});
  }
}

QCoro::Task<QVariant> MethodChannelVpnPlatform::_invokeGuarded(QString method, QVariant arguments) {
  std::exception_ptr failure;
  try {
    QCoro::Task<QVariant> call = _channel->invokeMethod(method, std::move(arguments));
    // Both the call and the wait sit inside the try, so a throw from invokeMethod itself and a
    // failure or timeout while awaiting are normalized alike.
    co_return co_await withTimeout(std::move(call), _callLimit);
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached only after a failure; the success path leaves through co_return.
  throw _normalizePlatformException(method, failure);
}

QCoro::Task<bool> MethodChannelVpnPlatform::isRunning() {
  const QString method = QStringLiteral("isRunning");
  const QVariant answer = co_await _invokeGuarded(method);
  co_return platformBool(answer);
}

QCoro::Task<VpnRuntimeSnapshot> MethodChannelVpnPlatform::getSnapshot() {
  const QString method = QStringLiteral("getSnapshot");
  const QVariant answer = co_await _invokeGuarded(method);
  // A non-map reply (null, text, list) gives the default snapshot (disconnected, not running, zero
  // counters) instead of an error.
  if (answer.typeId() != QMetaType::QVariantMap && answer.typeId() != QMetaType::QVariantHash) {
    co_return VpnRuntimeSnapshot{};
  }
  co_return VpnRuntimeSnapshot::fromMap(_asObjectMap(answer));
}

QCoro::Task<bool> VpnService::isRunning() {
  // The lookup happens per call, so a setInstance made after this VpnService was created still
  // applies to it.
  auto platform = VpnPlatformInterface::instance();
  co_return co_await platform->isRunning();
}

QCoro::Task<VpnRuntimeSnapshot> VpnService::getSnapshot() {
  auto platform = VpnPlatformInterface::instance();
  co_return co_await platform->getSnapshot();
}

}  // namespace tamrik

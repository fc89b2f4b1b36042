#pragma once

#include <QCoro/QCoroTask>
#include <QVariantMap>
#include <chrono>
#include <memory>

#include "engine/vpn_channel/method_channel.h"
#include "engine/vpn_channel/vpn_records.h"

namespace tamrik {

inline constexpr auto kVpnChannelName = u"io.tamrik.tamrik/vpn";

// The VPN service of the platform, as the rest of the app sees it.
class VpnPlatformInterface {
 public:
  virtual ~VpnPlatformInterface() = default;
  virtual QCoro::Task<bool> isRunning() = 0;
  virtual QCoro::Task<VpnRuntimeSnapshot> getSnapshot() = 0;

  // The process-wide implementation; by default the method channel without a
  // native side. Tests replace it (and put back the default with null).
  static std::shared_ptr<VpnPlatformInterface> instance();
  static void setInstance(std::shared_ptr<VpnPlatformInterface> platform);
};

// Talks to the native VPN service over the "io.tamrik.tamrik/vpn" channel. Every
// failure comes out as a PlatformException with one of the codes "timeout",
// "missing_plugin", "native_crash", the platform's own code (or "platform_error")
// and "unknown_platform_failure".
class MethodChannelVpnPlatform final : public VpnPlatformInterface {
 public:
  static constexpr std::chrono::milliseconds kCallLimit{6'000};

  explicit MethodChannelVpnPlatform(std::shared_ptr<MethodChannel> channel,
                                    std::chrono::milliseconds callLimit = kCallLimit);

  QCoro::Task<bool> isRunning() override;
  QCoro::Task<VpnRuntimeSnapshot> getSnapshot() override;

  static bool _looksLikeNativeCrash(const PlatformException& error);
  static QVariantMap _asObjectMap(const QVariant& value);

 private:
  QCoro::Task<QVariant> _invokeGuarded(QString method, QVariant arguments = {});
  PlatformException _normalizePlatformException(const QString& method, std::exception_ptr error) const;

  std::shared_ptr<MethodChannel> _channel;
  std::chrono::milliseconds _callLimit;
};

// What the controller calls; forwards to the current platform implementation.
class VpnService {
 public:
  QCoro::Task<bool> isRunning();
  QCoro::Task<VpnRuntimeSnapshot> getSnapshot();
};

}  // namespace tamrik

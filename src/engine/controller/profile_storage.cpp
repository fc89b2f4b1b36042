// Reading the stored settings record back.
#include <QRandomGenerator>

#include "engine/controller/profile_notifier.h"

namespace tamrik {

std::optional<Profile> ProfileNotifier::_readPersistedProfile(const std::optional<QString>& text) {
  // A missing or empty text gives no record, as does text that is not JSON or whose top level is
  // not an object.
  if (!text || text->isEmpty()) return std::nullopt;
  const auto decoded = parseJson(*text);
  if (!decoded || !decoded->is_object()) return std::nullopt;
  return _profileFromStorageMap(*decoded);
}

// Every row marked restored is read back, each on its own (servers/models/profile_settings.h).
Profile ProfileNotifier::_profileFromStorageMap(const Json& map) { return Profile::fromJson(map, Profile::Rows::restored); }

ConnectionRunMode ProfileNotifier::_readConnectionRunMode(const std::optional<QString>& text) {
  // A missing text or an unknown mode name both fall back to proxy.
  if (!text) return ConnectionRunMode::proxy;
  return enumFromString<ConnectionRunMode>(*text).value_or(ConnectionRunMode::proxy);
}

SessionUsage ProfileNotifier::_sessionUsageFromSnapshot(const VpnRuntimeSnapshot& snapshot, qint64 nowMs) {
  SessionUsage usage;
  // Negative counters are clamped to zero.
  usage.rxBytes = std::max<qint64>(0, snapshot.stats.rxBytes);
  usage.txBytes = std::max<qint64>(0, snapshot.stats.txBytes);
  const qint64 durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(snapshot.stats.duration).count();
  // The start is derived as now minus the duration and clamped to 0..now, e.g. now 10000 ms with
  // duration 4000 ms gives 6000; a zero or negative duration leaves startedAtMs unset.
  if (durationMs > 0) usage.startedAtMs = std::clamp<qint64>(nowMs - durationMs, 0, std::max<qint64>(0, nowMs));
  return usage;
}

QString ProfileNotifier::_randomIp() {
  // A display address only; it need not be unpredictable.
  QRandomGenerator generator(QRandomGenerator::global()->generate());
  QStringList parts;
  // bounded(255) yields 0..254, so no octet is ever 255.
  for (int i = 0; i < 4; ++i) parts.append(QString::number(generator.bounded(255)));
  return parts.join(QLatin1Char('.'));
}

QList<AppInfo> ProfileNotifier::fallbackApps() {
  return {{QStringLiteral("telegram.exe"), QStringLiteral("Telegram")},
          {QStringLiteral("chrome.exe"), QStringLiteral("Google Chrome")},
          {QStringLiteral("firefox.exe"), QStringLiteral("Mozilla Firefox")},
          {QStringLiteral("msedge.exe"), QStringLiteral("Microsoft Edge")}};
}

}  // namespace tamrik

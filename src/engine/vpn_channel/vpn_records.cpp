/*
 * Decodes the loosely typed values that a platform channel delivers into VPN records, falling back
 * to defaults rather than failing. platformInteger and platformBool accept the number, text and
 * boolean forms the codec may send. Small helpers read single keys from a map under those rules,
 * and VpnRuntimeSnapshot::fromMap builds a snapshot from the top-level map, handing the nested
 * stats and connection maps to TrafficStats and ConnectionInfo. Missing or unreadable fields keep
 * the struct defaults.
 */
#include "engine/vpn_channel/vpn_records.h"

#include <cmath>
#include <limits>

#include "common/text.h"

namespace tamrik {

namespace {

// The candidates fromWire compares against; each enumerator appears once, so at most one matches.
constexpr VpnState kStates[] = {VpnState::disconnected, VpnState::connecting, VpnState::connected,
                                VpnState::disconnecting, VpnState::error};

// A key counts only when it is there with a valid, non-null value; a stored null is treated as
// absent.
bool isPresent(const QVariantMap& map, const char* key) {
  const auto it = map.constFind(QString::fromLatin1(key));
  return it != map.constEnd() && it->isValid() && !it->isNull();
}

// Missing, null or unreadable values give 0, for example the text "abc" or a list.
qint64 integerOrZero(const QVariantMap& map, const char* key) {
  return platformInteger(map.value(QString::fromLatin1(key))).value_or(0);
}

std::optional<QString> textFormWhenPresent(const QVariantMap& map, const char* key) {
  if (!isPresent(map, key)) return std::nullopt;
  // A present value goes through toString, so the number 5 gives "5", and a value that cannot
  // convert gives an empty text rather than none.
  return map.value(QString::fromLatin1(key)).toString();
}

// Maps nested inside a decoded map may come as either of Qt's map types.
QVariantMap asMap(const QVariant& value) {
  if (value.typeId() == QMetaType::QVariantMap) return value.toMap();
  if (value.typeId() == QMetaType::QVariantHash) {
    QVariantMap map;
    const QVariantHash hash = value.toHash();
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) map.insert(it.key(), it.value());
    return map;
  }
  // Anything else, null included, gives an empty map, which fromMap reads as no nested record.
  return {};
}

}  // namespace

QString toString(VpnState state) {
  switch (state) {
    case VpnState::disconnected: return QStringLiteral("disconnected");
    case VpnState::connecting: return QStringLiteral("connecting");
    case VpnState::connected: return QStringLiteral("connected");
    case VpnState::disconnecting: return QStringLiteral("disconnecting");
    case VpnState::error: return QStringLiteral("error");
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return QStringLiteral("disconnected");
}

VpnState VpnStateCodec::fromWire(const std::optional<QVariant>& value) {
  if (!value || !value->isValid() || value->isNull()) return VpnState::disconnected;
  // Trimmed and lower-cased before matching: " Connected " gives connected, while "up" falls
  // through to disconnected.
  const QString wire = trimText(value->toString()).toLower();
  for (VpnState state : kStates) {
    if (toString(state) == wire) return state;
  }
  return VpnState::disconnected;
}

std::optional<qint64> platformInteger(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong: return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = value.toDouble();
      // NaN, infinities and magnitudes at or beyond 9.2e18 give none, which keeps the cast inside
      // qint64's range; trunc cuts toward zero, so 12.9 gives 12 and -12.9 gives -12.
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
      return static_cast<qint64>(std::trunc(d));
    }
    case QMetaType::QString: {
      bool ok = false;
      // Text is parsed after trimming: " 42 " gives 42, while "4.5" or "" fails and gives none.
      const qint64 parsed = trimText(value.toString()).toLongLong(&ok);
      if (!ok) return std::nullopt;
      return parsed;
    }
    default: return std::nullopt;
  }
}

bool platformBool(const QVariant& value) {
  if (value.typeId() == QMetaType::Bool) return value.toBool();
  // Only the word true counts; "1", "yes" and numeric values all give false.
  if (value.typeId() == QMetaType::QString) return trimText(value.toString()).toLower() == u"true";
  return false;
}

TrafficStats TrafficStats::fromMap(const QVariantMap& map) {
  TrafficStats stats;
  stats.rxBytes = integerOrZero(map, "rxBytes");
  stats.txBytes = integerOrZero(map, "txBytes");
  stats.rxSpeed = integerOrZero(map, "rxSpeed");
  stats.txSpeed = integerOrZero(map, "txSpeed");
  // durationSeconds is read as whole seconds.
  stats.duration = std::chrono::seconds(integerOrZero(map, "durationSeconds"));
  return stats;
}

ConnectionInfo ConnectionInfo::fromMap(const QVariantMap& map) {
  ConnectionInfo info;
  info.serverName = textFormWhenPresent(map, "serverName");
  info.protocol = textFormWhenPresent(map, "protocol");
  // Unlike the zero-defaulted counters, latency stays none when it is missing or unreadable.
  info.latency = platformInteger(map.value(QStringLiteral("latency")));
  return info;
}

VpnRuntimeSnapshot VpnRuntimeSnapshot::fromMap(const QVariantMap& map) {
  VpnRuntimeSnapshot snapshot;
  const QVariantMap stats = asMap(map.value(QStringLiteral("stats")));
  const QVariantMap info = asMap(map.value(QStringLiteral("connectionInfo")));
  const auto message = textFormWhenPresent(map, "message");
  // A blank or whitespace-only message is dropped, so message stays none.
  if (message && !trimText(*message).isEmpty()) snapshot.message = message;
  const auto state = map.constFind(QStringLiteral("state"));
  // A state key that holds null is passed on as a null variant, which fromWire also maps to
  // disconnected.
  snapshot.state = VpnStateCodec::fromWire(state == map.constEnd() ? std::nullopt : std::optional<QVariant>(*state));
  // An absent or empty stats map leaves the default zero stats.
  if (!stats.isEmpty()) snapshot.stats = TrafficStats::fromMap(stats);
  snapshot.running = platformBool(map.value(QStringLiteral("running")));
  snapshot.sequence = integerOrZero(map, "sequence");
  snapshot.updatedAtMs = integerOrZero(map, "updatedAtMs");
  // connectionInfo stays none unless the nested map had at least one entry.
  if (!info.isEmpty()) snapshot.connectionInfo = ConnectionInfo::fromMap(info);
  return snapshot;
}

}  // namespace tamrik

/*
 * Converts the settings enumerations to names and back, builds the default connection presets, and
 * gives the Profile record its copy and JSON forms. Each enumeration has one name table in index
 * order, so a value's integer index selects its name, and a name's position gives back its value.
 * The template functions are explicitly instantiated here for every listed type. copyWith, toJson
 * and toPersistedJson each expand the shared settings list once. Each row either acts or expands
 * to nothing, chosen by its copy or stored column.
 */
#include "servers/models/profile.h"

#include <iterator>
#include <type_traits>

namespace tamrik {

namespace {

// One name table per enumeration, in index order; entry i has index i.
template <typename E>
struct EnumTable;

// The names must follow the enumerators' integer values, because nameOf and enumFromString take
// position i to mean value i. Inserting a name anywhere but the end shifts the meaning of every
// later stored index.
#define TAMRIK_ENUM_TABLE(Type, ...)                                          \
  template <>                                                                 \
  struct EnumTable<Type> {                                                    \
    static constexpr const char* typeName = #Type;                            \
    static constexpr const char* names[] = {__VA_ARGS__};                     \
    static constexpr int count = static_cast<int>(std::size(names));          \
  };

// Example: ThemeModeOption::dark is index 2, so its name is names[2], "dark". Each "auto" entry
// sits at index 0, matching the enumerator spelled automatic.
TAMRIK_ENUM_TABLE(ActionButtonsPlacement, "map", "list", "both")
TAMRIK_ENUM_TABLE(ConnectionType, "wifi", "mobile", "work")
TAMRIK_ENUM_TABLE(EncryptionLevel, "fast", "balanced", "hard", "maximum")
TAMRIK_ENUM_TABLE(DnsFilterMode, "clean", "balance", "professional")
TAMRIK_ENUM_TABLE(SmartRoutingMode, "off", "light", "balanced", "full")
TAMRIK_ENUM_TABLE(ThemeModeOption, "system", "light", "dark")
TAMRIK_ENUM_TABLE(IpPreference, "any", "ipv4", "ipv6")
TAMRIK_ENUM_TABLE(CorePreference, "auto", "xray", "singBox")
TAMRIK_ENUM_TABLE(RoutingMode, "auto", "global", "rules")
TAMRIK_ENUM_TABLE(TransportPreference, "auto", "tcp", "udp")
TAMRIK_ENUM_TABLE(TrafficGhostingMode, "auto", "light", "heavy")
TAMRIK_ENUM_TABLE(PerformanceMode, "stable", "balanced", "aggressive")
TAMRIK_ENUM_TABLE(PingMethod, "icmp", "tcp", "http")
TAMRIK_ENUM_TABLE(AutoStartMode, "lastConnected", "fastest", "off")
TAMRIK_ENUM_TABLE(ConnectionRunMode, "tun", "proxy")
TAMRIK_ENUM_TABLE(UiFontScale, "small", "normal", "large")
TAMRIK_ENUM_TABLE(UiFontFamily, "sans", "serif", "mono", "cursive", "spaceGrotesk")
TAMRIK_ENUM_TABLE(AppBypassMode, "blacklist", "whitelist")

#undef TAMRIK_ENUM_TABLE

template <typename E>
QString nameOf(E value) {
  const int index = static_cast<int>(value);
  // A value cast from an out-of-range integer, such as UiFontFamily(7), yields an empty string
  // instead of reading past the table.
  if (index < 0 || index >= EnumTable<E>::count) return QString();
  return QString::fromLatin1(EnumTable<E>::names[index]);
}

}  // namespace

template <typename E>
std::optional<E> enumFromString(const QString& name) {
  for (int i = 0; i < EnumTable<E>::count; ++i) {
    // Matching is exact and case-sensitive, so "Dark" or " dark" find nothing and the function
    // returns nullopt.
    if (name == QLatin1String(EnumTable<E>::names[i])) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <typename E>
std::optional<E> enumFromIndex(int index) {
  // This uses the same bound as nameOf, so every value it returns has a name in the table.
  if (index < 0 || index >= EnumTable<E>::count) return std::nullopt;
  return static_cast<E>(index);
}

template <typename E>
std::vector<E> enumValues() {
  std::vector<E> out;
  for (int i = 0; i < EnumTable<E>::count; ++i) out.push_back(static_cast<E>(i));
  return out;
}

template <typename E>
QString enumText(E value) {
  // Example: ThemeModeOption::dark gives "ThemeModeOption" + "." + "dark". An out-of-range value
  // gives "ThemeModeOption." with nothing after the dot.
  return QString::fromLatin1(EnumTable<E>::typeName) + u'.' + nameOf(value);
}

// The template bodies exist only in this file, so a new enumeration needs both a table row and a
// line here. Without the line here, callers elsewhere fail to link.
#define TAMRIK_ENUM_FUNCTIONS(Type)                                  \
  QString toString(Type value) { return nameOf(value); }             \
  template std::optional<Type> enumFromString<Type>(const QString&); \
  template std::optional<Type> enumFromIndex<Type>(int);             \
  template std::vector<Type> enumValues<Type>();                     \
  template QString enumText<Type>(Type);

TAMRIK_ENUM_FUNCTIONS(ActionButtonsPlacement)
TAMRIK_ENUM_FUNCTIONS(ConnectionType)
TAMRIK_ENUM_FUNCTIONS(EncryptionLevel)
TAMRIK_ENUM_FUNCTIONS(DnsFilterMode)
TAMRIK_ENUM_FUNCTIONS(SmartRoutingMode)
TAMRIK_ENUM_FUNCTIONS(ThemeModeOption)
TAMRIK_ENUM_FUNCTIONS(IpPreference)
TAMRIK_ENUM_FUNCTIONS(CorePreference)
TAMRIK_ENUM_FUNCTIONS(RoutingMode)
TAMRIK_ENUM_FUNCTIONS(TransportPreference)
TAMRIK_ENUM_FUNCTIONS(TrafficGhostingMode)
TAMRIK_ENUM_FUNCTIONS(PerformanceMode)
TAMRIK_ENUM_FUNCTIONS(PingMethod)
TAMRIK_ENUM_FUNCTIONS(AutoStartMode)
TAMRIK_ENUM_FUNCTIONS(ConnectionRunMode)
TAMRIK_ENUM_FUNCTIONS(UiFontScale)
TAMRIK_ENUM_FUNCTIONS(UiFontFamily)
TAMRIK_ENUM_FUNCTIONS(AppBypassMode)

#undef TAMRIK_ENUM_FUNCTIONS

double scaleFactor(UiFontScale value) {
  switch (value) {
    case UiFontScale::small:
      return 0.9;
    case UiFontScale::normal:
      return 1.0;
    case UiFontScale::large:
      return 1.1;
  }
  // This serves a value cast from outside the enumeration, which then scales like normal.
  return 1.0;
}

QList<ConnectionPreset> ConnectionPreset::defaults() {
  // The flags every preset shares, in their fixed order.
  constexpr std::array<bool, 15> kFlags{false, false, true,  false, true,  true,  false, false,
                                        false, false, true,  false, false, false, false};
  // Every preset gets the same ping method, timeout, MTU, fast-track ports, ghosting, transport
  // and flags. Only the id, label, network type, DNS pair, filter mode and encryption level
  // differ. The texts and lists arrays keep their empty defaults.
  auto preset = [&](const char* id, const char* label, ConnectionType type, const char* dns1, const char* dns2,
                    DnsFilterMode filter, EncryptionLevel level) {
    ConnectionPreset p;
    p.id = QString::fromLatin1(id);
    p.label = QString::fromLatin1(label);
    p.connectionType = type;
    p.dnsPrimary = QString::fromLatin1(dns1);
    p.dnsSecondary = QString::fromLatin1(dns2);
    p.dnsFilterMode = filter;
    p.encryptionLevel = level;
    p.pingMethod = PingMethod::icmp;
    p.pingTimeoutMs = 1500;
    p.mtu = 1450;
    p.fastTrackUdpPorts = QString::fromLatin1(kDefaultFastTrackUdpPorts);
    p.trafficGhostingMode = TrafficGhostingMode::automatic;
    p.transportPreference = TransportPreference::automatic;
    p.flags = kFlags;
    return p;
  };
  return {
      preset("wifi", "Wi-Fi", ConnectionType::wifi, "1.1.1.1", "1.0.0.1", DnsFilterMode::balance,
             EncryptionLevel::balanced),
      preset("5g", "4G/5G", ConnectionType::mobile, "9.9.9.9", "149.112.112.112", DnsFilterMode::professional,
             EncryptionLevel::maximum),
      preset("office", "Office", ConnectionType::work, "8.8.8.8", "8.8.4.4", DnsFilterMode::clean,
             EncryptionLevel::hard),
  };
}

// Every member takes the initial value from its settings-list row.
Profile Profile::initial() { return Profile{}; }

// Patch rows are copied only when the patch holds a value. Fixed rows expand to nothing, so
// copyWith never changes them. TAMRIK_APPLY picks the variant by pasting the copy column onto the
// prefix.
#define TAMRIK_APPLY_patch(field) \
  if (p.field) next.field = *p.field;
#define TAMRIK_APPLY_fixed(field)
#define TAMRIK_APPLY(field, Type, initial, copy, ...) TAMRIK_APPLY_##copy(field)

Profile Profile::copyWith(const ProfilePatch& p) const {
  // Copying this record first keeps every row the patch leaves empty, and leaves this record
  // unchanged.
  Profile next = *this;
  TAMRIK_PROFILE_SETTINGS(TAMRIK_APPLY)
  return next;
}

#undef TAMRIK_APPLY

namespace {

// The JSON form of one value, by its type.
Json settingJson(bool value) { return value; }
Json settingJson(int value) { return value; }
Json settingJson(const QString& value) { return tamrik::toJson(value); }
Json settingJson(const OptionalText& value) { return tamrik::toJson(value); }
Json settingJson(const QStringList& value) { return tamrik::toJson(value); }
Json settingJson(const TextMap& map) {
  Json out = Json::object();
  // Both keys and values are written as plain strings; an empty map yields an empty object.
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) out[it.key().toStdString()] = it.value().toStdString();
  return out;
}
template <typename E>
  requires std::is_enum_v<E>
Json settingJson(E value) {
  // Enumerations are written by name, so a stored record does not depend on enumerator indices. An
  // out-of-range value writes an empty string.
  return toString(value).toStdString();
}

}  // namespace

// Both forms write the rows in list order.
#define TAMRIK_WRITE(field) j[#field] = settingJson(field);
// The complete form writes every stored kind, including secureStore rows; only notStored rows are
// skipped.
#define TAMRIK_COMPLETE_restored(field) TAMRIK_WRITE(field)
#define TAMRIK_COMPLETE_restoredTrimmedText(field) TAMRIK_WRITE(field)
#define TAMRIK_COMPLETE_restoredLenientNumber(field) TAMRIK_WRITE(field)
#define TAMRIK_COMPLETE_writtenOnly(field) TAMRIK_WRITE(field)
#define TAMRIK_COMPLETE_secureStore(field) TAMRIK_WRITE(field)
#define TAMRIK_COMPLETE_notStored(field)
#define TAMRIK_COMPLETE(field, Type, initial, copy, stored, ...) TAMRIK_COMPLETE_##stored(field)
#define TAMRIK_PLAIN_restored(field) TAMRIK_WRITE(field)
#define TAMRIK_PLAIN_restoredTrimmedText(field) TAMRIK_WRITE(field)
#define TAMRIK_PLAIN_restoredLenientNumber(field) TAMRIK_WRITE(field)
#define TAMRIK_PLAIN_writtenOnly(field) TAMRIK_WRITE(field)
// The persisted form also drops secureStore rows, which keeps secure-store values out of the plain
// store.
#define TAMRIK_PLAIN_secureStore(field)
#define TAMRIK_PLAIN_notStored(field)
#define TAMRIK_PLAIN(field, Type, initial, copy, stored, ...) TAMRIK_PLAIN_##stored(field)

Json Profile::toJson() const {
  Json j = Json::object();
  // Keys are added in settings-list order, one per row that writes.
  TAMRIK_PROFILE_SETTINGS(TAMRIK_COMPLETE)
  return j;
}

Json Profile::toPersistedJson() const {
  Json j = Json::object();
  // This uses the same expansion as toJson, differing only in the secureStore case.
  TAMRIK_PROFILE_SETTINGS(TAMRIK_PLAIN)
  return j;
}

}  // namespace tamrik

#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "servers/models/server.h"

namespace tamrik {

// Settings enumerations. Values are stored and compared by name; the indices are
// fixed because a few screens map a position to a value (the font-scale picker).
// Values nothing in the application uses still hold their index so that the used
// ones keep theirs; their names are our own.
// "auto" is a keyword here, so that value is spelled `automatic` in code and
// "auto" in every stored or shown form.

enum class ActionButtonsPlacement { map = 0, list = 1, both = 2 };
enum class ConnectionType { wifi = 0, mobile = 1, work = 2 };
enum class EncryptionLevel { fast = 0, balanced = 1, hard = 2, maximum = 3 };
enum class DnsFilterMode { clean = 0, balance = 1, professional = 2 };
enum class SmartRoutingMode { off = 0, light = 1, balanced = 2, full = 3 };
enum class ThemeModeOption { system = 0, light = 1, dark = 2 };
enum class IpPreference { any = 0, ipv4 = 1, ipv6 = 2 };
enum class CorePreference { automatic = 0, xray = 1, singBox = 2 };
enum class RoutingMode { automatic = 0, global = 1, rules = 2 };
enum class TransportPreference { automatic = 0, tcp = 1, udp = 2 };
enum class TrafficGhostingMode { automatic = 0, light = 1, heavy = 2 };
enum class PerformanceMode { stable = 0, balanced = 1, aggressive = 2 };
enum class PingMethod { icmp = 0, tcp = 1, http = 2 };
enum class AutoStartMode { lastConnected = 0, fastest = 1, off = 2 };
enum class ConnectionRunMode { tun = 0, proxy = 1 };
enum class UiFontScale { small = 0, normal = 1, large = 2 };
enum class UiFontFamily { sans = 0, serif = 1, mono = 2, cursive = 3, spaceGrotesk = 4 };
enum class AppBypassMode { blacklist = 0, whitelist = 1 };

// Name of a value ("dark"), as written to JSON and compared.
QString toString(ActionButtonsPlacement value);
QString toString(ConnectionType value);
QString toString(EncryptionLevel value);
QString toString(DnsFilterMode value);
QString toString(SmartRoutingMode value);
QString toString(ThemeModeOption value);
QString toString(IpPreference value);
QString toString(CorePreference value);
QString toString(RoutingMode value);
QString toString(TransportPreference value);
QString toString(TrafficGhostingMode value);
QString toString(PerformanceMode value);
QString toString(PingMethod value);
QString toString(AutoStartMode value);
QString toString(ConnectionRunMode value);
QString toString(UiFontScale value);
QString toString(UiFontFamily value);
QString toString(AppBypassMode value);

// The value of a name, exact letter case; none for an unknown name. Never throws.
// Available for every settings enumeration above.
template <typename E>
std::optional<E> enumFromString(const QString& name);

// The value at a position; none outside the enumeration.
template <typename E>
std::optional<E> enumFromIndex(int index);

// Every value in index order.
template <typename E>
std::vector<E> enumValues();

// Text form of a value: type name, "." and value name ("ThemeModeOption.dark").
template <typename E>
QString enumText(E value);

double scaleFactor(UiFontScale value);

// Per-network preset. Nothing shows or stores these; the named values are the ones
// the presets differ in, the rest is kept as it was given.
struct ConnectionPreset {
  QString id;
  QString label;
  ConnectionType connectionType = ConnectionType::wifi;
  QString dnsPrimary;
  QString dnsSecondary;
  DnsFilterMode dnsFilterMode = DnsFilterMode::balance;
  EncryptionLevel encryptionLevel = EncryptionLevel::balanced;
  PingMethod pingMethod = PingMethod::icmp;
  int pingTimeoutMs = 1500;
  int mtu = 1450;
  QString fastTrackUdpPorts;
  TrafficGhostingMode trafficGhostingMode = TrafficGhostingMode::automatic;
  TransportPreference transportPreference = TransportPreference::automatic;
  std::array<bool, 15> flags{};
  std::array<QString, 3> texts{};
  std::array<QStringList, 2> lists{};

  bool operator==(const ConnectionPreset&) const = default;

  static QList<ConnectionPreset> defaults();
};

inline constexpr const char kDefaultFastTrackUdpPorts[] = "443,3478-3497,50000-50100,3074,3478-3480,3659,7777,27000-27100";

// One-token names for the record's compound types, so that each fits one
// column of the settings list.
using OptionalText = std::optional<QString>;
using TextMap = QMap<QString, QString>;
using PresetList = QList<ConnectionPreset>;
using ServerList = QList<Server>;

}  // namespace tamrik

#include "servers/models/profile_settings.h"

namespace tamrik {

// How a setting is kept, and where it shows in the core's document (the
// settings list's `stored` and `document` columns).
enum class SettingStorage { restored, restoredTrimmedText, restoredLenientNumber, writtenOnly, secureStore, notStored };
enum class CoreSection { none, inbounds, outbounds, dns, route };

// One row of the settings list as data, for whatever walks every setting.
struct ProfileSettingInfo {
  const char* key;
  bool patchable;
  SettingStorage storage;
  CoreSection document;
  const char* viewName;  // nullptr when the pages do not see it
  const char* setter;    // nullptr when no operation sets it alone
};

#define TAMRIK_SETTING_VIEW_shown(viewName) #viewName
#define TAMRIK_SETTING_VIEW_hidden(viewName) nullptr
#define TAMRIK_SETTING_SETTER_always(setter) #setter
#define TAMRIK_SETTING_SETTER_whenChanged(setter) #setter
#define TAMRIK_SETTING_SETTER_custom(setter) #setter
#define TAMRIK_SETTING_SETTER_none(setter) nullptr
#define TAMRIK_SETTING_INFO(field, Type, initial, copy, stored, document, view, viewName, setter, publish)        \
  ProfileSettingInfo{#field,                 std::string_view(#copy) == "patch", SettingStorage::stored,         \
                     CoreSection::document, TAMRIK_SETTING_VIEW_##view(viewName), TAMRIK_SETTING_SETTER_##publish(setter)},

inline constexpr ProfileSettingInfo kProfileSettings[] = {TAMRIK_PROFILE_SETTINGS(TAMRIK_SETTING_INFO)};

#undef TAMRIK_SETTING_INFO

// The fields Profile::copyWith can replace (the rows marked patch). Absent
// members keep the current value, so nothing can be cleared through a patch.
#define TAMRIK_PATCH_MEMBER_patch(field, Type) std::optional<Type> field;
#define TAMRIK_PATCH_MEMBER_fixed(field, Type)
#define TAMRIK_PATCH_MEMBER(field, Type, initial, copy, ...) TAMRIK_PATCH_MEMBER_##copy(field, Type)
struct ProfilePatch {
  TAMRIK_PROFILE_SETTINGS(TAMRIK_PATCH_MEMBER)
};
#undef TAMRIK_PATCH_MEMBER

// The user's settings, one member per row of the settings list. Never changed
// in place: every change is a copyWith.
#define TAMRIK_PROFILE_FIELD(field, Type, initial, ...) Type field = initial;
struct Profile {
  TAMRIK_PROFILE_SETTINGS(TAMRIK_PROFILE_FIELD)

  bool operator==(const Profile&) const = default;

  static Profile initial();

  Profile copyWith(const ProfilePatch& patch) const;

  // The record from a JSON object of its keys, over the defaults: the rows
  // marked restored (the stored record), or every row that shows in the core's
  // document (a settings file given to a developer tool). Each value is read on
  // its own; one that cannot be read keeps its default. Never throws.
  enum class Rows { restored, inDocument };
  static Profile fromJson(const Json& map, Rows rows);

  // The complete record (71 keys, in field order) for in-memory use and tests.
  // It carries the subscription addresses, which hold access tokens: never write
  // it to the plain store or a log.
  Json toJson() const;

  // The form written to the plain settings store: toJson without
  // "subscriptionUrls". The addresses live in the secure store only.
  Json toPersistedJson() const;
};
#undef TAMRIK_PROFILE_FIELD

}  // namespace tamrik

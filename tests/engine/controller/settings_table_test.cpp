// One walk over every row of the settings list: set the setting (through its
// setter where it has one, else by storing a record that holds it), start a new
// controller over a fresh plain store on the same settings file, read it back
// as its row says, and build the next core document the way a connect does,
// holding the row's `document` column to what the document shows.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "engine/core_config/sing_box_config_builder.h"
#include "engine/controller/controller_fakes.h"
#include "engine/vpn/vpn_config_from_profile.h"
#include "servers/import/vless_import.h"
#include "support/temp_dir.h"

using namespace tamrik;
using namespace tamrik::test;

namespace {

// A value other than the initial one, by type; a few rows need a value of a
// given shape to reach the document (a domain, a process name, an address).
bool probeValue(bool initial, const char*) { return !initial; }
int probeValue(int initial, const char* key) {
  const std::string k = key;
  if (k == "telegramBypassPort") return 1081;
  if (k == "advancedMtu") return 1300;
  if (k == "lanProxyPort") return 2080;
  return initial + 7;
}
QString probeValue(const QString&, const char* key) {
  const std::string k = key;
  if (k == "telegramBypassIp") return QStringLiteral("10.9.8.7");
  if (k == "advancedDnsPrimary") return QStringLiteral("9.9.9.9");
  if (k == "advancedDnsSecondary") return QStringLiteral("149.112.112.112");
  if (k == "languageCode") return QStringLiteral("de");
  return QStringLiteral("probe ") + QLatin1String(key);
}
OptionalText probeValue(const OptionalText&, const char* key) { return QStringLiteral("probe-") + QLatin1String(key); }
QStringList probeValue(const QStringList&, const char* key) {
  const std::string k = key;
  if (k == "excludedApps") return {QStringLiteral("chrome.exe")};
  if (k == "prioritizedApps") return {QStringLiteral("telegram.exe")};
  if (k == "vpnIncludedDomains") return {QStringLiteral("included.example")};
  if (k == "vpnExcludedDomains") return {QStringLiteral("excluded.example")};
  return {QStringLiteral("probe-") + QLatin1String(key)};
}
TextMap probeValue(const TextMap&, const char*) { return {{QStringLiteral("a.exe"), QStringLiteral("srv-1")}}; }
PresetList probeValue(const PresetList& initial, const char*) { return initial.mid(0, 1); }
ServerList probeValue(const ServerList&, const char*) {
  Server s;
  s.id = QStringLiteral("probe-server");
  return {s};
}
template <typename E>
  requires std::is_enum_v<E>
E probeValue(E initial, const char*) {
  const auto values = enumValues<E>();
  return values[(size_t(initial) + 1) % values.size()];
}

// What a row needs around it before its value shows in the document; applied to
// the record before and after the change alike.
void documentContext(const std::string& key, Profile& p) {
  if (key == "prioritizedApps") p.appBypassMode = AppBypassMode::whitelist;
  if (key == "autoMtuEnabled") p.connectionRunMode = ConnectionRunMode::tun;
  if (key == "telegramBypassIp" || key == "telegramBypassPort" || key == "lanProxyPort") p.telegramWsProxyEnabled = true;
  if (key == "telegramBypassIp") p.telegramBypassPort = 1081;
  if (key == "telegramBypassPort") p.telegramBypassIp = QStringLiteral("10.9.8.7");
}

using Setter = std::function<QCoro::Task<>(ProfileNotifier&, const Profile&)>;

struct Row {
  const char* key;
  SettingStorage storage;
  CoreSection document;
  std::function<void(Profile&)> change;  // sets the probe value
  std::function<bool(const Profile&, const Profile&)> same;
  Setter setter;  // empty for a row without one
};

#define TAMRIK_WALK_SETTER_always(field, setter) \
  [](ProfileNotifier& n, const Profile& probe) { return n.setter(probe.field); }
#define TAMRIK_WALK_SETTER_whenChanged(field, setter) TAMRIK_WALK_SETTER_always(field, setter)
#define TAMRIK_WALK_SETTER_custom(field, setter) TAMRIK_WALK_SETTER_always(field, setter)
#define TAMRIK_WALK_SETTER_none(field, setter) Setter()
#define TAMRIK_WALK_ROW(field, Type, initialValue, copy, stored, document, view, viewName, setter, publish)        \
  Row{#field, SettingStorage::stored, CoreSection::document,                                               \
      [](Profile& p) { p.field = probeValue(Profile::initial().field, #field); },                          \
      [](const Profile& a, const Profile& b) { return a.field == b.field; },                               \
      TAMRIK_WALK_SETTER_##publish(field, setter)},

std::vector<Row> everyRow() { return {TAMRIK_PROFILE_SETTINGS(TAMRIK_WALK_ROW)}; }

#undef TAMRIK_WALK_ROW

const char* sectionName(CoreSection s) {
  switch (s) {
    case CoreSection::none: return "";
    case CoreSection::inbounds: return "inbounds";
    case CoreSection::outbounds: return "outbounds";
    case CoreSection::dns: return "dns";
    case CoreSection::route: return "route";
  }
  return "";
}

Server documentServer() {
  const QList<Server> servers = VlessImport::parseServers(QStringLiteral(
      "vless://3f1c2b6e-8d4a-4e1b-9c7d-5a6b7c8d9e0f@203.0.113.10:443?security=reality&sni=www.example.com"
      "&pbk=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA&sid=ab12&fp=chrome&type=tcp#Probe"));
  EXPECT_EQ(servers.size(), 1);
  return servers.value(0);
}

// The next document a connect would write for this record: the same request
// builder and document builder the runtime uses, in the record's run mode.
Json documentFor(const Profile& record, const Server& server) {
  const DesktopRuntimeMode mode =
      record.connectionRunMode == ConnectionRunMode::tun ? DesktopRuntimeMode::tun : DesktopRuntimeMode::proxy;
  const VpnConfig config = buildDesktopVpnConfig(record, server, mode, QStringLiteral("user"), QStringLiteral("pass"));
  SingBoxAttempt attempt;
  attempt.apiPort = 9090;
  attempt.apiSecret = QStringLiteral("secret");
  attempt.mode = mode;
  attempt.platform = CorePlatform::windows;
  if (mode == DesktopRuntimeMode::proxy) {
    attempt.socksPort = 10808;
  } else {
    attempt.tunAddresses = {QStringLiteral("172.19.0.1/30")};
    attempt.interfaceName = QStringLiteral("tamrik-tun");
  }
  return SingBoxConfigBuilder::build(config, attempt);
}

// A controller started over a new plain store on the settings file.
struct FileBackedStart {
  TempDir dir;
  QString path = dir.file(QStringLiteral("settings.json"));
  ControllerHarness h;

  std::unique_ptr<ProfileNotifier> start() {
    h.plainFile = path;
    return h.started();
  }

  std::optional<Json> storedRecord() const {
    const auto text = JsonFileKeyValueStore(path).getString(controller_keys::profileSettings);
    return text ? parseJson(*text) : std::nullopt;
  }
};

}  // namespace

TEST(SettingsTable, EverySettingIsSetStoredReadBackAndFoundInTheNextDocument) {
  const Server server = documentServer();
  const Profile initial = Profile::initial();
  for (const Row& row : everyRow()) {
    SCOPED_TRACE(row.key);
    const std::string key = row.key;
    Profile probe = initial;
    row.change(probe);
    ASSERT_FALSE(row.same(probe, initial)) << "the probe must differ from the initial value";

    // Set and store.
    // The first start also runs the one-time migrations, as on any installed copy.
    FileBackedStart files;
    if (row.setter) {
      auto first = files.start();
      runTask(row.setter(*first, probe));
      EXPECT_TRUE(row.same(*first->state().profile, probe)) << "the setter sets the field";
    } else {
      files.start().reset();
      JsonFileKeyValueStore store(files.path);
      ASSERT_TRUE(store.setString(controller_keys::profileSettings, dumpJson(probe.toPersistedJson())));
    }
    const std::optional<Json> stored = files.storedRecord();
    ASSERT_TRUE(stored && stored->is_object());
    const bool inPlainStore = row.storage != SettingStorage::secureStore && row.storage != SettingStorage::notStored;
    EXPECT_EQ(stored->contains(key), inPlainStore);
    if (inPlainStore) {
      EXPECT_EQ(stored->at(key), probe.toJson().at(key)) << "the stored form is the record's JSON form";
    }

    // Start again over the same file and read.
    const Profile back = *files.start()->state().profile;
    switch (row.storage) {
      case SettingStorage::restored:
      case SettingStorage::restoredTrimmedText:
      case SettingStorage::restoredLenientNumber:
        if (key == "themeMode") {
          EXPECT_EQ(back.themeMode, ThemeModeOption::dark) << "a start always shows the dark theme";
        } else {
          EXPECT_TRUE(row.same(back, probe)) << "restored";
        }
        break;
      case SettingStorage::writtenOnly:
      case SettingStorage::secureStore:
      case SettingStorage::notStored:
        EXPECT_TRUE(row.same(back, initial)) << "not read from the plain store";
        break;
    }

    // The next document. A restored value is taken from the restarted record.
    Profile before = initial;
    documentContext(key, before);
    Profile after = before;
    row.change(after);
    const bool restored = row.storage == SettingStorage::restored ||
                          row.storage == SettingStorage::restoredTrimmedText ||
                          row.storage == SettingStorage::restoredLenientNumber;
    if (restored && key != "themeMode") {
      EXPECT_TRUE(row.same(after, back));
    }
    const Json docBefore = documentFor(before, server);
    const Json docAfter = documentFor(after, server);
    if (row.document == CoreSection::none) {
      EXPECT_EQ(docBefore, docAfter) << "declared outside the document, yet it changes it";
    } else {
      const char* section = sectionName(row.document);
      EXPECT_NE(docBefore.value(section, Json()), docAfter.value(section, Json()))
          << "declared in " << section << ", which it does not change";
    }
  }
}

// Every row is a member of the record, once, and the list's counts are the
// record's: 71 keys in the complete form, 70 in the plain store, and the rows
// marked restored are exactly the keys read back.
TEST(SettingsTable, TheListMatchesTheRecordsForms) {
  std::set<std::string> keys;
  int complete = 0, plain = 0, restored = 0, patchable = 0;
  for (const ProfileSettingInfo& info : kProfileSettings) {
    EXPECT_TRUE(keys.insert(info.key).second) << info.key;
    if (info.storage != SettingStorage::notStored) ++complete;
    if (info.storage != SettingStorage::notStored && info.storage != SettingStorage::secureStore) ++plain;
    if (info.storage == SettingStorage::restored || info.storage == SettingStorage::restoredTrimmedText ||
        info.storage == SettingStorage::restoredLenientNumber) {
      ++restored;
    }
    if (info.patchable) ++patchable;
    // A value that can change must come back after a start; only a value that
    // nothing changes is written without being read.
    if (info.patchable) {
      EXPECT_NE(info.storage, SettingStorage::writtenOnly) << info.key;
    }
    if (info.setter) {
      EXPECT_TRUE(info.patchable) << info.key;
      EXPECT_NE(info.storage, SettingStorage::notStored) << info.key;
    }
  }
  EXPECT_EQ(keys.size(), 73u);
  EXPECT_EQ(patchable, 38);
  EXPECT_EQ(complete, int(Profile::initial().toJson().size()));
  EXPECT_EQ(complete, 71);
  EXPECT_EQ(plain, int(Profile::initial().toPersistedJson().size()));
  EXPECT_EQ(restored, 36);
}

// A settings file given to the developer probe is read for exactly the rows that
// show in the document, whatever else it holds.
TEST(SettingsTable, ASettingsFileForTheProbeIsReadForTheDocumentsRowsOnly) {
  const Profile initial = Profile::initial();
  for (const Row& row : everyRow()) {
    SCOPED_TRACE(row.key);
    Profile probe = initial;
    row.change(probe);
    const Profile read = Profile::fromJson(probe.toJson(), Profile::Rows::inDocument);
    EXPECT_EQ(row.same(read, probe), row.document != CoreSection::none);
  }
}

// The settings setters. Each publishes a copy of the current record; the
// publication writes it (the setters themselves never wait for the write).
#include <algorithm>

#include "common/async.h"
#include "common/text.h"
#include "engine/controller/profile_notifier.h"

namespace tamrik {

namespace {
using Change = std::function<std::optional<Profile>(const Profile&)>;

// Always publishes, also when the value is the same.
template <typename F>
Change always(F patch) {
  // Returns a copy in every case and never std::nullopt, so _setRecord gets a change even when
  // patch(p) sets a field to the value it already holds.
  return [patch](const Profile& p) -> std::optional<Profile> { return p.copyWith(patch(p)); };
}
}  // namespace

// The rows of the settings list marked always or whenChanged; the custom ones
// follow by hand.
#define TAMRIK_SETTER_DEFINITION_always(field, Type, setter)                                  \
  QCoro::Task<> ProfileNotifier::setter(Type value) {                                         \
    return _setRecord(always([value](const Profile&) {                                        \
      ProfilePatch patch;                                                                     \
      patch.field = value;                                                                    \
      return patch;                                                                           \
    }));                                                                                      \
  }
// Returns std::nullopt when the field already equals value, so nothing is published; otherwise one
// field is patched on a copy.
#define TAMRIK_SETTER_DEFINITION_whenChanged(field, Type, setter)                             \
  QCoro::Task<> ProfileNotifier::setter(Type value) {                                         \
    return _setRecord([value](const Profile& p) -> std::optional<Profile> {                   \
      if (p.field == value) return std::nullopt;                                              \
      ProfilePatch patch;                                                                     \
      patch.field = value;                                                                    \
      return p.copyWith(patch);                                                               \
    });                                                                                       \
  }
// Rows marked custom expand to nothing here; their setters are written by hand further down.
#define TAMRIK_SETTER_DEFINITION_custom(field, Type, setter)
// Rows marked none get no setter from this table either.
#define TAMRIK_SETTER_DEFINITION_none(field, Type, setter)
// Pastes the row's publish column onto the macro name, so that column must be always, whenChanged,
// custom or none; every other column is ignored here.
#define TAMRIK_SETTER_DEFINITION(field, Type, initial, copy, stored, document, view, viewName, setter, publish) \
  TAMRIK_SETTER_DEFINITION_##publish(field, Type, setter)
// Expands once for each row of the settings table, defining a setter only for the always and
// whenChanged rows.
TAMRIK_PROFILE_SETTINGS(TAMRIK_SETTER_DEFINITION)
#undef TAMRIK_SETTER_DEFINITION

QCoro::Task<> ProfileNotifier::setPushNotificationsEnabled(bool value) {
  // The change sets this only when the value really differs, and it is read after _setRecord
  // completes to decide whether the side effect runs.
  bool changed = false;
  RecordChange change = [value, &changed](const Profile& p) -> std::optional<Profile> {
    if (p.pushNotificationsEnabled == value) return std::nullopt;
    changed = true;
    return p.copyWith({.pushNotificationsEnabled = value});
  };
  co_await _setRecord(std::move(change));
  // The preference is applied only after a real change and is not awaited, so the setter finishes
  // without waiting for it.
  if (changed) fireAndForget(_applyPushNotificationsPreference(value));
}

// setLanguage keeps any code as given; the views fall back for codes they do not know.
QCoro::Task<> ProfileNotifier::setLanguageCode(QString code) { return setLanguage(std::move(code)); }

QCoro::Task<> ProfileNotifier::setTelegramBypassPort(int port) {
  // Clamped before the comparison, e.g. 70000 becomes 65535 and -1 becomes 0, so a clamped value
  // equal to the stored one publishes nothing.
  const int clamped = std::clamp(port, 0, 65535);
  return _setRecord([clamped](const Profile& p) -> std::optional<Profile> {
    if (p.telegramBypassPort == clamped) return std::nullopt;
    return p.copyWith({.telegramBypassPort = clamped});
  });
}

QCoro::Task<> ProfileNotifier::setTelegramBypassIp(QString ip) {
  // Compared after trimming, so input that differs from the stored address only in surrounding
  // whitespace publishes nothing.
  const QString trimmed = trimText(ip);
  return _setRecord([trimmed](const Profile& p) -> std::optional<Profile> {
    if (p.telegramBypassIp == trimmed) return std::nullopt;
    return p.copyWith({.telegramBypassIp = trimmed});
  });
}

QCoro::Task<> ProfileNotifier::setGamingRoutingEnabled(bool value) {
  return _setRecord([value](const Profile& p) -> std::optional<Profile> {
    if (p.gamingRoutingEnabled == value) return std::nullopt;
    // Entering gaming mode also forces fast track on and the aggressive performance mode, in the
    // same copy as the flag.
    if (value) {
      return p.copyWith(
          {.fastTrackEnabled = true, .performanceMode = PerformanceMode::aggressive, .gamingRoutingEnabled = true});
    }
    // Leaving gaming mode turns the RU guard back on, whatever the user chose
    // before; fast track and the performance mode stay as they are.
    return p.copyWith({.ruAppGuardEnabled = true, .gamingRoutingEnabled = false});
  });
}

namespace {
// Removes the first occurrence, or appends when absent.
QStringList toggled(QStringList list, const QString& id) {
  // Only the first match is removed, so a list holding the id twice keeps one copy, e.g. [a, b, a]
  // toggled by a gives [b, a].
  const qsizetype at = list.indexOf(id);
  if (at >= 0) {
    list.removeAt(at);
  } else {
    list.append(id);
  }
  return list;
}
}  // namespace

QCoro::Task<> ProfileNotifier::toggleAppExclusion(QString appId) {
  // Built on always, so every call publishes; two calls with the same id add it and then take it
  // out again.
  return _setRecord(
      always([appId](const Profile& p) { return ProfilePatch{.excludedApps = toggled(p.excludedApps, appId)}; }));
}
QCoro::Task<> ProfileNotifier::toggleAppPrioritization(QString appId) {
  return _setRecord(always(
      [appId](const Profile& p) { return ProfilePatch{.prioritizedApps = toggled(p.prioritizedApps, appId)}; }));
}

QCoro::Task<> ProfileNotifier::setConnectionRunMode(ConnectionRunMode mode) {
  bool changed = false;
  RecordChange change = [mode, &changed](const Profile& p) -> std::optional<Profile> {
    if (p.connectionRunMode == mode) return std::nullopt;
    changed = true;
    return p.copyWith({.connectionRunMode = mode});
  };
  co_await _setRecord(std::move(change));
  // Also writes the mode's string form to the plain prefs store, but only after a real change and
  // only when that store exists.
  if (changed && _prefs) _prefs->setString(controller_keys::connectionRunMode, toString(mode));
}

QCoro::Task<> ProfileNotifier::setOnboardingSeen() {
  bool changed = false;
  StateChange change = [&changed](const ProfileUiState& s) -> std::optional<ProfileUiState> {
    // Once the flag is set, the change returns nothing, so a repeated call neither publishes nor
    // writes prefs.
    if (s.onboardingSeen) return std::nullopt;
    changed = true;
    return s.copyWith({.onboardingSeen = true});
  };
  co_await _publishAfterStart(std::move(change));
  // The prefs flag is written only when this call made the change.
  if (changed && _prefs) _prefs->setBool(controller_keys::onboardingSeen, true);
}

QCoro::Task<> ProfileNotifier::setMapMode(bool value) {
  bool changed = false;
  StateChange change = [value, &changed](const ProfileUiState& s) -> std::optional<ProfileUiState> {
    if (s.defaultMapMode == value) return std::nullopt;
    changed = true;
    return s.copyWith({.defaultMapMode = value});
  };
  co_await _publishAfterStart(std::move(change));
  // Prefs mirror the map mode only after a real change, so repeating the same value writes
  // nothing.
  if (changed && _prefs) _prefs->setBool(controller_keys::defaultMapMode, value);
}

}  // namespace tamrik

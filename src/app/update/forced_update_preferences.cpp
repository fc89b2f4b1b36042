/*
 * Reads the manifest address and minimum version from a key-value store, trimmed, so a missing key
 * and a blank value both come back empty; the facade-backed source reads the facade's plain store.
 */
#include "app/update/forced_update_preferences.h"

#include "common/text.h"
#include "platform/key_value_store.h"
#include "servers/preferences/user_preferences.h"

namespace tamrik {

QString StoredForcedUpdatePreferences::forcedUpdateManifestUrl() const {
  return trimText(m_store.getString(QLatin1String(kForcedUpdateManifestUrlKey)).value_or(QString()));
}

QString StoredForcedUpdatePreferences::forcedUpdateMinVersion() const {
  return trimText(m_store.getString(QLatin1String(kForcedUpdateMinVersionKey)).value_or(QString()));
}

UserPreferencesForcedUpdateSource::UserPreferencesForcedUpdateSource(std::shared_ptr<UserPreferences> preferences)
    : m_preferences(std::move(preferences)), m_stored(m_preferences->stores()->plain()) {}

}  // namespace tamrik

#include "app/update/forced_update_preferences.h"

#include "common/text.h"
#include "platform/key_value_store.h"

namespace tamrik {

QString StoredForcedUpdatePreferences::forcedUpdateManifestUrl() const {
  return trimText(m_store.getString(QLatin1String(kForcedUpdateManifestUrlKey)).value_or(QString()));
}

QString StoredForcedUpdatePreferences::forcedUpdateMinVersion() const {
  return trimText(m_store.getString(QLatin1String(kForcedUpdateMinVersionKey)).value_or(QString()));
}

}  // namespace tamrik

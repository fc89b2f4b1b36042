#pragma once

#include <QString>
#include <memory>

namespace tamrik {

class KeyValueStore;
class UserPreferences;

// The two plain preference values the update check reads; the remote
// configuration writes them. Empty means none.
class ForcedUpdatePreferences {
 public:
  virtual ~ForcedUpdatePreferences() = default;
  virtual QString forcedUpdateManifestUrl() const = 0;
  virtual QString forcedUpdateMinVersion() const = 0;
};

inline constexpr const char* kForcedUpdateManifestUrlKey = "forced_update_manifest_url";
inline constexpr const char* kForcedUpdateMinVersionKey = "forced_update_min_version";

// Reads them from the plain store, trimmed.
class StoredForcedUpdatePreferences final : public ForcedUpdatePreferences {
 public:
  explicit StoredForcedUpdatePreferences(const KeyValueStore& store) : m_store(store) {}
  QString forcedUpdateManifestUrl() const override;
  QString forcedUpdateMinVersion() const override;

 private:
  const KeyValueStore& m_store;
};

// The same values through the user-preferences facade's plain store, which the
// remote configuration writes them to; keeps the facade alive.
class UserPreferencesForcedUpdateSource final : public ForcedUpdatePreferences {
 public:
  explicit UserPreferencesForcedUpdateSource(std::shared_ptr<UserPreferences> preferences);
  QString forcedUpdateManifestUrl() const override { return m_stored.forcedUpdateManifestUrl(); }
  QString forcedUpdateMinVersion() const override { return m_stored.forcedUpdateMinVersion(); }

 private:
  std::shared_ptr<UserPreferences> m_preferences;
  StoredForcedUpdatePreferences m_stored;
};

}  // namespace tamrik

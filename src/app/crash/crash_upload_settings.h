#pragma once

#include <memory>

#include "app/crash/crash_report_manager.h"
#include "servers/preferences/user_preferences.h"

namespace tamrik {

// The crash-upload switch and address as the user's preferences hold them.
class PreferencesCrashUploadSettings final : public CrashUploadSettings {
 public:
  explicit PreferencesCrashUploadSettings(std::shared_ptr<UserPreferences> preferences)
      : m_preferences(std::move(preferences)) {}
  QCoro::Task<bool> isCrashUploadEnabled() override { return m_preferences->isCrashUploadEnabled(); }
  QCoro::Task<QString> getCrashUploadUrl() override { return m_preferences->getCrashUploadUrl(); }

 private:
  std::shared_ptr<UserPreferences> m_preferences;
};

}  // namespace tamrik

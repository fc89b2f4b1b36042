// The pages' controller object carries one property per row of the settings
// list marked shown, and one invokable per row with a setter. Both are spelled
// through macros; this holds moc's expansion of them to the list.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>

#include "ui/controller/profile_adapter.h"

using namespace tamrik;

namespace {

bool hasInvokable(const QMetaObject& meta, const char* name) {
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod m = meta.method(i);
    if (m.methodType() == QMetaMethod::Method && m.name() == name && m.parameterCount() == 1) return true;
  }
  return false;
}

}  // namespace

TEST(ProfileAdapterSettings, EveryShownSettingHasItsPropertyAndEverySetterItsInvokable) {
  const QMetaObject& meta = ProfileAdapter::staticMetaObject;
  int shown = 0, setters = 0;
  for (const ProfileSettingInfo& info : kProfileSettings) {
    SCOPED_TRACE(info.key);
    if (info.viewName) {
      ++shown;
      const int index = meta.indexOfProperty(info.viewName);
      ASSERT_GE(index, 0) << "no property " << info.viewName;
      const QMetaProperty property = meta.property(index);
      EXPECT_TRUE(property.hasNotifySignal());
      EXPECT_EQ(property.notifySignal().name(), QByteArray("stateChanged"));
      EXPECT_FALSE(property.isWritable()) << "pages change settings through the setters";
    }
    if (info.setter) {
      ++setters;
      EXPECT_TRUE(hasInvokable(meta, info.setter)) << "no invokable " << info.setter;
    }
  }
  EXPECT_EQ(shown, 33);
  EXPECT_EQ(setters, 22);
}

// Values reach the pages in their page form: enumerations by name, an absent
// optional text as undefined.
TEST(ProfileAdapterSettings, ValuesTravelInTheirPageForm) {
  ProfileAdapter adapter(static_cast<ProfileNotifier*>(nullptr));
  EXPECT_EQ(adapter.property("corePreference").toString(), QStringLiteral("xray"));
  EXPECT_EQ(adapter.property("uiFontScale").toString(), QStringLiteral("normal"));
  EXPECT_EQ(adapter.property("animationsEnabled"), QVariant(true));
  EXPECT_EQ(adapter.property("telegramBypassPort"), QVariant(0));
  EXPECT_FALSE(adapter.property("selectedServerId").isValid());
  EXPECT_FALSE(adapter.property("avatarUri").isValid());
  EXPECT_EQ(adapter.property("uiFontScaleFactor").toDouble(), 1.0);
}

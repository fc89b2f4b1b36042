#include "ui/qml_setup.h"

#include <QQmlEngine>

#include "ui/common/shipped_pictures.h"
#include "ui/servers/avatar_store.h"

// Made by the type registrar from qml_types.h and texts/texts_types.h.
void qml_register_types_Tamrik();
void qml_register_types_Tamrik_Texts();

namespace tamrik::ui {

void registerUiTypes(QQmlEngine& engine) {
  // The module registers its types when its registration is linked in; this
  // reference links it into every program that sets up an engine.
  volatile auto registration = &qml_register_types_Tamrik;
  volatile auto texts = &qml_register_types_Tamrik_Texts;
  (void)registration;
  (void)texts;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  // Group avatars come from the app's own bounded downloads, never from QML.
  if (!engine.imageProvider(QLatin1String(AvatarStore::kProviderId)))
    engine.addImageProvider(QLatin1String(AvatarStore::kProviderId), new AvatarImageProvider(AvatarStore::shared()));
  // Flags, the lock, the earth and the default avatar, drawn once at their shown size.
  if (!engine.imageProvider(QLatin1String(ShippedPictures::kProviderId)))
    engine.addImageProvider(QLatin1String(ShippedPictures::kProviderId), new ShippedPictureProvider);
}

}  // namespace tamrik::ui

#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

#include "common/async.h"

namespace tamrik {

// The quick-settings tile. It has no native side on the desktop: every call
// fails inside and is swallowed.
struct TamrikQuickTileService {
  static inline const QString kChannel = QStringLiteral("io.tamrik.tamrik/quick_tile");
  static QCoro::Task<> refreshTile();
  static QCoro::Task<> setEnabled(bool enabled);
};

// The home-screen status widget; as the tile, nothing answers on the desktop.
struct TamrikStatusWidgetProvider {
  static inline const QString kChannel = QStringLiteral("io.tamrik.tamrik/widget");
  static QCoro::Task<> update();
};

struct AvatarPreset {
  QString id;
  QString label;
  QColor colour;
};

struct AvatarPresets {
  static const QList<AvatarPreset>& all();
  // "res://<id>" gives that preset; anything else gives none.
  static std::optional<AvatarPreset> fromUri(const std::optional<QString>& uri);
};

struct AppLauncherIconVariant {
  QString iconName;
  QString launcherAlias;
};

// Launcher icon variants: one per preset. Choosing one has no effect on the desktop.
struct AppLauncherIconManager {
  static const QList<AppLauncherIconVariant>& variants();
  // The variant apply() picks: the one with that icon name, else the first.
  static const AppLauncherIconVariant& variantFor(const QString& iconName);
  static QCoro::Task<> apply(QString iconName);
};

}  // namespace tamrik

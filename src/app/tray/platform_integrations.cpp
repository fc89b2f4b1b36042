/*
 * Desktop versions of the phone integrations. The quick tile and the status widget send their
 * calls through invokeQuietly, which discards any exception, so callers never see a failure, and
 * storing widget data always throws. Avatar presets are one fixed list built on first use.
 * Launcher icon variants are derived from that list in the same order, so the first preset maps to
 * the default launcher alias. apply() only looks a variant up and changes nothing.
 */
#include "app/tray/platform_integrations.h"

#include <QVariantMap>

#include "engine/vpn_channel/method_channel.h"

namespace tamrik {

namespace {

// The parameters are taken by value so that they live in the coroutine frame across the
// suspension. The catch-all covers both building the channel and the call, so the returned task
// always completes without an exception.
QCoro::Task<> invokeQuietly(QString channel, QString method, QVariant arguments = {}) {
  try {
    NullMethodChannel ch(channel);
    co_await ch.invokeMethod(method, arguments);
  } catch (...) {
    // Quietly by design: these channels have no native side on this host.
  }
}

// The home-screen widget store: no widget host exists on the desktop.
void saveWidgetData(const QString& key, const QVariant&) {
  // Throws for every key and value, so nothing is ever stored; only the key goes into the message.
  throw MissingPluginException(QStringLiteral("saveWidgetData(%1)").arg(key));
}

// The same four values update() tries to store, here under camel-case names as the arguments of
// the update call.
QVariantMap widgetArguments() {
  return {{QStringLiteral("connected"), false},
          {QStringLiteral("statusText"), QStringLiteral("DISCONNECTED")},
          {QStringLiteral("serverText"), QStringLiteral("No server selected")},
          {QStringLiteral("buttonText"), QStringLiteral("Connect")}};
}

}  // namespace

// Arguments are built before each co_await (GCC 12 mishandles some temporaries in it).
QCoro::Task<> TamrikQuickTileService::refreshTile() {
  const QString method = QString::fromLatin1("refresh");
  co_await invokeQuietly(kChannel, method);
}

// The flag travels as a map under the key "enabled"; a failure is dropped, as it is for refresh.
QCoro::Task<> TamrikQuickTileService::setEnabled(bool enabled) {
  const QString method = QString::fromLatin1("setEnabled");
  QVariantMap arguments;
  arguments.insert(QString::fromLatin1("enabled"), enabled);
  co_await invokeQuietly(kChannel, method, arguments);
}

QCoro::Task<> TamrikStatusWidgetProvider::update() {
  try {
    saveWidgetData(QStringLiteral("status_text"), QStringLiteral("DISCONNECTED"));
    saveWidgetData(QStringLiteral("server_text"), QStringLiteral("No server selected"));
    saveWidgetData(QStringLiteral("button_text"), QStringLiteral("Connect"));
    saveWidgetData(QStringLiteral("is_connected"), false);
  } catch (...) {
    // The first failure ends the block; the providers are not asked to update.
  }
  // Reached after the try block however it ended, so the update call is sent on every run.
  const QString method = QString::fromLatin1("update");
  const QVariantMap arguments = widgetArguments();
  co_await invokeQuietly(kChannel, method, arguments);
}

// A function-local static, built once on first call. The order matters: variants() gives the first
// entry here the default launcher alias.
const QList<AvatarPreset>& AvatarPresets::all() {
  static const QList<AvatarPreset> kPresets = {
      {QStringLiteral("ic_launcher"), QStringLiteral("Basic"), QColor(0xFF3AB7FF)},
      {QStringLiteral("ic_launcherblackpinktransperent"), QStringLiteral("Black Pink Transparent"), QColor(0xFFF06292)},
      {QStringLiteral("ic_launcherblacktransperent"), QStringLiteral("Black Transparent"), QColor(0xFF607D8B)},
      {QStringLiteral("ic_launcherblackwhite"), QStringLiteral("Black White"), QColor(0xFFE0E0E0)},
      {QStringLiteral("ic_launcherpinkblacktransperent"), QStringLiteral("Pink Black Transparent"), QColor(0xFFEC407A)},
      {QStringLiteral("ic_launcherpinkpinkblack"), QStringLiteral("Pink Pink Black"), QColor(0xFFFF80AB)},
      {QStringLiteral("ic_launcherpinkwhite"), QStringLiteral("Pink White"), QColor(0xFFF8BBD0)},
      {QStringLiteral("ic_launcherpinkwhitetransperent"), QStringLiteral("Pink White Transparent"), QColor(0xFFFFCDD2)},
      {QStringLiteral("ic_launcherwhiteblack"), QStringLiteral("White Black"), QColor(0xFFB0BEC5)},
      {QStringLiteral("ic_launcherwhitestily"), QStringLiteral("White Style"), QColor(0xFFCFD8DC)},
      {QStringLiteral("ic_launcherwhitetransperent"), QStringLiteral("White Transparent"), QColor(0xFFECEFF1)},
  };
  return kPresets;
}

std::optional<AvatarPreset> AvatarPresets::fromUri(const std::optional<QString>& uri) {
  static const QString kPrefix = QStringLiteral("res://");
  if (!uri || !uri->startsWith(kPrefix)) return std::nullopt;
  const QString id = uri->mid(kPrefix.size());
  for (const AvatarPreset& preset : all()) {
    if (preset.id == id) return preset;
  }
  return std::nullopt;
}

const QList<AppLauncherIconVariant>& AppLauncherIconManager::variants() {
  // Built once from the presets. The first entry, detected by the list still being empty, gets the
  // default alias. Each later one gets the alias prefix plus its id with the leading "ic_launcher"
  // cut off, so "ic_launcherwhiteblack" gives "MainActivityAliasIcLauncherwhiteblack".
  static const QList<AppLauncherIconVariant> kVariants = [] {
    QList<AppLauncherIconVariant> list;
    const QString base = QStringLiteral("ic_launcher");
    for (const AvatarPreset& preset : AvatarPresets::all()) {
      list.append({preset.id, list.isEmpty() ? QStringLiteral("MainActivityLauncherDefault")
                                             : QStringLiteral("MainActivityAliasIcLauncher") + preset.id.mid(base.size())});
    }
    return list;
  }();
  return kVariants;
}

// An unknown name falls back to the first variant. The preset list is fixed at eleven entries, so
// first() always has an element.
const AppLauncherIconVariant& AppLauncherIconManager::variantFor(const QString& iconName) {
  for (const AppLauncherIconVariant& variant : variants()) {
    if (variant.iconName == iconName) return variant;
  }
  return variants().first();
}

QCoro::Task<> AppLauncherIconManager::apply(QString iconName) {
  (void)variantFor(iconName);  // nothing more happens on the desktop
  co_return;
}

}  // namespace tamrik

import QtQuick
import Tamrik

// "/settings", the settings hub: language, theme and push, then a tile for
// each settings page and for the speed test, and the version footer.
SettingsPageFrame {
    id: page
    objectName: "settingsScreen"

    property ProfileAdapter controller: Services.profile

    titleBar: false
    animatedBackground: false
    status: !controller ? "loading" : (controller.status || "ready")
    errorText: L10n.t("settings.error", { error: controller ? controller.buildError : "" })

    SettingsHubViewModel {
        id: vm
        objectName: "settingsHubModel"
        controller: page.controller
        languageCode: L10n.languageCode
    }

    Column {
        width: parent.width
        spacing: 12

        SettingsSectionHeader {
            objectName: "settingsHeader"
            width: parent.width
            title: L10n.t("settings.title")
            subtitle: L10n.t("settings.subtitle")
        }
        SettingsSelectionTile {
            objectName: "settingsLanguage"
            width: parent.width
            title: L10n.t("settings.language_title")
            subtitle: L10n.t("settings.language_subtitle")
            icon: "language"
            value: page.controller ? page.controller.languageCode : ""
            options: ["en", "ru", "es", "de"]
            labelOf: (code) => L10n.t("language." + code)
            onSelected: (code) => page.controller.setLanguage(code)
        }
        SettingsSelectionTile {
            objectName: "settingsTheme"
            width: parent.width
            title: L10n.t("settings.theme_title")
            subtitle: L10n.t("settings.theme_subtitle")
            icon: "palette"
            // Dark is the only theme, whatever the record holds.
            value: "dark"
            options: ["dark"]
            labelOf: (mode) => L10n.t("theme." + mode)
            onSelected: (mode) => page.controller.setThemeMode(mode)
        }
        SettingsToggleTile {
            objectName: "settingsPush"
            width: parent.width
            title: L10n.t("settings.push_title")
            subtitle: L10n.t("settings.push_subtitle")
            icon: "bell"
            value: page.controller ? page.controller.pushNotificationsEnabled : false
            onChanged: (checked) => page.controller.setPushNotificationsEnabled(checked)
        }
        Repeater {
            model: [
                { name: "Core", icon: "memory", key: "core", location: "/settings/core" },
                { name: "Tunnel", icon: "shield_moon", key: "tunnel", location: "/settings/tunnel" },
                { name: "Interface", icon: "touch", key: "interface", location: "/settings/interface" },
                { name: "Bypass", icon: "route", key: "bypass", location: "/settings/bypass" }
            ]
            SettingsNavTile {
                required property var modelData
                objectName: "settingsNav" + modelData.name
                width: parent.width
                icon: modelData.icon
                title: L10n.t("settings." + modelData.key + "_title")
                subtitle: L10n.t("settings." + modelData.key + "_subtitle")
                onTapped: Services.router.push(modelData.location)
            }
        }
        SettingsNavTile {
            objectName: "settingsNavLogs"
            width: parent.width
            icon: "article"
            title: vm.logsTitle
            subtitle: vm.logsSubtitle
            onTapped: Services.router.push("/settings/logs")
        }
        SettingsNavTile {
            objectName: "settingsNavSpeed"
            width: parent.width
            icon: "speed"
            title: L10n.t("settings.speed_title")
            subtitle: L10n.t("settings.speed_subtitle")
            onTapped: {
                const location = vm.speedTestLocation()
                if (location) Services.router.push(location)
            }
        }
        GlassCard {
            objectName: "settingsFooter"
            width: parent.width
            Row {
                spacing: 12
                SettingsIcon { name: "info"; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    objectName: "settingsVersion"
                    anchors.verticalCenter: parent.verticalCenter
                    text: vm.versionText
                    color: Theme.alpha("white", 0.74)
                    font: Theme.bodyMedium.font
                }
            }
        }
    }
}

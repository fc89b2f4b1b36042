import QtQuick
import Tamrik

// "/settings/core": the core flags and the core preference. Each control calls
// its controller setter and shows what the controller publishes.
SettingsPageFrame {
    id: page
    objectName: "coreSettingsScreen"

    property ProfileAdapter controller: Services.profile

    title: L10n.t("core.title")
    status: !controller ? "loading" : (controller.status || "ready")
    errorText: L10n.t("core.error", { error: controller ? controller.buildError : "" })
    onBackRequested: Services.router.pop()

    Column {
        width: parent.width
        spacing: 12

        SettingsSectionHeader {
            width: parent.width
            title: L10n.t("core.flags_title")
            subtitle: L10n.t("core.flags_subtitle")
        }
        Repeater {
            model: [
                { name: "Mux", key: "mux", icon: "merge", field: "muxEnabled", setter: "setMuxEnabled" },
                { name: "Fragmentation", key: "fragmentation", icon: "split", field: "fragmentationEnabled",
                  setter: "setFragmentationEnabled" },
                { name: "AutoMtu", key: "auto_mtu", icon: "ruler", field: "autoMtuEnabled", setter: "setAutoMtuEnabled" },
                { name: "FastTrack", key: "fast_track", icon: "flash", field: "fastTrackEnabled",
                  setter: "setFastTrackEnabled" }
            ]
            SettingsToggleTile {
                required property var modelData
                objectName: "core" + modelData.name
                width: parent.width
                title: L10n.t("core." + modelData.key + "_title")
                subtitle: L10n.t("core." + modelData.key + "_subtitle")
                icon: modelData.icon
                value: page.controller ? page.controller[modelData.field] === true : false
                onChanged: (checked) => page.controller[modelData.setter](checked)
            }
        }
        SettingsSelectionTile {
            objectName: "corePreference"
            width: parent.width
            title: L10n.t("core.preference_title")
            subtitle: L10n.t("core.preference_subtitle")
            icon: "memory"
            value: page.controller ? page.controller.corePreference : ""
            options: ["auto", "xray", "singBox"]
            labelOf: (option) => L10n.t("core.pref." + option.toLowerCase())
            onSelected: (option) => page.controller.setCorePreference(option)
        }
    }
}

import QtQuick
import Tamrik

// "/settings/interface": font scale and family, and the animation switch. The
// whole interface follows these at once (the theme reads them from the
// controller).
SettingsPageFrame {
    id: page
    objectName: "interfaceSettingsScreen"

    property ProfileAdapter controller: Services.profile
    readonly property var scales: ["small", "normal", "large"]

    title: L10n.t("interface.title")
    status: !controller ? "loading" : (controller.status || "ready")
    errorText: L10n.t("interface.error", { error: controller ? controller.buildError : "" })
    onBackRequested: Services.router.pop()

    // Slider position to scale: 0 small, 2 large, anything else normal.
    function scaleAt(position) {
        const n = Math.round(position)
        return n === 0 ? "small" : n === 2 ? "large" : "normal"
    }

    Column {
        width: parent.width
        spacing: 12

        SettingsSectionHeader {
            width: parent.width
            title: L10n.t("interface.typography_title")
            subtitle: L10n.t("interface.typography_subtitle")
        }
        SettingsSlider {
            objectName: "interfaceFontScale"
            width: parent.width
            title: L10n.t("interface.font_scale_title")
            subtitle: L10n.t("interface.font_scale_subtitle")
            min: 0
            max: 2
            divisions: 2
            value: {
                const at = page.scales.indexOf(page.controller ? page.controller.uiFontScale : "normal")
                return at < 0 ? 1 : at
            }
            valueLabel: (position) => L10n.t("interface.font." + page.scaleAt(position))
            onMoved: (position) => page.controller.setUiFontScale(page.scaleAt(position))
        }
        SettingsSelectionTile {
            objectName: "interfaceFontFamily"
            width: parent.width
            title: L10n.t("interface.font_family_title")
            subtitle: L10n.t("interface.font_family_subtitle")
            icon: "font"
            value: page.controller ? page.controller.uiFontFamily : ""
            options: ["sans", "serif", "mono", "cursive", "spaceGrotesk"]
            // The typefaces' own names, the same in every language.
            labelOf: (family) => ({ sans: "Sans", serif: "Serif", mono: "Monospace", cursive: "Cursive",
                                    spaceGrotesk: "Space Grotesk" })[family]
            onSelected: (family) => page.controller.setUiFontFamily(family)
        }
        SettingsSectionHeader {
            width: parent.width
            title: L10n.t("interface.animations_title")
            subtitle: L10n.t("interface.animations_subtitle")
        }
        SettingsToggleTile {
            objectName: "interfaceAnimations"
            width: parent.width
            title: L10n.t("interface.animations_title")
            subtitle: L10n.t("interface.animations_subtitle")
            icon: "animation"
            value: page.controller ? page.controller.animationsEnabled : true
            onChanged: (checked) => page.controller.setAnimationsEnabled(checked)
        }
    }
}

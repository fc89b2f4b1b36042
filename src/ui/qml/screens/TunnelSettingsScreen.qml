import QtQuick
import Tamrik

// "/settings/tunnel": gaming, the Telegram bridge and its bypass endpoint, the
// RU guard, the two domain lists and the mimicry switches. Switches call their
// controller setters; the two editors go through the page's model, which
// decides what a save means and answers with a snack-bar message.
SettingsPageFrame {
    id: page
    objectName: "tunnelSettingsScreen"

    property ProfileAdapter controller: Services.profile
    readonly property alias model: vm

    title: L10n.t("tunnel.title")
    status: !controller ? "loading" : (controller.status || "ready")
    errorText: L10n.t("tunnel.error", { error: controller ? controller.buildError : "" })
    escapeEnabled: !domainDialog.visible && !endpointDialog.visible
    onBackRequested: Services.router.pop()

    TunnelSettingsViewModel {
        id: vm
        objectName: "tunnelModel"
        controller: page.controller
        languageCode: L10n.languageCode
        onMessage: (text, durationMs) => {
            snackBar.duration = durationMs
            snackBar.show(text)
        }
    }

    Column {
        width: parent.width
        spacing: 12

        SettingsSectionHeader {
            objectName: "tunnelGamingHeader"
            width: parent.width
            title: L10n.t("tunnel.gaming_section_title")
            subtitle: vm.gamingSectionSubtitle
        }
        SettingsNavTile {
            objectName: "tunnelGamingCard"
            width: parent.width
            badge: false
            trailingIcon: ""
            subtitleOpacity: 0.72
            icon: vm.gamingIcon
            title: vm.gamingCardTitle
            subtitle: vm.gamingCardSubtitle
            tappable: false
        }
        SettingsToggleTile {
            objectName: "tunnelGaming"
            width: parent.width
            title: L10n.t("tunnel.gaming_title")
            subtitle: vm.gamingToggleSubtitle
            icon: "controller"
            value: page.controller ? page.controller.gamingRoutingEnabled === true : false
            onChanged: (checked) => page.controller.setGamingRoutingEnabled(checked)
        }
        SettingsToggleTile {
            objectName: "tunnelTelegramWs"
            width: parent.width
            title: L10n.t("tunnel.telegram_ws_proxy_title")
            subtitle: L10n.t("tunnel.telegram_ws_proxy_subtitle")
            icon: "send"
            value: page.controller ? page.controller.telegramWsProxyEnabled === true : false
            onChanged: (checked) => page.controller.setTelegramWsProxyEnabled(checked)
        }
        SettingsNavTile {
            objectName: "tunnelEndpoint"
            width: parent.width
            badge: false
            trailingIcon: "pencil"
            subtitleOpacity: 0.72
            icon: "port"
            title: vm.endpointTitle
            subtitle: vm.telegramBypassSubtitle
            onTapped: endpointDialog.openWith(page.controller ? page.controller.telegramBypassIp : "",
                                              page.controller ? page.controller.telegramBypassPort : 0)
        }
        SettingsToggleTile {
            objectName: "tunnelRuGuard"
            width: parent.width
            title: L10n.t("tunnel.ru_obfs_title")
            subtitle: L10n.t("tunnel.ru_obfs_subtitle")
            icon: "blur"
            value: page.controller ? page.controller.ruAppGuardEnabled === true : false
            onChanged: (checked) => page.controller.setRuAppGuardEnabled(checked)
        }
        SettingsSectionHeader {
            width: parent.width
            title: L10n.t("tunnel.domain_rules_section_title")
            subtitle: L10n.t("tunnel.domain_rules_section_subtitle")
        }
        SettingsNavTile {
            id: includedTile
            objectName: "tunnelIncluded"
            width: parent.width
            badge: false
            trailingIcon: "pencil"
            subtitleOpacity: 0.72
            icon: "shield_check"
            title: L10n.t("tunnel.vpn_domains_title")
            subtitle: vm.includedDomainsSubtitle
            onTapped: domainDialog.edit(true, includedTile.title,
                                        page.controller ? page.controller.vpnIncludedDomains : [])
        }
        SettingsNavTile {
            id: excludedTile
            objectName: "tunnelExcluded"
            width: parent.width
            badge: false
            trailingIcon: "pencil"
            subtitleOpacity: 0.72
            icon: "eye_off"
            title: L10n.t("tunnel.bypass_domains_title")
            subtitle: vm.excludedDomainsSubtitle
            onTapped: domainDialog.edit(false, excludedTile.title,
                                        page.controller ? page.controller.vpnExcludedDomains : [])
        }
        SettingsSectionHeader {
            width: parent.width
            title: L10n.t("tunnel.mimicry_section_title")
            subtitle: L10n.t("tunnel.mimicry_section_subtitle")
        }
        SettingsToggleTile {
            objectName: "tunnelMimicry"
            width: parent.width
            title: L10n.t("tunnel.dynamic_mimicry_title")
            subtitle: L10n.t("tunnel.dynamic_mimicry_subtitle")
            icon: "shuffle"
            value: page.controller ? page.controller.dynamicMimicryEnabled === true : false
            onChanged: (checked) => page.controller.setDynamicMimicryEnabled(checked)
        }
        SettingsToggleTile {
            objectName: "tunnelParallel"
            width: parent.width
            title: L10n.t("tunnel.parallel_title")
            subtitle: L10n.t("tunnel.parallel_subtitle")
            icon: "hub"
            value: page.controller ? page.controller.parallelTunnelingEnabled === true : false
            onChanged: (checked) => page.controller.setParallelTunnelingEnabled(checked)
        }
    }

    DomainRulesDialog {
        id: domainDialog
        property bool included: true
        parent: page
        hint: L10n.t("tunnel.domain_rules_dialog_hint")
        cancelLabel: L10n.t("tunnel.domain_rules_cancel")
        applyLabel: L10n.t("tunnel.domain_rules_apply")
        function edit(forIncluded, dialogTitle, domains) {
            included = forIncluded
            openWith(dialogTitle, domains)
        }
        onApplied: (text) => included ? vm.applyIncludedDomains(text) : vm.applyExcludedDomains(text)
    }

    TelegramEndpointDialog {
        id: endpointDialog
        parent: page
        title: vm.endpointTitle
        onSaved: (host, portText) => vm.saveEndpoint(host, portText)
        onCleared: vm.clearEndpoint()
    }

    SnackBarHost {
        id: snackBar
        parent: page
        anchors.fill: parent
        anchors.margins: 20
    }
}

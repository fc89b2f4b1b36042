import QtQuick
import QtQuick.Controls
import Tamrik

// The per-application split tunnel: the mode (two separate lists), a search,
// and every installed application with a switch for the mode's list. The
// list, mode and marks are the controller's; a switch moves only when the
// controller publishes the changed list.
Item {
    id: page
    objectName: "appBypassScreen"

    readonly property ProfileAdapter controller: Services.profile
    readonly property bool whitelist: vm.mode === "whitelist"

    AppBypassViewModel {
        id: vm
        controller: page.controller
    }

    // Every opening reads the installed applications again, once the page
    // has been drawn.
    Component.onCompleted: Qt.callLater(vm.reload)  // qmllint disable type

    SettingsPageFrame {
        id: frame
        objectName: "appBypass"
        anchors.fill: parent
        title: L10n.t("bypass.title")
        status: page.controller && page.controller.status === "failed" ? "failed" : (vm.ready ? "ready" : "loading")
        errorText: L10n.t("bypass.error", { error: page.controller ? page.controller.buildError : "" })
        scrolls: false
        onBackRequested: Services.router.pop()

        Column {
            id: column
            width: parent.width
            height: parent.height
            spacing: 14

            GlassCard {
                id: modeCard
                objectName: "appBypassModeCard"
                width: parent.width

                Column {
                    width: parent.width
                    spacing: 12

                    Text {
                        text: L10n.t("bypass.mode_title")
                        color: Theme.textOnSurface
                        font: Theme.font(Theme.titleMedium, 700, 16)
                    }

                    Row {
                        id: segments
                        width: parent.width
                        spacing: 8

                        Repeater {
                            model: [
                                { mode: "blacklist", icon: "block", label: "bypass.mode_blacklist" },
                                { mode: "whitelist", icon: "verified_user", label: "bypass.mode_whitelist" }
                            ]
                            AbstractButton {
                                id: segment
                                required property var modelData
                                readonly property bool selected: vm.mode === modelData.mode
                                objectName: "appBypassMode_" + modelData.mode
                                width: (segments.width - segments.spacing) / 2
                                height: 44
                                hoverEnabled: true
                                focusPolicy: Qt.StrongFocus
                                Keys.onReturnPressed: segment.clicked()
                                Keys.onEnterPressed: segment.clicked()
                                onClicked: vm.selectMode(modelData.mode)
                                FocusRing { controlRadius: 12 }
                                background: Rectangle {
                                    radius: 12
                                    color: segment.selected ? Theme.alpha(Theme.accent, 0.40)
                                                            : Theme.alpha("white", segment.hovered ? 0.08 : 0.05)
                                    border.width: 1
                                    border.color: Theme.alpha("white", segment.selected ? 0.22 : 0.08)
                                }
                                contentItem: Item {
                                    Row {
                                        anchors.centerIn: parent
                                        spacing: 8
                                        SettingsIcon {
                                            anchors.verticalCenter: parent.verticalCenter
                                            name: segment.modelData.icon
                                            width: 18
                                            height: 18
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: L10n.t(segment.modelData.label)
                                            color: Theme.textOnSurface
                                            font: Theme.font(Theme.labelLarge, segment.selected ? 700 : 500)
                                        }
                                    }
                                }
                            }
                        }
                    }

                    Text {
                        objectName: "appBypassModeDescription"
                        width: parent.width
                        text: L10n.t(page.whitelist ? "bypass.mode_whitelist_desc" : "bypass.mode_blacklist_desc")
                        color: Theme.alpha("white", 0.74)
                        font: Theme.bodySmall.font
                        wrapMode: Text.Wrap
                    }
                }
            }

            TextField {
                id: search
                objectName: "appBypassSearch"
                width: parent.width
                height: 48
                leftPadding: 46
                rightPadding: 14
                placeholderText: L10n.t("bypass.search_hint")
                placeholderTextColor: Theme.alpha("white", 0.5)
                color: Theme.textOnSurface
                font: Theme.bodyLarge.font
                verticalAlignment: TextInput.AlignVCenter
                onTextChanged: vm.query = text
                background: Rectangle {
                    radius: 14
                    color: Theme.alpha("white", 0.06)
                }
                FocusRing { controlRadius: 14 }
                SettingsIcon {
                    name: "search"
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    opacity: 0.8
                }
            }

            GlassCard {
                id: listCard
                objectName: "appBypassListCard"
                width: parent.width
                height: Math.max(120, column.height - modeCard.height - search.height - 2 * column.spacing)
                contentPadding: 0
                clip: true

                Text {
                    objectName: "appBypassEmpty"
                    anchors.centerIn: parent
                    visible: vm.empty
                    text: L10n.t("bypass.no_apps")
                    color: Theme.alpha("white", 0.74)
                    font: Theme.bodyLarge.font
                }

                ListView {
                    id: apps
                    objectName: "appBypassApps"
                    anchors.fill: parent
                    visible: !vm.empty
                    clip: true
                    model: vm.apps
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                    delegate: Item {
                        id: row
                        required property int index
                        required property string appId
                        required property string appName
                        required property string avatar
                        required property bool marked
                        objectName: "appBypassRow_" + appId
                        width: apps.width
                        height: 64

                        Rectangle {
                            id: icon
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            width: 40
                            height: 40
                            radius: 8
                            color: Theme.alpha("white", 0.10)
                            Text {
                                objectName: "appBypassAvatar_" + row.appId
                                anchors.centerIn: parent
                                text: row.avatar
                                color: "white"
                                font: Theme.font(Theme.titleMedium, 700)
                            }
                        }

                        Column {
                            anchors.left: icon.right
                            anchors.leftMargin: 10
                            anchors.right: toggle.left
                            anchors.rightMargin: 10
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            Text {
                                width: parent.width
                                text: row.appName
                                color: "white"
                                font: Theme.font(Theme.bodyLarge, 600)
                                elide: Text.ElideRight
                            }
                            Text {
                                width: parent.width
                                text: row.appId
                                color: Theme.alpha("white", 0.5)
                                font: Theme.font(Theme.bodySmall, 400, 12)
                                elide: Text.ElideMiddle
                            }
                        }

                        Switch {
                            id: toggle
                            objectName: "appBypassSwitch_" + row.appId
                            anchors.right: parent.right
                            anchors.rightMargin: 14
                            anchors.verticalCenter: parent.verticalCenter
                            padding: 0
                            checked: row.marked
                            // Tab reaches the switch; Space or Return flips it.
                            focusPolicy: Qt.StrongFocus
                            Keys.onReturnPressed: vm.toggle(row.appId)
                            Keys.onEnterPressed: vm.toggle(row.appId)
                            Accessible.name: row.appName
                            FocusRing { controlRadius: 13 }
                            onToggled: {
                                // The controller flips the mark; show what it publishes.
                                vm.toggle(row.appId)
                                checked = Qt.binding(() => row.marked)
                            }
                            indicator: Rectangle {
                                implicitWidth: 46
                                implicitHeight: 26
                                radius: height / 2
                                color: toggle.checked ? (page.whitelist ? Theme.focusGreen : Theme.error)
                                                      : Theme.alpha("white", 0.10)
                                border.width: 1
                                border.color: Theme.alpha("white", toggle.checked ? 0.0 : 0.16)
                                Rectangle {
                                    width: 20
                                    height: 20
                                    radius: 10
                                    y: 3
                                    x: toggle.checked ? parent.width - width - 3 : 3
                                    color: toggle.checked ? "white" : Theme.alpha("white", 0.78)
                                }
                            }
                        }

                        Rectangle {
                            visible: row.index < apps.count - 1
                            anchors.bottom: parent.bottom
                            x: 64
                            width: parent.width - 64 - 14
                            height: 1
                            color: Theme.alpha("white", 0.08)
                        }
                    }
                }
            }
        }
    }
}

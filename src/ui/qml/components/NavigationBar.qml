import QtQuick
import QtQuick.Layouts
import Tamrik

// The side rail: the three branches, the run-mode card and the traffic of the
// current connection.
Rectangle {
    id: rail
    objectName: "navigationRail"

    property ShellViewModel shellModel: null
    signal navigate(int index)

    width: 86
    radius: 16
    color: Theme.alpha(Theme.surface, 0.78)
    border.width: 1
    border.color: Theme.alpha("white", 0.08)

    readonly property var icons: ["../icons/globe.svg", "../icons/servers.svg", "../icons/sliders.svg"]
    readonly property var names: ["navMap", "navServers", "navSettings"]
    readonly property var keys: ["nav.map", "nav.servers", "nav.settings"]

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 6
        spacing: 0

        Repeater {
            model: 3
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                RailButton {
                    objectName: rail.names[index]
                    Layout.fillWidth: true
                    label: L10n.t(rail.keys[index])
                    icon: rail.icons[index]
                    active: rail.shellModel ? rail.shellModel.activeIndex === index : index === 0
                    onClicked: rail.navigate(index)
                }
                Item { Layout.preferredHeight: index < 2 ? 6 : 7 }
            }
        }

        Rectangle {
            objectName: "railModeCard"
            Layout.fillWidth: true
            radius: 11
            color: Theme.alpha("white", 0.04)
            border.width: 1
            border.color: Theme.alpha("white", 0.08)
            implicitHeight: modeColumn.implicitHeight + 8
            ColumnLayout {
                id: modeColumn
                anchors.fill: parent
                anchors.margins: 4
                spacing: 4
                RailButton {
                    objectName: "railModeTun"
                    Layout.fillWidth: true
                    compact: true
                    label: "TUN"
                    icon: "../icons/shield.svg"
                    active: rail.shellModel ? rail.shellModel.tunMode : false
                    onClicked: if (rail.shellModel) rail.shellModel.setRunMode(true)
                }
                RailButton {
                    objectName: "railModeProxy"
                    Layout.fillWidth: true
                    compact: true
                    label: "Proxy"
                    icon: "../icons/hub.svg"
                    active: rail.shellModel ? !rail.shellModel.tunMode : true
                    onClicked: if (rail.shellModel) rail.shellModel.setRunMode(false)
                }
            }
        }

        Item { Layout.fillHeight: true }

        Rectangle {
            objectName: "railTrafficCard"
            Layout.fillWidth: true
            radius: 11
            color: Theme.alpha("white", 0.04)
            border.width: 1
            border.color: Theme.alpha("white", 0.08)
            implicitHeight: trafficColumn.implicitHeight + 14
            ColumnLayout {
                id: trafficColumn
                anchors.fill: parent
                anchors.leftMargin: 5
                anchors.rightMargin: 5
                anchors.topMargin: 7
                anchors.bottomMargin: 7
                spacing: 5
                Repeater {
                    model: [
                        { name: "railRx", icon: "../icons/arrow_down.svg" },
                        { name: "railTx", icon: "../icons/arrow_up.svg" }
                    ]
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 5
                        Image { source: modelData.icon; sourceSize.width: 11; sourceSize.height: 11 }
                        ThemeText {
                            objectName: modelData.name
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignRight
                            text: rail.shellModel ? (index === 0 ? rail.shellModel.rxText : rail.shellModel.txText) : "0 B"
                            color: Theme.alpha("white", 0.90)
                            textStyle: Theme.labelSmall
                            weight: 700
                            size: 9.5
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                }
            }
        }
    }
}

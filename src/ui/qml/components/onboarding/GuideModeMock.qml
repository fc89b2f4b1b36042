import QtQuick
import Tamrik

// The TUN/Proxy pair of the guide's picture; the run mode's pill is violet.
Rectangle {
    id: pair
    property string runMode: "proxy"

    implicitWidth: row.implicitWidth + 6
    implicitHeight: row.implicitHeight + 6
    radius: 10
    color: "transparent"
    border.width: 1
    border.color: Theme.alpha("white", 0.12)

    component Pill: Rectangle {
        property string label
        property bool active: false
        implicitWidth: pillText.implicitWidth + 16
        implicitHeight: pillText.implicitHeight + 6
        radius: 7
        color: active ? Theme.accent : Theme.alpha("white", 0.08)
        Text {
            id: pillText
            anchors.centerIn: parent
            text: parent.label
            color: Theme.textOnSurface
            font: Theme.font(Theme.labelSmall, 700, 10)
        }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        Pill { objectName: "guidePillTun"; label: "TUN"; active: pair.runMode === "tun" }
        Pill { objectName: "guidePillProxy"; label: "Proxy"; active: pair.runMode !== "tun" }
    }
}

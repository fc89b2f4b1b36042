import QtQuick
import Tamrik

// The row every settings tile starts with: the leading icon (bare, or in a
// 40 × 40 badge), the title over the subtitle, and whatever the tile puts at
// the end (a switch, a value, a chevron), all centred on one line.
Item {
    id: row
    property string icon
    property bool badge: false
    property string title
    property string subtitle
    property real subtitleOpacity: 0.72
    property string namePrefix
    default property alias trailing: trailingSlot.data

    implicitHeight: Math.max(texts.implicitHeight, lead.height, trailingSlot.height)

    Item {
        id: lead
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: row.badge ? 40 : (row.icon ? 22 : 0)
        height: width
        Rectangle {
            visible: row.badge
            anchors.fill: parent
            radius: 12
            color: Theme.alpha("white", 0.06)
            border.width: 1
            border.color: Theme.alpha("white", 0.10)
        }
        SettingsIcon {
            visible: row.icon.length > 0
            anchors.centerIn: parent
            name: row.icon
        }
    }

    SettingsTileText {
        id: texts
        anchors.left: lead.right
        anchors.leftMargin: lead.width > 0 ? 14 : 0
        anchors.right: trailingSlot.left
        anchors.rightMargin: trailingSlot.width > 0 ? 14 : 0
        anchors.verticalCenter: parent.verticalCenter
        title: row.title
        subtitle: row.subtitle
        subtitleOpacity: row.subtitleOpacity
        namePrefix: row.namePrefix
    }

    Item {
        id: trailingSlot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}

import QtQuick
import Tamrik

// One server in its group's card: the flag chip (the shipped picture; the
// emoji flag when there is none or it fails to load) with the country code, the name, and the latency badge. The
// connected server is outlined in green, the selected one in violet.
GroupCardSegment {
    id: row
    property string serverId
    property string name
    property string code
    property string flagSource
    property string flagEmoji
    property string pingText
    property color pingColor: Theme.unmeasured
    property int highlight: 0   // 0 plain, 1 selected, 2 connected
    // Kept out of sight by the list to be given another server: what changes
    // meanwhile shows at once when the row is back, as on a row made afresh.
    property bool resting: false
    signal tapped()

    implicitHeight: 56 + (last ? 6 : 0) + bottomGap

    // Tab reaches the row; Return or Space picks it, as a click does.
    activeFocusOnTab: true
    Keys.onReturnPressed: row.tapped()
    Keys.onEnterPressed: row.tapped()
    Keys.onSpacePressed: row.tapped()
    Accessible.role: Accessible.Button
    Accessible.name: name

    readonly property color tint: highlight === 2 ? Theme.focusGreen : (highlight === 1 ? Theme.accent : "white")

    Rectangle {
        id: plate
        objectName: "serverRowPlate_" + row.serverId
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 3
        height: 50
        radius: 12
        color: area.pressed ? Theme.alpha(row.tint, 0.22) : Theme.alpha(row.tint, row.highlight === 0 ? 0.04 : 0.14)
        border.width: row.highlight === 0 ? 1 : 1.4
        border.color: Theme.alpha(row.tint, row.highlight === 0 ? 0.10 : 0.85)

        // The chip: the flag in a 20 × 16 box 12 px in, the code 6 px after it,
        // 22 px wide. Placed by hand rather than in a Row: every row of the
        // list has one, and a positioner per row costs more than the anchors.
        Image {
            id: flag
            objectName: "serverFlag_" + row.serverId
            // Drawn once per size for the whole run and shared by every row
            // showing that flag.
            x: 13
            anchors.verticalCenter: parent.verticalCenter
            width: 18; height: 14
            visible: status === Image.Ready
            source: row.flagSource
            sourceSize.width: 18; sourceSize.height: 14
        }
        // The emoji only when there is no picture or it failed: laying out a
        // colour emoji costs far more than showing the picture.
        Text {
            objectName: "serverFlagEmoji_" + row.serverId
            anchors.horizontalCenter: flag.horizontalCenter
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            text: row.flagSource.length === 0 || flag.status === Image.Error ? row.flagEmoji : ""
            // The theme's font names the emoji face, which spares a search
            // through every installed face for the glyphs.
            font: Theme.font(Theme.bodyLarge, 400, 15)
        }
        Text {
            id: code
            objectName: "serverCode_" + row.serverId
            x: 38
            anchors.verticalCenter: parent.verticalCenter
            text: row.code
            color: Theme.alpha("white", 0.72)
            font: Theme.font(Theme.labelSmall, 700, 11)
            width: 22
        }

        Text {
            objectName: "serverName_" + row.serverId
            anchors.left: code.right
            anchors.leftMargin: 8
            anchors.right: badge.left
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: row.name
            color: "white"
            font: Theme.font(Theme.bodyMedium, 700, 13)
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        PingBadge {
            id: badge
            objectName: "serverPing_" + row.serverId
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: row.pingText
            color: row.pingColor
            resting: row.resting
        }

        FocusRing {
            objectName: "serverRowFocusRing_" + row.serverId
            controlRadius: plate.radius
            shown: row.activeFocus
        }

        MouseArea {
            id: area
            objectName: "serverRowTap_" + row.serverId
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: row.tapped()
        }
    }
}

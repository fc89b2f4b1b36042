import QtQuick
import Tamrik

// The server list's own connect button: full width, 86 high, two centred lines
// over a thin strip (62 % of its track while connecting), on a diagonal
// gradient per state; violet outline, strip and glow when connected. No taps
// while connecting.
Item {
    id: button
    property string title
    property string subtitle
    property bool connected: false
    property bool connecting: false
    signal tapped()

    implicitHeight: 86

    // Tab reaches it; Return or Space presses it. While connecting it keeps the
    // focus but takes no press.
    activeFocusOnTab: true
    Keys.onReturnPressed: button.press()
    Keys.onEnterPressed: button.press()
    Keys.onSpacePressed: button.press()
    Accessible.role: Accessible.Button
    Accessible.name: title
    function press() { if (!button.connecting && button.enabled) button.tapped() }
    readonly property real radius: 18
    readonly property color fromColor: connecting ? Theme.listConnectConnectingFrom
                                                  : (connected ? Theme.listConnectConnectedFrom : Theme.listConnectIdleFrom)
    readonly property color toColor: connecting ? Theme.listConnectConnectingTo
                                                : (connected ? Theme.listConnectConnectedTo : Theme.listConnectIdleTo)

    // Glow when connected, a dark shadow otherwise.
    Rectangle {
        anchors.fill: parent
        anchors.margins: button.connected ? -4 : 0
        anchors.topMargin: button.connected ? -4 : 4
        anchors.bottomMargin: button.connected ? -4 : -4
        radius: button.radius + (button.connected ? 4 : 0)
        color: button.connected ? Theme.alpha(Theme.accent, 0.22) : Theme.alpha("black", 0.35)
    }

    Canvas {
        id: fill
        anchors.fill: parent
        property color a: button.fromColor
        property color b: button.toColor
        onAChanged: requestPaint()
        onBChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d");
            ctx.reset();
            var r = button.radius;
            var g = ctx.createLinearGradient(0, 0, width, height);
            g.addColorStop(0, a);
            g.addColorStop(1, b);
            ctx.fillStyle = g;
            ctx.beginPath();
            ctx.roundedRect(0, 0, width, height, r, r);
            ctx.fill();
        }
    }

    Rectangle {
        objectName: "serverListConnectOutline"
        anchors.fill: parent
        radius: button.radius
        color: area.pressed ? Theme.alpha("white", 0.06) : "transparent"
        border.width: button.connected ? 1.2 : 1
        border.color: button.connected ? Theme.accent : Theme.alpha("white", 0.14)
    }

    Column {
        id: texts
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 3
        Text {
            objectName: "serverListConnectTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: button.title
            color: "white"
            font: Theme.font(Theme.titleMedium, 700, 17)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "serverListConnectSubtitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: button.subtitle
            color: Theme.alpha("white", 0.72)
            font: Theme.font(Theme.bodySmall, 500, 12)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item { width: 1; height: 5 }
        Rectangle {
            id: track
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 180)
            height: 3
            radius: 1.5
            color: Theme.alpha("white", 0.08)
            Rectangle {
                objectName: "serverListConnectStrip"
                height: parent.height
                radius: parent.radius
                width: button.connecting ? parent.width * 0.62 : parent.width
                color: button.connected ? Theme.accent : Theme.alpha("white", 0.30)
            }
        }
    }

    FocusRing { controlRadius: button.radius }

    MouseArea {
        id: area
        objectName: "serverListConnectTap"
        anchors.fill: parent
        enabled: !button.connecting && button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.tapped()
    }
}

import QtQuick
import theme

// The large connect button: its colours carry the connection state; a green
// ring spreads from it each time a connection comes up.
Item {
    id: button
    objectName: "connectButton"

    property string label
    property string subtitle
    property int buttonState: 0          // 0 disconnected, 1 connecting, 2 connected
    property int pulseCount: 0
    property var pulseGeometry: null     // function(progress, width, height) -> ring
    property real pulseProgress: 0
    signal tapped()

    readonly property bool connected: buttonState === 2
    readonly property bool connecting: buttonState === 1
    implicitHeight: 82

    readonly property var look: connected ? {
        "from": Theme.alpha(Theme.connectConnectedFrom, 0.58), "to": Theme.alpha(Theme.connectConnectedTo, 0.42),
        "border": Theme.alpha(Theme.accent, 0.64), "bar": Theme.alpha(Theme.accent, 0.90)
    } : connecting ? {
        "from": Theme.alpha(Theme.connectConnectingFrom, 0.58), "to": Theme.alpha(Theme.connectConnectingTo, 0.42),
        "border": Theme.alpha("white", 0.14), "bar": Theme.alpha("white", 0.24)
    } : {
        "from": Theme.alpha(Theme.connectIdleFrom, 0.58), "to": Theme.alpha(Theme.connectIdleTo, 0.42),
        "border": Theme.alpha("white", 0.14), "bar": Theme.alpha("white", 0.24)
    }

    onPulseCountChanged: if (connected) pulse.restart()

    NumberAnimation {
        id: pulse
        target: button
        property: "pulseProgress"
        from: 0; to: 1
        duration: 920
        onFinished: button.pulseProgress = 0
    }

    // Under the button and not clipped, so the ring spreads past its edges.
    Canvas {
        id: ring
        objectName: "connectPulse"
        readonly property real reach: Math.max(button.width, button.height) * 0.5 + 12
        x: -reach; y: -reach
        width: button.width + 2 * reach
        height: button.height + 2 * reach
        visible: button.pulseProgress > 0
        property real progress: button.pulseProgress
        onProgressChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d");
            ctx.reset();
            if (!button.pulseGeometry || progress <= 0) return;
            var g = button.pulseGeometry(progress, button.width, button.height);
            if (!g.visible) return;
            function strokeRing(lineWidth, opacity) {
                var x = reach - g.grow, y = reach - g.grow;
                var w = button.width + 2 * g.grow, h = button.height + 2 * g.grow;
                var r = Math.min(g.cornerRadius, w / 2, h / 2);
                ctx.beginPath();
                ctx.moveTo(x + r, y);
                ctx.arcTo(x + w, y, x + w, y + h, r);
                ctx.arcTo(x + w, y + h, x, y + h, r);
                ctx.arcTo(x, y + h, x, y, r);
                ctx.arcTo(x, y, x + w, y, r);
                ctx.closePath();
                ctx.lineWidth = lineWidth;
                ctx.strokeStyle = Theme.alpha(Theme.focusGreen, opacity);
                ctx.stroke();
            }
            // The soft stroke stands in for the blurred glow: wide and faint.
            strokeRing(g.softWidth + 6, g.softOpacity * 0.5);
            strokeRing(g.softWidth, g.softOpacity);
            strokeRing(g.sharpWidth, g.sharpOpacity);
        }
    }

    Rectangle {
        id: body
        anchors.fill: parent
        radius: 17
        border.width: 1.2
        border.color: button.look.border
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: button.look.from }
            GradientStop { position: 1.0; color: button.look.to }
        }
        Behavior on border.color { ColorAnimation { duration: 220 } }

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.alpha("white", tapArea.pressed ? 0.10 : tapArea.containsMouse ? 0.04 : 0)
        }

        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 18
            anchors.rightMargin: 18
            spacing: 4

            Text {
                objectName: "connectLabel"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: button.label
                color: Theme.textOnSurface
                font: Theme.font(Theme.titleSmall, 800)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "connectSubtitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: button.subtitle
                color: Theme.alpha("white", 0.86)
                font: Theme.bodySmall.font
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Item { width: 1; height: 4 }
            Rectangle {
                objectName: "connectBar"
                width: parent.width
                height: 3
                radius: 1.5
                color: button.look.bar
            }
        }

        MouseArea {
            id: tapArea
            objectName: "connectTapArea"
            anchors.fill: parent
            hoverEnabled: true
            enabled: button.enabled && !button.connecting
            cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: button.tapped()
        }
    }
}

import QtQuick
import QtQuick.Shapes
import Tamrik

// The large connect button: its colours carry the connection state; a green
// ring spreads from it each time a connection comes up. Tab reaches it; Return
// or Space presses it as a click does (not while connecting).
Item {
    id: button
    objectName: "connectButton"

    property string label
    property string subtitle
    property int buttonState: 0          // 0 disconnected, 1 connecting, 2 connected
    property int pulseCount: 0
    property var pulseGeometry: null     // function(progress, width, height) -> ring
    property real pulseProgress: 0
    // What lies behind the button, blurred under it where the renderer can.
    property Item backdrop: null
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

    // Off: the button shows but takes no press (it keeps the keyboard's focus).
    property bool tapEnabled: true
    readonly property bool pressable: enabled && tapEnabled && !connecting
    function press() { if (pressable) tapped() }
    activeFocusOnTab: true
    // A held key presses once.
    Keys.onReturnPressed: (event) => { if (!event.isAutoRepeat) button.press() }
    Keys.onEnterPressed: (event) => { if (!event.isAutoRepeat) button.press() }
    Keys.onSpacePressed: (event) => { if (!event.isAutoRepeat) button.press() }
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.description: subtitle
    Accessible.onPressAction: button.press()

    NumberAnimation {
        id: pulse
        target: button
        property: "pulseProgress"
        from: 0; to: 1
        duration: 920
        onFinished: button.pulseProgress = 0
    }

    // Under the button and not clipped, so the ring spreads past its edges.
    // The ring's picture spans twice the button each way; it is made for a
    // pulse and let go after it, not kept for the whole run.
    Loader {
        objectName: "connectPulseLoader"
        active: button.pulseProgress > 0
        sourceComponent: Canvas {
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
    }

    // The body: a fill running from the top-left to the bottom-right corner, over
    // the frosted backdrop; the border on top.
    Item {
        id: body
        anchors.fill: parent

        FrostedBackdrop {
            anchors.fill: parent
            behind: button.backdrop
            radius: 17
            sigma: 10
        }

        Shape {
            id: fill
            objectName: "connectFill"
            anchors.fill: parent
            readonly property real r: 17
            ShapePath {
                strokeWidth: -1
                fillGradient: LinearGradient {
                    x1: 0; y1: 0
                    x2: body.width; y2: body.height
                    GradientStop { position: 0.0; color: button.look.from }
                    GradientStop { position: 1.0; color: button.look.to }
                }
                PathSvg { path: Theme.roundedRectPath(body.width, body.height, fill.r) }
            }
        }

        Rectangle {
            objectName: "connectBorder"
            anchors.fill: parent
            radius: 17
            color: Theme.alpha("white", tapArea.pressed ? 0.10 : tapArea.containsMouse ? 0.04 : 0)
            border.width: 1.2
            border.color: button.look.border
            Behavior on border.color { ColorAnimation { duration: 220 } }
        }

        TapRipple {
            objectName: "connectRipple"
            anchors.fill: parent
            radius: 17
            pressed: tapArea.pressed
            anchor: tapArea
            color: Theme.alpha("white", 0.14)
        }

        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            ThemeText {
                objectName: "connectLabel"
                width: parent.width
                leftPadding: 18
                rightPadding: 18
                horizontalAlignment: Text.AlignHCenter
                text: button.label
                textStyle: Theme.titleSmall
                weight: 800
                letterSpacing: 0.3
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            ThemeText {
                objectName: "connectSubtitle"
                width: parent.width
                leftPadding: 18
                rightPadding: 18
                horizontalAlignment: Text.AlignHCenter
                text: button.subtitle
                color: Theme.alpha("white", 0.86)
                textStyle: Theme.bodySmall
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Item { width: 1; height: 4 }
            // Across the whole width of the button.
            Rectangle {
                objectName: "connectBar"
                width: parent.width
                height: 3
                radius: 1.5
                color: button.look.bar
            }
        }

        FocusRing {
            objectName: "connectFocusRing"
            controlRadius: 17
            shown: button.activeFocus
        }

        // Off as a whole while the button takes no press (the button itself
        // stays enabled, so it keeps the keyboard's focus).
        Item {
            anchors.fill: parent
            enabled: button.pressable
            MouseArea {
                id: tapArea
                objectName: "connectTapArea"
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: button.pressable ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: button.tapped()
            }
        }
    }
}

import QtQuick
import QtQuick.Shapes
import Tamrik

// A tap's ripple inside a control's rounded corners: a disc that grows from
// where the press landed until it covers the control, stays while the press
// lasts and fades once it ends.
//
//     TapRipple { anchors.fill: parent; radius: 17; pressed: tap.pressed; anchor: tap }
//
// One shape in the control's own outline, filled with a radial gradient whose
// edge is the disc's: the disc is cut to the rounded corners without a clip of
// its own, and nothing beyond Qt Quick's shapes is loaded for it.
Shape {
    id: ripple

    property bool pressed: false
    // The mouse area the press comes from; its press point is the disc's centre.
    property Item anchor: null
    property real radius: 0
    property color color: Theme.alpha("white", 0.14)

    // 0 … 1: how far the disc has grown towards the control's farthest corner.
    property real spread: 0
    property real centreX: width / 2
    property real centreY: height / 2
    readonly property real reach: Math.max(Math.hypot(centreX, centreY), Math.hypot(width - centreX, centreY),
                                           Math.hypot(centreX, height - centreY),
                                           Math.hypot(width - centreX, height - centreY))

    opacity: 0
    visible: opacity > 0 && width > 0 && height > 0

    onPressedChanged: {
        if (pressed) {
            fade.stop()
            const area = anchor as MouseArea
            centreX = area ? area.mouseX : width / 2
            centreY = area ? area.mouseY : height / 2
            spread = 0
            opacity = 1
            grow.restart()
        } else {
            fade.restart()
        }
    }

    NumberAnimation {
        id: grow
        target: ripple
        property: "spread"
        to: 1
        duration: 300
        easing.type: Easing.OutCubic
    }
    NumberAnimation {
        id: fade
        target: ripple
        property: "opacity"
        to: 0
        duration: 250
    }

    ShapePath {
        strokeWidth: -1
        fillGradient: RadialGradient {
            centerX: ripple.centreX; centerY: ripple.centreY
            focalX: ripple.centreX; focalY: ripple.centreY
            // Never quite zero: a gradient of no radius draws nothing at all.
            centerRadius: Math.max(0.5, ripple.reach * ripple.spread)
            focalRadius: 0
            GradientStop { position: 0.0; color: ripple.color }
            GradientStop { position: 0.97; color: ripple.color }
            GradientStop { position: 1.0; color: Theme.alpha(ripple.color, 0) }
        }
        PathSvg { path: Theme.roundedRectPath(ripple.width, ripple.height, ripple.radius) }
    }
}

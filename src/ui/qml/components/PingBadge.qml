import QtQuick
import Tamrik

// A server's latency pill: the band colour at 15 % inside, 55 % around, the text
// in the colour. A new text cross-fades in while growing from 0.92; colour
// changes blend. A badge made afresh (a row scrolled into view) shows at once.
//
// One colour animation drives the fill, the outline and the text, and one
// progress the text's fade and growth: every row of the list has a badge, and
// each animation object is made with the row.
Item {
    id: badge
    property string text
    property color color: Theme.unmeasured
    property bool animated: false
    // While true (a row kept out of sight for its next server) a new text or
    // colour shows at once, and a change under way ends.
    property bool resting: false
    // The colour on screen: follows `color`, blending once the badge is shown.
    property color shownColor: color
    // 0 to 1 while a new text comes in; 1 at rest.
    property real swapProgress: 1

    implicitWidth: Math.max(label.implicitWidth + 16, 44)
    implicitHeight: 22
    Component.onCompleted: animated = true

    Behavior on shownColor { enabled: badge.animated && !badge.resting; ColorAnimation { duration: 260 } }

    Rectangle {
        objectName: "pingBadgeFill"
        anchors.fill: parent
        radius: height / 2
        color: Theme.alpha(badge.shownColor, 0.15)
        border.width: 1
        border.color: Theme.alpha(badge.shownColor, 0.55)
    }

    Text {
        id: label
        objectName: "pingBadgeText"
        anchors.centerIn: parent
        text: badge.text
        color: badge.shownColor
        font: Theme.font(Theme.labelMedium, 700, 12)
        opacity: badge.swapProgress
        scale: 0.92 + 0.08 * badge.swapProgress
    }

    onTextChanged: if (animated && !resting) swap.restart()
    onRestingChanged: if (resting) swap.complete()

    NumberAnimation {
        id: swap
        target: badge
        property: "swapProgress"
        from: 0; to: 1; duration: 260; easing.type: Easing.OutCubic
    }
}
